// The local-file protocol: plain http on 127.0.0.1, because the web view's media elements cannot
// read a custom scheme. Any program on the machine can reach a loopback port, so every URL
// carries a per-run secret, the Host header must name this server exactly, and only regular
// files of this user that the scope admits are served, none through a link the scope named.
#pragma once

#include <expected>
#include <memory>
#include <string>

#include "server/http_server.h"
#include "shell/scope.h"

namespace shell::server {

// `bytes` random bytes from the kernel's CSPRNG as lower-case hex.
std::expected<std::string, std::string> random_hex(std::size_t bytes);

class FileServer {
 public:
  // Listens on a free port of 127.0.0.1 and serves from a thread of its own.
  // `page_origin` is the origin allowed to read the answers cross-origin.
  static std::expected<std::unique_ptr<FileServer>, std::string> start(PathScope scope, std::string page_origin,
                                                                       HttpLimits limits = {});
  FileServer(const FileServer&) = delete;
  FileServer& operator=(const FileServer&) = delete;

  unsigned port() const { return http_->port(); }
  // "http://127.0.0.1:<port>/<secret>/": a file's URL is this and its percent-encoded path.
  std::string base_url() const;

 private:
  FileServer(PathScope scope, std::string page_origin, std::string secret)
      : scope_(std::move(scope)), page_origin_(std::move(page_origin)), secret_(std::move(secret)) {}
  HttpAnswer answer(const HttpRequest& request) const;

  PathScope scope_;
  std::string page_origin_;
  std::string secret_;
  std::string expected_host_;
  // Last, so that its thread has stopped before the members it reads go.
  std::unique_ptr<HttpServer> http_;
};

}  // namespace shell::server
