// The local-file server over real HTTP on 127.0.0.1, with a raw socket client so that every
// header, Host included, is exactly what the test says.
#include <arpa/inet.h>
#include <glib.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <future>
#include <map>
#include <thread>

#include "gtk/file_server.h"

namespace fs = std::filesystem;

namespace {

struct Reply {
  int status = 0;
  std::map<std::string, std::string> headers;  // names lower-cased
  std::string body;
};

Reply request(unsigned port, const std::string& head) {
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<uint16_t>(port));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  timeval timeout{5, 0};
  setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
  Reply reply;
  if (connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    close(fd);
    return reply;
  }
  send(fd, head.data(), head.size(), 0);
  std::string raw;
  char buf[4096];
  ssize_t n;
  while ((n = recv(fd, buf, sizeof buf, 0)) > 0) raw.append(buf, static_cast<std::size_t>(n));
  close(fd);
  auto end = raw.find("\r\n\r\n");
  if (end == std::string::npos || raw.size() < 12) return reply;
  reply.status = std::stoi(raw.substr(9, 3));
  std::size_t line = raw.find("\r\n") + 2;
  while (line < end) {
    auto next = raw.find("\r\n", line);
    auto colon = raw.find(':', line);
    std::string name = raw.substr(line, colon - line);
    for (auto& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    reply.headers[name] = raw.substr(colon + 2, next - colon - 2);
    line = next + 2;
  }
  reply.body = raw.substr(end + 4);
  return reply;
}

// Refused: a client error, and none of the file's bytes. libsoup itself answers 400 for some
// requests (a ".." segment, a malformed Host) before the server's own checks see them.
bool refused(const Reply& reply) {
  return reply.status >= 400 && reply.status < 500 && reply.body.find("0123") == std::string::npos;
}

std::string encode(const std::string& path) {
  std::string out;
  for (unsigned char c : path) {
    if (std::isalnum(c) || c == '-' || c == '_' || c == '.' || c == '~') {
      out += static_cast<char>(c);
    } else {
      char hex[4];
      std::snprintf(hex, sizeof hex, "%%%02X", c);
      out += hex;
    }
  }
  return out;
}

class FileServerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() / ("shell-file-server-" + std::to_string(getpid()));
    fs::create_directories(dir_ / "zra-media-folder");
    write(dir_ / "zra-media-1.mp3", content_);
    write(dir_ / "song.mp3", "not for the page");
    write(dir_ / "zra-media-folder" / "inner.mp3", "inside a folder");
    write(dir_ / "zra-media-empty.mp3", "");
    fs::create_directories(dir_ / "zra-media-dir");
    mkfifo((dir_ / "zra-media-fifo").c_str(), 0600);

    context_ = g_main_context_new();
    loop_ = g_main_loop_new(context_, FALSE);
    std::promise<void> ready;
    thread_ = std::thread([this, &ready] {
      g_main_context_push_thread_default(context_);
      std::string error;
      server_ = shell::gtk::FileServer::start(shell::PathScope({"**/zra-media-*"}),
                                              "app://localhost", &error);
      ready.set_value();
      if (server_) g_main_loop_run(loop_);
      server_.reset();
      g_main_context_pop_thread_default(context_);
    });
    ready.get_future().wait();
    ASSERT_NE(server_, nullptr);
    port_ = server_->port();
    base_ = server_->base_url();
    // The URL's path: "/<secret>/"
    prefix_ = base_.substr(base_.find('/', 7));
    host_ = "127.0.0.1:" + std::to_string(port_);
  }

  void TearDown() override {
    g_main_loop_quit(loop_);
    thread_.join();
    g_main_loop_unref(loop_);
    g_main_context_unref(context_);
    fs::remove_all(dir_);
  }

  static void write(const fs::path& p, const std::string& text) { std::ofstream(p, std::ios::binary) << text; }

  Reply get(const std::string& path, const std::string& host, const std::string& extra = "") {
    return request(port_, "GET " + path + " HTTP/1.1\r\nHost: " + host + "\r\n" + extra +
                              "Connection: close\r\n\r\n");
  }
  Reply get_file(const std::string& file, const std::string& extra = "") {
    return get(prefix_ + encode(file), host_, extra);
  }

  fs::path dir_;
  std::string content_ = "0123456789abcdefghij";
  GMainContext* context_ = nullptr;
  GMainLoop* loop_ = nullptr;
  std::thread thread_;
  std::unique_ptr<shell::gtk::FileServer> server_;
  unsigned port_ = 0;
  std::string base_, prefix_, host_;
};

TEST_F(FileServerTest, ServesAFileInScopeWithCorsForThePage) {
  EXPECT_EQ(base_.rfind("http://" + host_ + "/", 0), 0u) << base_;
  EXPECT_EQ(prefix_.size(), 1u + 64u + 1u);  // a 256-bit secret in hex

  auto reply = get_file((dir_ / "zra-media-1.mp3").string());
  EXPECT_EQ(reply.status, 200);
  EXPECT_EQ(reply.body, content_);
  EXPECT_EQ(reply.headers["content-type"], "audio/mpeg");
  EXPECT_EQ(reply.headers["access-control-allow-origin"], "app://localhost");

  // The path written with plain separators works as well as the encoded one.
  reply = get(prefix_ + (dir_ / "zra-media-1.mp3").string().substr(1), host_);
  EXPECT_EQ(reply.status, 200);
  EXPECT_EQ(reply.body, content_);

  reply = get_file((dir_ / "zra-media-empty.mp3").string());
  EXPECT_EQ(reply.status, 200);
  EXPECT_EQ(reply.body, "");
}

TEST_F(FileServerTest, AnswersByteRangesWith206) {
  auto reply = get_file((dir_ / "zra-media-1.mp3").string(), "Range: bytes=3-7\r\n");
  EXPECT_EQ(reply.status, 206);
  EXPECT_EQ(reply.body, "34567");
  EXPECT_EQ(reply.headers["content-range"], "bytes 3-7/20");

  reply = get_file((dir_ / "zra-media-1.mp3").string(), "Range: bytes=15-\r\n");
  EXPECT_EQ(reply.status, 206);
  EXPECT_EQ(reply.body, "fghij");
}

TEST_F(FileServerTest, RefusesWithoutTheSecretOrWithAnotherHost) {
  const std::string file = encode((dir_ / "zra-media-1.mp3").string());
  const std::string secret = prefix_.substr(1, 64);
  std::string wrong = secret;
  wrong[5] = wrong[5] == 'a' ? 'b' : 'a';
  for (const auto& path : {"/" + file, "/" + wrong + "/" + file, "/" + secret + "0/" + file,
                           "/" + secret.substr(0, 63) + "/" + file, "/" + secret.substr(0, 10) + "/" + file,
                           "/x/" + secret + "/" + file}) {
    auto reply = get(path, host_);
    EXPECT_EQ(reply.status, 403) << path;
    EXPECT_TRUE(refused(reply)) << path;
  }
  for (const auto& host : {"localhost:" + std::to_string(port_), std::string("127.0.0.1"),
                           host_ + ".example", std::string("evil.example"), host_ + "0",
                           "[::1]:" + std::to_string(port_)}) {
    EXPECT_TRUE(refused(get(prefix_ + file, host))) << host;
  }
  EXPECT_TRUE(refused(request(port_, "GET " + prefix_ + file + " HTTP/1.0\r\n\r\n")));
  // The right host and secret still work after all that.
  EXPECT_EQ(get(prefix_ + file, host_).status, 200);
}

TEST_F(FileServerTest, RefusesPathsOutsideTheScope) {
  const std::string d = dir_.string();
  for (const auto& path : {d + "/song.mp3", d + "/zra-media-folder/inner.mp3",
                           d + "/zra-media-folder/../song.mp3", d + "/zra-media-1.mp3/../song.mp3",
                           std::string("/etc/passwd")}) {
    EXPECT_TRUE(refused(get_file(path))) << path;
  }
  // Traversal written into the URL, a "%2F" inside a component, a NUL byte.
  for (const auto& rest : {encode(d) + "%2Fzra-media-folder%2F..%2Fsong.mp3",
                           encode(d + "/zra-media-folder") + "%2Finner.mp3",
                           encode(d) + "/zra-media-folder%2finner.mp3",
                           encode(d) + "/zra-media-1.mp3%00", encode(d) + "/zra-media-1.mp3%2500",
                           std::string("..%2F..%2Fetc%2Fpasswd"), std::string("%2e%2e/%2e%2e/etc/passwd")}) {
    EXPECT_TRUE(refused(get(prefix_ + rest, host_))) << rest;
  }
  // Decoded once only: "%252F" names a file whose name holds "%2F", which is not there.
  EXPECT_EQ(get(prefix_ + encode(d) + "%252Fzra-media-1.mp3", host_).status, 403);
}

TEST_F(FileServerTest, InScopeButNotARegularFile) {
  // A FIFO must not stall the server: it answers, then still serves the next request.
  for (const char* name : {"zra-media-missing.mp3", "zra-media-dir", "zra-media-fifo"})
    EXPECT_EQ(get_file((dir_ / name).string()).status, 404) << name;
  EXPECT_EQ(get_file((dir_ / "zra-media-1.mp3").string()).status, 200);
}

TEST_F(FileServerTest, OnlyReads) {
  auto reply = request(port_, "POST " + prefix_ + encode((dir_ / "zra-media-1.mp3").string()) +
                                  " HTTP/1.1\r\nHost: " + host_ +
                                  "\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
  EXPECT_EQ(reply.status, 405);
}

TEST(RandomHex, IsFreshEachTime) {
  auto a = shell::gtk::random_hex(32), b = shell::gtk::random_hex(32);
  ASSERT_TRUE(a && b);
  EXPECT_EQ(a->size(), 64u);
  EXPECT_NE(*a, *b);
  EXPECT_EQ(a->find_first_not_of("0123456789abcdef"), std::string::npos);
}

}  // namespace
