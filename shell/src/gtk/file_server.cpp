/*
 * Serves local files to the page over loopback HTTP. start draws a random secret, listens on a
 * system-chosen IPv4 port and records the host and port. handle then checks the Host header, the
 * secret path prefix, the method and the scope before mapping the file into the response body. It
 * reads only what start fixed: the secret, the expected host, the page origin and the scope.
 */
#include "gtk/file_server.h"

#include <fcntl.h>
#include <libsoup/soup.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace shell::gtk {

namespace {

bool same_secret(std::string_view a, std::string_view b) {
  // The loop visits every byte whatever differs, so the time taken does not depend on where the
  // first difference lies.
  if (a.size() != b.size()) return false;
  unsigned char diff = 0;
  for (std::size_t i = 0; i < a.size(); ++i) diff |= static_cast<unsigned char>(a[i] ^ b[i]);
  return diff == 0;
}

// Only these audio and video extensions get a type, compared case-insensitively against the end of
// the path; for example "a.MP3" is audio/mpeg, while "a.txt" is sent as octet-stream.
std::string mime_type(const std::string& path) {
  static const struct {
    const char* ext;
    const char* type;
  } known[] = {
      {".mp3", "audio/mpeg"},  {".wav", "audio/wav"},   {".ogg", "audio/ogg"},
      {".oga", "audio/ogg"},   {".opus", "audio/ogg"},  {".flac", "audio/flac"},
      {".m4a", "audio/mp4"},   {".aac", "audio/aac"},   {".mp4", "video/mp4"},
      {".m4v", "video/mp4"},   {".webm", "video/webm"}, {".mkv", "video/x-matroska"},
      {".mov", "video/quicktime"},
  };
  for (const auto& k : known) {
    std::size_t n = std::strlen(k.ext);
    if (path.size() >= n && g_ascii_strcasecmp(path.c_str() + path.size() - n, k.ext) == 0)
      return k.type;
  }
  return "application/octet-stream";
}

void refuse(SoupServerMessage* msg, guint status) {
  soup_server_message_set_status(msg, status, nullptr);
  // The body is a static literal of 7 bytes, matching the length passed.
  soup_server_message_set_response(msg, "text/plain", SOUP_MEMORY_STATIC, "refused", 7);
}

}  // namespace

std::optional<std::string> random_hex(std::size_t bytes) {
  std::string raw(bytes, '\0');
  std::size_t got = 0;
  // getrandom may return fewer bytes than asked for, so it loops until all are filled, retrying on
  // EINTR.
  while (got < bytes) {
    ssize_t n = getrandom(raw.data() + got, bytes - got, 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::nullopt;
    }
    got += static_cast<std::size_t>(n);
  }
  static const char digits[] = "0123456789abcdef";
  std::string hex;
  // Two lowercase hex digits per byte, high nibble first; 32 bytes give a 64-character secret.
  for (unsigned char c : raw) hex += {digits[c >> 4], digits[c & 15]};
  return hex;
}

std::unique_ptr<FileServer> FileServer::start(PathScope scope, std::string page_origin,
                                              std::string* error) {
  auto secret = random_hex(32);
  if (!secret) {
    *error = std::string("no random secret for the local-file server: ") + std::strerror(errno);
    return nullptr;
  }
  std::unique_ptr<FileServer> self(new FileServer(std::move(scope), std::move(page_origin), *secret));
  // Raw paths: the scope decodes exactly once itself, so "%252F" stays a name and not a separator.
  self->server_ = soup_server_new("server-header", nullptr, "raw-paths", TRUE, nullptr);
  soup_server_add_handler(self->server_, nullptr, &FileServer::handle, self.get(), nullptr);
  GError* gerror = nullptr;
  // Port 0 lets the system pick a free port, which is read back from the server's URIs.
  if (!soup_server_listen_local(self->server_, 0, SOUP_SERVER_LISTEN_IPV4_ONLY, &gerror)) {
    *error = std::string("the local-file server cannot listen: ") + gerror->message;
    g_error_free(gerror);
    return nullptr;
  }
  GSList* uris = soup_server_get_uris(self->server_);
  if (uris) self->port_ = static_cast<unsigned>(g_uri_get_port(static_cast<GUri*>(uris->data)));
  g_slist_free_full(uris, reinterpret_cast<GDestroyNotify>(g_uri_unref));
  if (self->port_ == 0) {
    *error = "the local-file server has no port";
    return nullptr;
  }
  // Requests must name exactly this host, which is also the host in base_url.
  self->expected_host_ = "127.0.0.1:" + std::to_string(self->port_);
  return self;
}

FileServer::~FileServer() {
  if (server_) {
    soup_server_disconnect(server_);
    g_object_unref(server_);
  }
}

std::string FileServer::base_url() const {
  return "http://" + expected_host_ + "/" + secret_ + "/";
}

void FileServer::handle(SoupServer*, SoupServerMessage* msg, const char*, GHashTable*, void* data) {
  auto* self = static_cast<FileServer*>(data);
  auto* request = soup_server_message_get_request_headers(msg);
  const char* host = soup_message_headers_get_one(request, "Host");
  if (!host || self->expected_host_ != host) return refuse(msg, SOUP_STATUS_FORBIDDEN);

  // The path as sent, still percent-encoded: "/<secret>/<encoded file path>".
  std::string_view path = g_uri_get_path(soup_server_message_get_uri(msg));
  // With a 64-character secret the path must be at least 66 characters long: a slash, the secret
  // and another slash.
  if (path.size() < self->secret_.size() + 2 || path[0] != '/' ||
      !same_secret(path.substr(1, self->secret_.size()), self->secret_) ||
      path[self->secret_.size() + 1] != '/')
    return refuse(msg, SOUP_STATUS_FORBIDDEN);

  const char* method = soup_server_message_get_method(msg);
  auto* response = soup_server_message_get_response_headers(msg);
  soup_message_headers_replace(response, "Access-Control-Allow-Origin", self->page_origin_.c_str());
  soup_message_headers_replace(response, "Vary", "Origin");
  // A preflight, sent because a Range header is not a simple header, is answered with 204 and the
  // allowed methods and header, after the CORS headers set above.
  if (std::strcmp(method, "OPTIONS") == 0) {
    soup_message_headers_replace(response, "Access-Control-Allow-Methods", "GET, HEAD");
    soup_message_headers_replace(response, "Access-Control-Allow-Headers", "Range");
    soup_server_message_set_status(msg, SOUP_STATUS_NO_CONTENT, nullptr);
    return;
  }
  if (std::strcmp(method, "GET") != 0 && std::strcmp(method, "HEAD") != 0)
    return refuse(msg, SOUP_STATUS_METHOD_NOT_ALLOWED);

  // Everything after the secret is the file's path; "%2F" is a separator once decoded.
  auto file = self->scope_.admit(path.substr(self->secret_.size() + 1));
  // The substring passed starts at the slash after the secret; a path outside the scope is refused
  // as forbidden, not as missing.
  if (!file) return refuse(msg, SOUP_STATUS_FORBIDDEN);

  // Open exactly the path that matched. O_NONBLOCK so that a FIFO cannot stall the loop.
  int fd = open(file->c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return refuse(msg, SOUP_STATUS_NOT_FOUND);
  struct stat st;
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    close(fd);
    return refuse(msg, SOUP_STATUS_NOT_FOUND);
  }
  GBytes* bytes = nullptr;
  // A zero-length file gets an empty static body instead of a mapping.
  if (st.st_size == 0) {
    bytes = g_bytes_new_static("", 0);
  } else if (GMappedFile* mapped = g_mapped_file_new_from_fd(fd, FALSE, nullptr)) {
    // The bytes hold their own reference to the mapping, so the data stays readable after this
    // reference is dropped and the descriptor is closed.
    bytes = g_mapped_file_get_bytes(mapped);
    g_mapped_file_unref(mapped);
  }
  close(fd);
  if (!bytes) return refuse(msg, SOUP_STATUS_NOT_FOUND);

  // A whole body lets libsoup answer a Range request with 206 itself; the mapping means only
  // the pages asked for are ever read.
  soup_message_headers_replace(response, "Content-Type", mime_type(*file).c_str());
  soup_message_headers_replace(response, "Accept-Ranges", "bytes");
  soup_message_headers_replace(response, "Cache-Control", "no-store");
  soup_message_body_append_bytes(soup_server_message_get_response_body(msg), bytes);
  g_bytes_unref(bytes);
  soup_server_message_set_status(msg, SOUP_STATUS_OK, nullptr);
}

}  // namespace shell::gtk
