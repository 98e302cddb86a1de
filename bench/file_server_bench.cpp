// Servers for bench/file_server.sh. Each prints its base URL, then serves until its standard
// input closes.
//   file_server_bench           the local-file server, for "**/zra-media-*"
//   file_server_bench bare F    the least any HTTP server can do: one blocking sendfile of all
//                               of F to each connection, whatever it asked; the transport's
//                               ceiling, for comparison
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/sendfile.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "server/file_server.h"

namespace {

int serve_bare(const char* path) {
  int listener = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t size = sizeof address;
  if (bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      listen(listener, 16) != 0 || getsockname(listener, reinterpret_cast<sockaddr*>(&address), &size) != 0) {
    std::perror("file_server_bench bare");
    return 1;
  }
  std::printf("http://127.0.0.1:%u/\n", ntohs(address.sin_port));
  std::fflush(stdout);
  pollfd watched[2] = {{0, POLLIN, 0}, {listener, POLLIN, 0}};
  char scratch[4096];
  while (poll(watched, 2, -1) > 0) {
    if (watched[0].revents && read(0, scratch, sizeof scratch) <= 0) return 0;
    if (!watched[1].revents) continue;
    int client = accept(listener, nullptr, nullptr);
    int file = open(path, O_RDONLY);
    struct stat st;
    if (client >= 0 && file >= 0 && fstat(file, &st) == 0 && read(client, scratch, sizeof scratch) > 0) {
      std::string head = "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(st.st_size) +
                         "\r\nConnection: close\r\n\r\n";
      off_t offset = 0;
      auto left = [&] { return static_cast<std::size_t>(st.st_size - offset); };
      if (write(client, head.data(), head.size()) == static_cast<ssize_t>(head.size()))
        while (offset < st.st_size && sendfile(client, file, &offset, left()) > 0) {
        }
    }
    if (file >= 0) close(file);
    if (client >= 0) close(client);
  }
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 3 && std::strcmp(argv[1], "bare") == 0) return serve_bare(argv[2]);
  auto started = shell::server::FileServer::start(shell::PathScope({"**/zra-media-*"}), "http://bench.invalid");
  if (!started) {
    std::fprintf(stderr, "file_server_bench: %s\n", started.error().c_str());
    return 1;
  }
  auto server = std::move(*started);
  std::printf("%s\n", server->base_url().c_str());
  std::fflush(stdout);
  while (std::getchar() != EOF) {
  }
  return 0;
}
