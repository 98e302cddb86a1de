/*
 * Serves local media files over loopback http. start() draws a per-run secret, opens the listener
 * and registers answer() for targets that begin with "/<secret>/". answer() checks the Host,
 * handles CORS preflight and methods, and admits the decoded path through the scope. It then opens
 * the file without following links in the named components, keeps only regular files owned by the
 * effective user, and answers with the whole file, one range, or 416. An open descriptor travels
 * with the answer.
 */
#include "server/file_server.h"

#include <fcntl.h>
#include <glib.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "byte_range.h"

namespace shell::server {

namespace {

using Headers = std::vector<std::pair<std::string, std::string>>;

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
  // Suffixes are compared case-insensitively in table order, so "SONG.MP3" is served as
  // audio/mpeg.
  for (const auto& k : known) {
    std::size_t n = std::strlen(k.ext);
    if (path.size() >= n && g_ascii_strcasecmp(path.c_str() + path.size() - n, k.ext) == 0)
      return k.type;
  }
  return "application/octet-stream";
}

// One answer for every refusal, so that a client learns nothing of what lies outside the scope.
HttpAnswer refused(unsigned status, Headers headers = {}) {
  headers.emplace_back("Content-Type", "text/plain");
  return {.status = status, .headers = std::move(headers), .text = "refused", .close = true};
}

// Opens an admitted file for reading. The folders before its named components may be reached
// through links; a named component that is a link is not followed. -1 when it cannot be opened.
int open_admitted(const AdmittedPath& admitted) {
  // Non-blocking, so that a FIFO cannot stall the server; it is refused once it is open.
  constexpr int kFileFlags = O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;
  const std::string& path = admitted.path;
  if (admitted.named == 0) return open(path.c_str(), kFileFlags);
  std::size_t cut = path.size();
  // For "/a/b/c" with 2 named components, cut moves to 4 and then 2, so the walk starts from "/a".
  for (std::size_t i = 0; i < admitted.named && cut > 0; ++i) cut = path.rfind('/', cut - 1);
  int dir = open(cut == 0 ? "/" : path.substr(0, cut).c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
  for (std::size_t start = cut + 1; dir >= 0;) {
    auto slash = path.find('/', start);
    std::string name = path.substr(start, slash - start);
    // Each intermediate name must be a directory, and the last is opened as the file; O_NOFOLLOW
    // refuses a link at any named step.
    int next = slash == std::string::npos
                   ? openat(dir, name.c_str(), kFileFlags | O_NOFOLLOW)
                   : openat(dir, name.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    // Each parent directory is closed once its child is open, so at most two descriptors are held
    // at a time.
    close(dir);
    if (slash == std::string::npos) return next;
    dir = next;
    start = slash + 1;
  }
  // Reached when a folder on the way could not be opened.
  return -1;
}

}  // namespace

std::expected<std::string, std::string> random_hex(std::size_t bytes) {
  std::string raw(bytes, '\0');
  std::size_t got = 0;
  while (got < bytes) {
    // getrandom may return fewer bytes than asked, so the loop keeps reading until all are in; an
    // interrupted call is simply retried.
    ssize_t n = getrandom(raw.data() + got, bytes - got, 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(std::strerror(errno));
    }
    got += static_cast<std::size_t>(n);
  }
  static const char digits[] = "0123456789abcdef";
  std::string hex;
  // Each byte becomes two digits, so 0xa7 gives "a7" and 32 bytes give 64 characters.
  for (unsigned char c : raw) hex += {digits[c >> 4], digits[c & 15]};
  return hex;
}

std::expected<std::unique_ptr<FileServer>, std::string> FileServer::start(PathScope scope, std::string page_origin,
                                                                          HttpLimits limits) {
  auto secret = random_hex(32);
  if (!secret) return std::unexpected("no random secret for the local-file server: " + secret.error());
  std::unique_ptr<FileServer> self(new FileServer(std::move(scope), std::move(page_origin), *secret));
  auto http = HttpServer::listen(limits);
  if (!http) return std::unexpected(std::move(http.error()));
  self->http_ = std::move(*http);
  self->expected_host_ = "127.0.0.1:" + std::to_string(self->http_->port());
  auto* server = self.get();
  // Only requests for "/<secret>/..." reach `answer`.
  if (auto serving = self->http_->serve([server](const HttpRequest& request) { return server->answer(request); },
                                        {.target_prefix = "/" + self->secret_ + "/", .refusal = refused(403)});
      !serving)
    return std::unexpected(std::move(serving.error()));
  return self;
}

std::string FileServer::base_url() const {
  return "http://" + expected_host_ + "/" + secret_ + "/";
}

HttpAnswer FileServer::answer(const HttpRequest& request) const {
  // A missing Host header compares unequal and is refused as well.
  if (request.header("Host") != expected_host_) return refused(403);
  // The target as sent, still percent-encoded: "/<secret>/<encoded file path>".
  std::string_view path = request.target();
  // The query is dropped before the path is decoded.
  path = path.substr(0, path.find('?'));

  Headers headers = {{"Access-Control-Allow-Origin", page_origin_}, {"Vary", "Origin"}};
  const std::string& method = request.method();
  if (method == "OPTIONS") {
    headers.emplace_back("Access-Control-Allow-Methods", "GET, HEAD");
    headers.emplace_back("Access-Control-Allow-Headers", "Range");
    return {.status = 204, .headers = std::move(headers)};
  }
  if (method != "GET" && method != "HEAD") {
    headers.emplace_back("Allow", "GET, HEAD, OPTIONS");
    return refused(405, std::move(headers));
  }

  // Everything after the secret is the file's path; "%2F" is a separator once decoded.
  auto admitted = scope_.admit(path.substr(secret_.size() + 1));
  int fd = admitted ? open_admitted(*admitted) : -1;
  struct stat st;
  // A FIFO or other non-regular file, or a file of another user, is closed here and then refused
  // like a path outside the scope.
  if (fd >= 0 && (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != geteuid())) {
    close(fd);
    fd = -1;
  }
  if (fd < 0) return refused(403, std::move(headers));

  const auto size = static_cast<std::uint64_t>(st.st_size);
  headers.emplace_back("Content-Type", mime_type(admitted->path));
  headers.emplace_back("Accept-Ranges", "bytes");
  headers.emplace_back("Cache-Control", "no-store");
  // No validators are sent, so an If-Range can never match and the whole file is the answer.
  auto range = request.header("If-Range") ? ByteRangeRequest{}
                                          : parse_byte_range(request.header("Range").value_or(""), size);
  switch (range.kind) {
    case ByteRangeRequest::Kind::whole:
      return {.status = 200, .headers = std::move(headers), .file = fd, .length = size};
    case ByteRangeRequest::Kind::part:
      headers.emplace_back("Content-Range", "bytes " + std::to_string(range.first) + "-" +
                                                std::to_string(range.last) + "/" + std::to_string(size));
      // For first 0 and last 499 of a 1000-byte file, the length is 500 and Content-Range is
      // "bytes 0-499/1000".
      return {.status = 206, .headers = std::move(headers), .file = fd, .offset = range.first,
              .length = range.last - range.first + 1};
    case ByteRangeRequest::Kind::unsatisfiable:
      break;
  }
  // No body is sent for 416, so the descriptor is closed here instead of travelling with the
  // answer.
  close(fd);
  headers.emplace_back("Content-Range", "bytes */" + std::to_string(size));
  return {.status = 416, .headers = std::move(headers)};
}

}  // namespace shell::server
