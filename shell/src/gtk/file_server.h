// The local-file protocol: plain http on 127.0.0.1, because the web view's media elements cannot
// read a custom scheme. Any program on the machine can reach a loopback port, so every URL
// carries a per-run secret, the Host header must name this server exactly, and only paths the
// scope admits are served.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "shell/scope.h"

typedef struct _SoupServer SoupServer;
typedef struct _SoupServerMessage SoupServerMessage;
typedef struct _GHashTable GHashTable;

namespace shell::gtk {

// `bytes` random bytes from the kernel's CSPRNG as lower-case hex, or nullopt.
std::optional<std::string> random_hex(std::size_t bytes);

class FileServer {
 public:
  // Listens on a free port of 127.0.0.1, served from the thread-default main context.
  // `page_origin` is the origin allowed to read the answers cross-origin.
  static std::unique_ptr<FileServer> start(PathScope scope, std::string page_origin,
                                           std::string* error);
  ~FileServer();
  FileServer(const FileServer&) = delete;
  FileServer& operator=(const FileServer&) = delete;

  unsigned port() const { return port_; }
  // "http://127.0.0.1:<port>/<secret>/": a file's URL is this and its percent-encoded path.
  std::string base_url() const;

 private:
  FileServer(PathScope scope, std::string page_origin, std::string secret)
      : scope_(std::move(scope)), page_origin_(std::move(page_origin)), secret_(std::move(secret)) {}
  static void handle(SoupServer*, SoupServerMessage*, const char*, GHashTable*, void*);

  PathScope scope_;
  std::string page_origin_;
  std::string secret_;
  std::string expected_host_;
  unsigned port_ = 0;
  SoupServer* server_ = nullptr;
};

}  // namespace shell::gtk
