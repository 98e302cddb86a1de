// A small HTTP/1.1 server on 127.0.0.1 for answers read from files. It runs on a thread of its
// own, so that no request waits for the UI thread and no read from disk blocks it.
//
// Any program on the machine can connect, so it holds against hostile clients: a bounded
// number of connections, each with a bounded request buffer and a deadline for its request,
// and no more than a quarter of the process's descriptors. A request is refused as soon as its
// first bytes show that it cannot be admitted. When every place is taken, a client not yet
// admitted gives way to a new one at once and one that has gone quiet after a grace, but never
// one whose request waits unread; when none can, new connections wait in the backlog. A file
// body is sent with sendfile in bounded pieces as the client takes them, so no connection holds
// more than its request in memory, whatever the file's size.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

typedef struct _SoupMessageHeaders SoupMessageHeaders;

namespace shell::server {

struct HttpLimits {
  std::size_t max_connections = 64;  // fewer when the descriptor limit is low
  // From a connection's start, or the end of its last answer, until its request head is in.
  // Data arriving meanwhile does not extend it. (A connection that sends nothing is taken from
  // the backlog only after about this long, and then has this long again.)
  std::chrono::milliseconds request_timeout{10000};
  // When every place is taken, a connection that has shown the admission's prefix makes room
  // if it has no request on the way and has waited this long (a connection that has not
  // shown it makes room at once),
  std::chrono::milliseconds idle_grace{1000};
  // and an answer of which the client has taken nothing for this long (its socket's queue did
  // not fall; a paused media element asks again with a range), or a request head that has not
  // completed in this time.
  std::chrono::milliseconds stall_timeout{3000};
  std::size_t max_request_head = 32 * 1024;
};

class HttpRequest {
 public:
  HttpRequest(std::string method, std::string target, SoupMessageHeaders* headers)
      : method_(std::move(method)), target_(std::move(target)), headers_(headers) {}
  const std::string& method() const { return method_; }
  // As sent: "/path?query", percent-encoded.
  const std::string& target() const { return target_; }
  // Every field of that name joined with ", " as HTTP lists are, or nullopt when there is none.
  std::optional<std::string> header(const char* name) const;

 private:
  std::string method_;
  std::string target_;
  SoupMessageHeaders* headers_;
};

struct HttpAnswer {
  unsigned status = 200;
  std::vector<std::pair<std::string, std::string>> headers{};  // Content-Length is added
  std::string text{};  // a short body held in memory, or:
  // a body of `length` bytes of this descriptor from `offset`; the server closes the descriptor.
  int file = -1;
  std::uint64_t offset = 0;
  std::uint64_t length = 0;
  bool close = false;  // end the connection after this answer
};

// What every request must show before the handler sees it.
struct Admission {
  // The start of every target the handler answers. Its lower-case hex digits are a secret: a
  // request is refused as soon as its bytes show it cannot start so, but its digits are
  // compared only once all of them are in.
  std::string target_prefix;
  HttpAnswer refusal;  // the answer to any other request; it ends the connection
};

class HttpServer {
 public:
  // Called on the server's thread for each request; a HEAD request's answer is sent without
  // its body.
  using Handler = std::function<HttpAnswer(const HttpRequest&)>;

  // Listens on a free port of 127.0.0.1; connections wait until `serve` starts the thread.
  static std::expected<std::unique_ptr<HttpServer>, std::string> listen(HttpLimits limits);
  std::expected<void, std::string> serve(Handler handler, Admission admission);
  ~HttpServer();
  HttpServer(const HttpServer&) = delete;
  HttpServer& operator=(const HttpServer&) = delete;

  unsigned port() const { return port_; }

 private:
  struct Loop;
  HttpServer() = default;

  unsigned port_ = 0;
  std::unique_ptr<Loop> loop_;
};

}  // namespace shell::server
