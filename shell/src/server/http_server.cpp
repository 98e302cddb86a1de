#include "server/http_server.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <glib-unix.h>
#include <libsoup/soup.h>
#include <linux/sockios.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/sendfile.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <list>
#include <string_view>
#include <system_error>
#include <thread>

namespace shell::server {

namespace {

// The most one turn of the loop sends of one answer, so that every connection gets its turn.
constexpr std::size_t kSendPiece = 1 << 20;
// How soon accepting is tried again after the process ran out of descriptors or memory.
constexpr guint kAcceptRetryMs = 100;
// The most descriptors a handler opens at once.
constexpr int kHandlerDescriptors = 2;
// The places kept however low the descriptor limit: a page's media elements take turns in them.
constexpr std::size_t kFewestPlaces = 2;

// How many connections may hold places at the process's descriptor limit now: the server keeps
// to a quarter of the descriptors, so that the rest of the program (a web view and its host
// hold a few dozen) always finds its own. A place may hold its connection, the file it answers
// from and a connection that waits for its client to go, beside the listening socket and the
// handler's own.
std::size_t places_within_limit(std::size_t most) {
  rlimit limit{};
  if (getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) return most;
  const auto share = static_cast<std::size_t>(limit.rlim_cur / 4);
  const std::size_t fixed = 1 + kHandlerDescriptors;
  const std::size_t fit = share > fixed ? (share - fixed) / 3 : 0;
  return std::min(most, std::max(fit, kFewestPlaces));
}

void drop(GSource*& source) {
  if (!source) return;
  g_source_destroy(source);
  g_source_unref(source);
  source = nullptr;
}

gint64 microseconds(std::chrono::milliseconds duration) {
  return std::chrono::duration_cast<std::chrono::microseconds>(duration).count();
}

// Bytes the client has sent that this side has not read yet.
int unread(int fd) {
  int n = 0;
  return ioctl(fd, FIONREAD, &n) == 0 ? n : 0;
}

// Bytes this side has sent that the client has not taken yet.
int untaken(int fd) {
  int n = 0;
  return ioctl(fd, SIOCOUTQ, &n) == 0 ? n : 0;
}

bool same_bytes(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  unsigned char diff = 0;
  for (std::size_t i = 0; i < a.size(); ++i) diff |= static_cast<unsigned char>(a[i] ^ b[i]);
  return diff == 0;
}

bool is_lower_hex(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); }

bool is_token_char(char c) {
  return g_ascii_isalnum(c) || (c != '\0' && std::strchr("!#$%&'*+-.^_`|~", c));
}

// The longest method taken: longer than any HTTP defines.
constexpr std::size_t kMaxMethod = 20;

enum class Screened {
  pending,    // it may yet show the prefix
  shown,      // its target starts with the prefix
  malformed,  // no request line
  refused,    // its target cannot start with the prefix
};

// How far the request at the front of `in` has come towards a target that starts with `prefix`.
// Of the prefix, only its shape (which of its characters are lower-case hex digits) is checked as
// the bytes arrive; its digits are compared once they are all in, in constant time, so that when
// a refusal comes tells nothing of them.
Screened screen(std::string_view in, std::string_view prefix) {
  // An empty line before the request line is ignored (RFC 9112, section 2.2).
  if (in == "\r") return Screened::pending;
  if (in.starts_with("\r\n")) in.remove_prefix(2);
  else if (in.starts_with("\n")) in.remove_prefix(1);
  const std::size_t method = std::min(in.find(' '), in.size());
  for (std::size_t i = 0; i < method; ++i)
    if (!is_token_char(in[i]) || i == kMaxMethod) return Screened::malformed;
  if (method == in.size()) return Screened::pending;
  if (method == 0) return Screened::malformed;
  const std::string_view target = in.substr(method + 1);
  for (std::size_t i = 0; i < std::min(target.size(), prefix.size()); ++i)
    if (is_lower_hex(prefix[i]) ? !is_lower_hex(target[i]) : target[i] != prefix[i]) return Screened::refused;
  if (target.size() < prefix.size()) return Screened::pending;
  return same_bytes(target.substr(0, prefix.size()), prefix) ? Screened::shown : Screened::refused;
}

// Where the head at the front of `in` ends, just past its empty line, looking for it from `from`
// on. A line may end in CRLF or, as RFC 9112 allows a recipient to read it, in a bare LF.
std::size_t head_end(std::string_view in, std::size_t from) {
  for (auto lf = in.find('\n', from); lf != std::string_view::npos; lf = in.find('\n', lf + 1)) {
    std::size_t next = lf + 1;
    if (next < in.size() && in[next] == '\r') ++next;
    if (next < in.size() && in[next] == '\n') return next + 1;
  }
  return std::string_view::npos;
}

// A Content-Length is digits only; with anything else the request's end is unknown, so
// nothing after it on the connection can be read as a request.
bool valid_content_length(SoupMessageHeaders* headers) {
  const char* value = soup_message_headers_get_list(headers, "Content-Length");
  if (!value) return true;
  const char* end = value + std::strlen(value);
  std::uint64_t length;
  auto [at, error] = std::from_chars(value, end, length);
  return error == std::errc{} && at == end;
}

}  // namespace

std::optional<std::string> HttpRequest::header(const char* name) const {
  const char* value = soup_message_headers_get_list(headers_, name);
  if (!value) return std::nullopt;
  return std::string(value);
}

struct HttpServer::Loop {
  struct Connection {
    Loop* loop = nullptr;
    int fd = -1;
    std::string in;   // received and not yet taken as a request
    std::string out;  // the answer's head (and short body) not yet sent
    int file = -1;
    off_t file_offset = 0;
    std::uint64_t file_left = 0;
    bool close_after = false;
    bool answering = false;
    // A request of it has shown the admission's target prefix: the client is one the handler
    // serves, and it keeps its place as long as the rules for those allow.
    bool proven = false;
    std::size_t scanned = 0;  // how much of `in` is known to hold no end of a head
    // Answered and closed for sending; waits for the client to go. It holds no place.
    bool lingering = false;
    gint64 waiting_since = 0;  // when it began to wait for its next request
    // When the client was last seen taking some of its answer: the socket's queue fell, which
    // it can do many times over before the socket has room enough to be reported writable.
    gint64 moved_at = 0;
    int untaken = -1;  // the socket's queue as last seen while answering, or -1
    GSource* watch = nullptr;
    GIOCondition watching{};  // what `watch` waits for
    GSource* deadline = nullptr;
  };

  Loop(HttpLimits limits, int listen_fd) : limits(limits), listen_fd(listen_fd), places(limits.max_connections) {
    context = g_main_context_new();
    main_loop = g_main_loop_new(context, FALSE);
  }

  ~Loop() {
    if (thread.joinable()) {
      stop();
      thread.join();
    } else {
      close(listen_fd);
    }
    g_main_loop_unref(main_loop);
    g_main_context_unref(context);
  }

  void run() {
    // A peer that goes away mid-answer makes sendfile raise SIGPIPE on this thread; the error
    // it returns is enough.
    sigset_t pipe;
    sigemptyset(&pipe);
    sigaddset(&pipe, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &pipe, nullptr);
    g_main_context_push_thread_default(context);
    resume_accepting();
    g_main_loop_run(main_loop);
    while (!connections.empty()) close_connection(*connections.front());
    drop(accept_watch);
    drop(accept_retry);
    close(listen_fd);
    g_main_context_pop_thread_default(context);
  }

  // Safe from any thread, also before the loop has started.
  void stop() {
    g_autoptr(GSource) quit = g_idle_source_new();
    g_source_set_callback(quit, [](gpointer loop) -> gboolean {
      g_main_loop_quit(static_cast<GMainLoop*>(loop));
      return G_SOURCE_REMOVE;
    }, main_loop, nullptr);
    g_source_attach(quit, context);
  }

  GSource* watch_fd(int fd, GIOCondition condition, GUnixFDSourceFunc callback, gpointer data) {
    GSource* source = g_unix_fd_source_new(fd, static_cast<GIOCondition>(condition | G_IO_HUP | G_IO_ERR));
    g_source_set_callback(source, G_SOURCE_FUNC(callback), data, nullptr);
    g_source_attach(source, context);
    return source;
  }

  // Accepting.

  void resume_accepting() {
    if (accept_watch) return;
    accept_watch = watch_fd(listen_fd, G_IO_IN, [](int, GIOCondition, gpointer self) -> gboolean {
      static_cast<Loop*>(self)->accept_pending();
      return G_SOURCE_CONTINUE;
    }, this);
  }

  void accept_pending() {
    // The limit may have changed since (prlimit).
    places = places_within_limit(limits.max_connections);
    for (int turn = 0; turn < 32 && accept_watch; ++turn) {
      // More hold places than the limit now allows: those that can go at once make room first.
      Connection* room;
      while (holding_places() > places && (room = giving_way(false))) release(*room);
      room = nullptr;
      if (holding_places() >= places && !(room = giving_way(false))) {
        // Nothing can make room: new connections wait in the backlog until something can.
        drop(accept_watch);
        if (auto wait = until_one_can_give_way()) retry_accepting_later(*wait);
        return;
      }
      int fd = accept4(listen_fd, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
      if (fd < 0) {
        if (errno == EAGAIN || errno == EWOULDBLOCK) return;
        if (errno == EINTR || errno == ECONNABORTED || errno == EPROTO) continue;
        // Out of descriptors or memory (EMFILE, ENFILE, ENOBUFS, ENOMEM): the rest of the
        // program has taken what the server leaves it, and needs them more. The connection
        // stays in the backlog; try again soon, or as soon as a connection ends.
        drop(accept_watch);
        retry_accepting_later(kAcceptRetryMs);
        return;
      }
      if (room) release(*room);
      auto& connection = *connections.emplace_back(std::make_unique<Connection>());
      connection.loop = this;
      connection.fd = fd;
      await_request(connection);
      // Its request is mostly here already, as the kernel hands over only connections that have
      // sent something (or waited long): read at once, it proves the client before the next
      // newcomer needs a place.
      receive(connection);
    }
  }

  void retry_accepting_later(guint delay_ms) {
    drop(accept_retry);
    accept_retry = g_timeout_source_new(delay_ms);
    g_source_set_callback(accept_retry, [](gpointer self) -> gboolean {
      auto* loop = static_cast<Loop*>(self);
      drop(loop->accept_retry);
      loop->resume_accepting();
      return G_SOURCE_REMOVE;
    }, this, nullptr);
    g_source_attach(accept_retry, context);
  }

  // Making room.

  std::size_t holding_places() const {
    return static_cast<std::size_t>(
        std::count_if(connections.begin(), connections.end(), [](const auto& c) { return !c->lingering; }));
  }

  // When a connection may give way to a new one, and how readily: a connection that waits
  // for its client to go first, then one that has not shown the admission's prefix (at once),
  // then an idle one, then an unfinished request head, then a stalled answer. Never one with a
  // request waiting, unread or behind the answer under way: closing it would lose the request,
  // and reset the connection if it was unread; once read, the request decides.
  struct Yield {
    int rank;
    gint64 from;
  };
  // Out of descriptors, the process itself is short of them, so an idle connection gives way
  // at once rather than after its grace.
  Yield yield(Connection& c, gint64 now, bool for_descriptor = false) {
    if (c.lingering) return {0, c.waiting_since};
    if (!c.proven) return {1, c.waiting_since};
    if (c.answering) {
      // Only an answer that looks stalled is asked whether its client has taken some since.
      if (c.moved_at + microseconds(limits.stall_timeout) <= now) note_taken(c);
      return {4, c.moved_at + microseconds(limits.stall_timeout)};
    }
    if (c.in.empty()) return {2, c.waiting_since + (for_descriptor ? 0 : microseconds(limits.idle_grace))};
    return {3, c.waiting_since + microseconds(limits.stall_timeout)};
  }

  static bool request_waiting(const Connection& c) {
    return !c.lingering && (unread(c.fd) > 0 || (c.answering && !c.in.empty()));
  }

  // The connection to close for a new one, if any may go now. Those waiting for their client
  // to go hold no place, so they are taken only `for_descriptor`.
  Connection* giving_way(bool for_descriptor, const Connection* keep = nullptr) {
    const gint64 now = g_get_monotonic_time();
    std::vector<std::pair<Yield, Connection*>> ready;
    for (const auto& c : connections) {
      if (c.get() == keep || (c->lingering && !for_descriptor)) continue;
      if (auto y = yield(*c, now, for_descriptor); y.from <= now) ready.emplace_back(y, c.get());
    }
    std::sort(ready.begin(), ready.end(), [](const auto& a, const auto& b) {
      return std::pair(a.first.rank, a.first.from) < std::pair(b.first.rank, b.first.from);
    });
    // Asked last, as it takes a system call each.
    for (const auto& [y, c] : ready)
      if (!request_waiting(*c)) return c;
    return nullptr;
  }

  // How long until a connection that holds a place may give way, if one ever will by itself.
  std::optional<guint> until_one_can_give_way() {
    const gint64 now = g_get_monotonic_time();
    std::optional<gint64> soonest;
    for (const auto& c : connections) {
      if (c->lingering || request_waiting(*c)) continue;
      if (auto y = yield(*c, now); !soonest || y.from < *soonest) soonest = y.from;
    }
    if (!soonest) return std::nullopt;
    return static_cast<guint>(std::max<gint64>(*soonest - now, 0) / 1000 + 1);
  }

  // Closes a connection without a reset: what the client has sent meanwhile is read first.
  void release(Connection& c) {
    char scratch[16 * 1024];
    while (recv(c.fd, scratch, sizeof scratch, MSG_DONTWAIT) > 0) {
    }
    close_connection(c);
  }

  // The handler may open a file, through its folder: when fewer descriptors than that are
  // left, connections that can go make room.
  void keep_descriptors_for(const Connection& c) {
    int probes[kHandlerDescriptors];
    int free = 0;
    while (free < kHandlerDescriptors && (probes[free] = fcntl(listen_fd, F_DUPFD_CLOEXEC, 0)) >= 0) ++free;
    const bool short_of_them = free < kHandlerDescriptors && (errno == EMFILE || errno == ENFILE);
    for (int i = 0; i < free; ++i) close(probes[i]);
    for (int missing = kHandlerDescriptors - free; short_of_them && missing > 0; --missing)
      if (Connection* spare = giving_way(true, &c)) release(*spare);
  }

  void close_connection(Connection& c) {
    drop(c.watch);
    drop(c.deadline);
    if (c.file >= 0) close(c.file);
    close(c.fd);
    connections.remove_if([&](const auto& item) { return item.get() == &c; });
    // A descriptor and a place are free again.
    resume_accepting();
  }

  // Reading a request.

  // Waiting (for a request, or for the client to go) is idle: it has a deadline, and the
  // connection may make room for a new one.
  void start_waiting(Connection& c) {
    drop(c.deadline);
    c.answering = false;
    c.waiting_since = g_get_monotonic_time();
    c.deadline = g_timeout_source_new(static_cast<guint>(limits.request_timeout.count()));
    g_source_set_callback(c.deadline, [](gpointer data) -> gboolean {
      auto& c = *static_cast<Connection*>(data);
      c.loop->close_connection(c);
      return G_SOURCE_REMOVE;
    }, &c, nullptr);
    g_source_attach(c.deadline, context);
    resume_accepting();
  }

  void await_request(Connection& c) {
    start_waiting(c);
    // A pipelined request may be here already.
    if (!take_request(c)) watch_connection(c, G_IO_IN);
  }

  // Closing at once with unread input would reset the connection, and the client could lose
  // the answer; so stop sending, and let what still comes in drain away.
  void linger(Connection& c) {
    shutdown(c.fd, SHUT_WR);
    c.lingering = true;
    c.in.clear();
    start_waiting(c);
    watch_connection(c, G_IO_IN);
    // At most as many linger as hold places; those that have lingered longest go.
    Connection* oldest;
    while (connections.size() - holding_places() > places && (oldest = longest_lingering()))
      release(*oldest);
  }

  Connection* longest_lingering() const {
    Connection* oldest = nullptr;
    for (const auto& c : connections)
      if (c->lingering && (!oldest || c->waiting_since < oldest->waiting_since)) oldest = c.get();
    return oldest;
  }

  void watch_connection(Connection& c, GIOCondition condition) {
    if (c.watch && c.watching == condition) return;
    drop(c.watch);
    c.watching = condition;
    c.watch = watch_fd(c.fd, condition, [](int, GIOCondition, gpointer data) -> gboolean {
      // A connection that moves on replaces or drops this watch itself.
      auto& c = *static_cast<Connection*>(data);
      if (c.answering) c.loop->send_answer(c);
      else c.loop->receive(c);
      return G_SOURCE_CONTINUE;
    }, &c);
  }

  void receive(Connection& c) {
    char buffer[16 * 1024];
    ssize_t n = recv(c.fd, buffer, sizeof buffer, 0);
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) return;
    if (n <= 0) return close_connection(c);
    if (c.lingering) return;
    c.in.append(buffer, static_cast<std::size_t>(n));
    // Read, it may now give way to a connection that waits.
    if (!c.proven) resume_accepting();
    take_request(c);
  }

  // Answers the request at the front of the input when its head is complete, or refuses it as
  // soon as its first bytes show that it cannot be admitted.
  bool take_request(Connection& c) {
    if (c.in.empty()) return false;
    switch (screen(c.in, admission.target_prefix)) {
      case Screened::pending:
        return false;
      case Screened::malformed:
        refuse(c, {.status = SOUP_STATUS_BAD_REQUEST, .close = true});
        return true;
      case Screened::refused:
        refuse(c, admission.refusal);
        return true;
      case Screened::shown:
        c.proven = true;
        break;
    }
    auto end = head_end(c.in, c.scanned);
    if (end == std::string::npos && c.in.size() <= limits.max_request_head) {
      c.scanned = c.in.size() - std::min<std::size_t>(c.in.size(), 2);
      return false;
    }
    drop(c.deadline);
    c.scanned = 0;
    if (end == std::string::npos || end > limits.max_request_head) {
      start_answer(c, {.status = SOUP_STATUS_BAD_REQUEST, .close = true}, false);
      return true;
    }
    g_autoptr(SoupMessageHeaders) headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_REQUEST);
    g_autofree char* method = nullptr;
    g_autofree char* target = nullptr;
    SoupHTTPVersion version = SOUP_HTTP_1_1;
    guint status =
        soup_headers_parse_request(c.in.data(), static_cast<int>(end), headers, &method, &target, &version);
    c.in.erase(0, end);
    HttpAnswer answer;
    bool head_only = false;
    if (status != SOUP_STATUS_OK) {
      answer = {.status = status, .close = true};
    } else if (!valid_content_length(headers)) {
      answer = {.status = SOUP_STATUS_BAD_REQUEST, .close = true};
    } else {
      keep_descriptors_for(c);
      answer = handler(HttpRequest(method, target, headers));
      head_only = std::strcmp(method, "HEAD") == 0;
      // This server reads no request bodies, so a request with one ends its connection.
      answer.close = answer.close || version == SOUP_HTTP_1_0 ||
                     soup_message_headers_header_contains(headers, "Connection", "close") ||
                     soup_message_headers_get_one(headers, "Transfer-Encoding") ||
                     soup_message_headers_get_content_length(headers) > 0;
    }
    start_answer(c, std::move(answer), head_only);
    return true;
  }

  // Nothing after a refused request is read: the answer ends the connection.
  void refuse(Connection& c, HttpAnswer answer) {
    drop(c.deadline);
    c.in.clear();
    c.scanned = 0;
    answer.close = true;
    start_answer(c, std::move(answer), false);
  }

  // Writing an answer.

  void start_answer(Connection& c, HttpAnswer answer, bool head_only) {
    c.answering = true;
    c.moved_at = g_get_monotonic_time();
    c.untaken = -1;
    // Its request taken, it may give way once its answer stalls.
    resume_accepting();
    const std::uint64_t length = answer.file >= 0 ? answer.length : answer.text.size();
    std::string& out = c.out;
    out = "HTTP/1.1 " + std::to_string(answer.status) + " " + soup_status_get_phrase(answer.status) + "\r\n";
    g_autoptr(GDateTime) now = g_date_time_new_now_utc();
    g_autofree char* date = soup_date_time_to_string(now, SOUP_DATE_HTTP);
    out.append("Date: ").append(date).append("\r\n");
    for (const auto& [name, value] : answer.headers)
      out.append(name).append(": ").append(value).append("\r\n");
    if (answer.status != SOUP_STATUS_NO_CONTENT)
      out.append("Content-Length: ").append(std::to_string(length)).append("\r\n");
    if (answer.close) out.append("Connection: close\r\n");
    out.append("\r\n");
    c.close_after = answer.close;
    if (head_only) {
      if (answer.file >= 0) close(answer.file);
    } else if (answer.file >= 0) {
      c.file = answer.file;
      c.file_offset = static_cast<off_t>(answer.offset);
      c.file_left = answer.length;
    } else {
      out.append(answer.text);
    }
    // Sent at once, as the socket mostly takes it, which saves a turn of the loop. Pipelined
    // requests take their turns, so that answering them never recurses.
    if (c.in.empty()) send_answer(c);
    else wait_to_send(c);
  }

  // A fall of the socket's queue since the last look is the client taking its answer.
  void note_taken(Connection& c) {
    const int queued = untaken(c.fd);
    if (c.untaken >= 0 && queued < c.untaken) c.moved_at = g_get_monotonic_time();
    c.untaken = queued;
  }

  // Until the socket has room again; what it holds then is what the client has yet to take.
  void wait_to_send(Connection& c) {
    c.untaken = untaken(c.fd);
    watch_connection(c, G_IO_OUT);
  }

  void send_answer(Connection& c) {
    if (c.untaken >= 0) note_taken(c);
    while (!c.out.empty()) {
      ssize_t n = send(c.fd, c.out.data(), c.out.size(), MSG_NOSIGNAL | (c.file_left ? MSG_MORE : 0));
      if (n < 0 && errno == EINTR) continue;
      if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return wait_to_send(c);
      if (n < 0) return close_connection(c);
      c.out.erase(0, static_cast<std::size_t>(n));
    }
    if (c.file_left > 0) {
      ssize_t n = sendfile(c.fd, c.file, &c.file_offset, std::min<std::uint64_t>(c.file_left, kSendPiece));
      if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) return wait_to_send(c);
      // An error, or the file shrank under the answer: it cannot be completed, and the client
      // learns so by the connection's end before the promised length.
      if (n <= 0) return close_connection(c);
      c.file_left -= static_cast<std::uint64_t>(n);
      if (c.file_left > 0) return wait_to_send(c);  // the rest on a later turn
    }
    if (c.file >= 0) {
      close(c.file);
      c.file = -1;
    }
    // A client that has not shown the prefix is not waited for: what it sent is read, and the
    // connection closed.
    if (c.close_after) return c.proven ? linger(c) : release(c);
    await_request(c);
  }

  Handler handler;
  Admission admission;
  HttpLimits limits;
  int listen_fd;
  std::size_t places;  // as the descriptor limit allowed when it was last looked at
  GMainContext* context;
  GMainLoop* main_loop;
  GSource* accept_watch = nullptr;
  GSource* accept_retry = nullptr;
  std::list<std::unique_ptr<Connection>> connections;
  std::thread thread;
};

std::expected<std::unique_ptr<HttpServer>, std::string> HttpServer::listen(HttpLimits limits) {
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t size = sizeof address;
  // A connection that sends nothing is handed over only after about as long as a request may
  // take, so that a flood of silent ones takes no place and no descriptor.
  const int defer = static_cast<int>(std::max<std::chrono::seconds::rep>(
      1, std::chrono::ceil<std::chrono::seconds>(limits.request_timeout).count()));
  // Each answer is written whole (its head corked onto its body), so nothing is gained by
  // holding back its last piece for an acknowledgement; accepted connections inherit this.
  const int on = 1;
  if (fd < 0 || setsockopt(fd, IPPROTO_TCP, TCP_DEFER_ACCEPT, &defer, sizeof defer) != 0 ||
      setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on) != 0 ||
      bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      ::listen(fd, SOMAXCONN) != 0 || getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size) != 0) {
    auto error = std::string("the local-file server cannot listen: ") + std::strerror(errno);
    if (fd >= 0) close(fd);
    return std::unexpected(std::move(error));
  }
  std::unique_ptr<HttpServer> server(new HttpServer());
  server->port_ = ntohs(address.sin_port);
  server->loop_ = std::make_unique<Loop>(limits, fd);
  return server;
}

std::expected<void, std::string> HttpServer::serve(Handler handler, Admission admission) {
  loop_->handler = std::move(handler);
  loop_->admission = std::move(admission);
  try {
    loop_->thread = std::thread([loop = loop_.get()] { loop->run(); });
  } catch (const std::system_error& e) {
    return std::unexpected(std::string("the local-file server has no thread: ") + e.what());
  }
  return {};
}

HttpServer::~HttpServer() = default;

}  // namespace shell::server
