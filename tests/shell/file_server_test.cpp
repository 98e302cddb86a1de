// The local-file server over real HTTP on 127.0.0.1, with a raw socket client so that every
// header, Host included, is exactly what the test says.
#include <arpa/inet.h>
#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <thread>
#include <vector>

#include "server/file_server.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

struct Reply {
  int status = 0;
  std::map<std::string, std::string> headers;  // names lower-cased
  std::string body;
  bool complete = false;  // the whole body that Content-Length promised arrived
};

// One connection, read as a browser would: answers one after another by their Content-Length.
class Client {
 public:
  // A small receive buffer keeps the server from sending far ahead of what the test reads.
  // Without `connect_now`, the socket is made now and connects with `connect()`.
  explicit Client(unsigned port, int receive_buffer = 0, bool connect_now = true) : port_(port) {
    fd_ = socket(AF_INET, SOCK_STREAM, 0);
    if (receive_buffer) setsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &receive_buffer, sizeof receive_buffer);
    timeval timeout{20, 0};  // generous: the machine may be loaded
    setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
    if (connect_now) connect();
  }
  void connect() {
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<uint16_t>(port_));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::connect(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  }
  ~Client() {
    if (fd_ >= 0) close(fd_);
  }
  Client(const Client&) = delete;
  Client& operator=(const Client&) = delete;

  void send(const std::string& text) { ::send(fd_, text.data(), text.size(), MSG_NOSIGNAL); }

  // The next answer; `head_only` for the answer to a HEAD request. Status 0 when none came.
  Reply read_reply(bool head_only = false, std::size_t body_limit = SIZE_MAX) {
    Reply reply;
    std::size_t end;
    while ((end = buffer_.find("\r\n\r\n")) == std::string::npos)
      if (!fill()) return reply;
    std::string head = buffer_.substr(0, end);
    buffer_.erase(0, end + 4);
    if (head.size() < 12) return reply;
    reply.status = std::stoi(head.substr(9, 3));
    for (std::size_t line = head.find("\r\n"); line != std::string::npos;) {
      line += 2;
      auto next = head.find("\r\n", line);
      auto text = head.substr(line, next == std::string::npos ? std::string::npos : next - line);
      auto colon = text.find(':');
      std::string name = text.substr(0, colon);
      for (auto& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      reply.headers[name] = text.substr(colon + 2);
      line = next;
    }
    // SIZE_MAX: no length given, the body runs until the connection ends.
    std::size_t length = SIZE_MAX;
    if (head_only || reply.status == 204)
      length = 0;
    else if (reply.headers.count("content-length"))
      length = std::stoull(reply.headers["content-length"]);
    const std::size_t want = std::min(length, body_limit);
    while (buffer_.size() < want && fill()) {
    }
    reply.body = buffer_.substr(0, want);
    buffer_.erase(0, reply.body.size());
    reply.complete = length != SIZE_MAX && reply.body.size() == length;
    return reply;
  }

  // Reads everything left until the server ends the connection or the wait runs out.
  struct Rest {
    std::uint64_t bytes = 0;
    bool closed = false;  // by the server, rather than the wait running out
  };
  Rest drain() {
    Rest rest{buffer_.size()};
    buffer_.clear();
    char chunk[65536];
    for (;;) {
      ssize_t n = recv(fd_, chunk, sizeof chunk, 0);
      if (n > 0) {
        rest.bytes += static_cast<std::uint64_t>(n);
        continue;
      }
      rest.closed = n == 0 || errno == ECONNRESET;
      return rest;
    }
  }
  bool closed_by_server() { return drain().closed; }

  // Reads and drops the next `bytes`; whether they all came.
  bool skip(std::uint64_t bytes) {
    const auto buffered = std::min<std::uint64_t>(bytes, buffer_.size());
    buffer_.erase(0, buffered);
    bytes -= buffered;
    char chunk[65536];
    while (bytes > 0) {
      ssize_t n = recv(fd_, chunk, std::min<std::uint64_t>(bytes, sizeof chunk), 0);
      if (n <= 0) return false;
      bytes -= static_cast<std::uint64_t>(n);
    }
    return true;
  }

  // Whether the server has ended the connection already, without waiting.
  bool ended() {
    char byte;
    ssize_t n = recv(fd_, &byte, 1, MSG_DONTWAIT | MSG_PEEK);
    return n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK);
  }

 private:
  bool fill() {
    char chunk[65536];
    ssize_t n = recv(fd_, chunk, sizeof chunk, 0);
    if (n <= 0) return false;
    buffer_.append(chunk, static_cast<std::size_t>(n));
    return true;
  }

  unsigned port_;
  int fd_ = -1;
  std::string buffer_;
};

Reply request(unsigned port, const std::string& head) {
  Client client(port);
  client.send(head);
  return client.read_reply(head.rfind("HEAD ", 0) == 0);
}

// Refused: a client error, and none of the file's bytes. Some requests (a malformed one, a
// wrong Host) are refused before the secret is even looked at.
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

// Polls until `done` holds, for at most a generous deadline.
template <typename Probe>
bool eventually(Probe done, std::chrono::seconds deadline = 30s) {
  auto until = std::chrono::steady_clock::now() + deadline;
  while (!done()) {
    if (std::chrono::steady_clock::now() > until) return false;
    std::this_thread::sleep_for(10ms);
  }
  return true;
}

// The peak resident memory of this process, in KiB.
long peak_memory_kib() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line))
    if (line.rfind("VmHWM:", 0) == 0) return std::stol(line.substr(6));
  return -1;
}

class FileServerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() / ("shell-file-server-" + std::to_string(getpid()));
    fs::remove_all(dir_);
    fs::create_directories(dir_ / "zra-media-folder");
    write(dir_ / "zra-media-1.mp3", content_);
    write(dir_ / "song.mp3", "not for the page");
    write(dir_ / "zra-media-folder" / "inner.mp3", "inside a folder");
    write(dir_ / "zra-media-empty.mp3", "");
    fs::create_directories(dir_ / "zra-media-dir");
    mkfifo((dir_ / "zra-media-fifo").c_str(), 0600);
    start({});
  }

  void TearDown() override {
    server_.reset();
    fs::remove_all(dir_);
  }

  void start(shell::server::HttpLimits limits) {
    server_.reset();
    auto started = shell::server::FileServer::start(shell::PathScope({"**/zra-media-*"}), "app://localhost", limits);
    ASSERT_TRUE(started) << started.error();
    server_ = std::move(*started);
    port_ = server_->port();
    base_ = server_->base_url();
    // The URL's path: "/<secret>/"
    prefix_ = base_.substr(base_.find('/', 7));
    host_ = "127.0.0.1:" + std::to_string(port_);
  }

  static void write(const fs::path& p, const std::string& text) {
    std::ofstream(p, std::ios::binary) << text;
  }

  // A sparse file of `size` bytes with `mark` written at each of `at`.
  static void sparse(const fs::path& p, std::uint64_t size, std::vector<std::uint64_t> at,
                     const std::string& mark) {
    int fd = open(p.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(ftruncate(fd, static_cast<off_t>(size)), 0);
    for (auto offset : at)
      ASSERT_EQ(pwrite(fd, mark.data(), mark.size(), static_cast<off_t>(offset)),
                static_cast<ssize_t>(mark.size()));
    close(fd);
  }

  std::string file_request(const std::string& method, const std::string& file, const std::string& extra = "",
                           bool keep_alive = false) {
    return method + " " + prefix_ + encode(file) + " HTTP/1.1\r\nHost: " + host_ + "\r\n" + extra +
           (keep_alive ? "" : "Connection: close\r\n") + "\r\n";
  }
  Reply get(const std::string& path, const std::string& host, const std::string& extra = "") {
    return request(port_, "GET " + path + " HTTP/1.1\r\nHost: " + host + "\r\n" + extra +
                              "Connection: close\r\n\r\n");
  }
  Reply get_file(const std::string& file, const std::string& extra = "") {
    return get(prefix_ + encode(file), host_, extra);
  }

  fs::path dir_;
  std::string content_ = "0123456789abcdefghij";
  std::unique_ptr<shell::server::FileServer> server_;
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

TEST_F(FileServerTest, RangesAsHttpSays) {
  std::string forty;
  for (int i = 0; i < 40; ++i) forty += i ? ",0-" : "0-";
  const struct {
    std::string range;
    int status;
    const char* content_range;  // nullptr: none
    std::string body;
  } cases[] = {
      {"bytes=0-0", 206, "bytes 0-0/20", "0"},  // first byte
      {"bytes=7-12", 206, "bytes 7-12/20", "789abc"},
      {"bytes=19-19", 206, "bytes 19-19/20", "j"},  // last byte
      {"bytes=19-", 206, "bytes 19-19/20", "j"},
      {"bytes=0-99", 206, "bytes 0-19/20", content_},  // the end clamped to the file
      {"bytes=10-18446744073709551615", 206, "bytes 10-19/20", "abcdefghij"},
      {"bytes=10-99999999999999999999999", 206, "bytes 10-19/20", "abcdefghij"},
      {"bytes=-5", 206, "bytes 15-19/20", "fghij"},  // suffix ranges
      {"bytes=-20", 206, "bytes 0-19/20", content_},
      {"bytes=-100", 206, "bytes 0-19/20", content_},
      {"BYTES=3-4", 206, "bytes 3-4/20", "34"},
      {"bytes=, 3-4 ,", 206, "bytes 3-4/20", "34"},  // empty list elements
      {"bytes=20-", 416, "bytes */20", ""},  // past the end
      {"bytes=20-30", 416, "bytes */20", ""},
      {"bytes=18446744073709551615-18446744073709551615", 416, "bytes */20", ""},
      {"bytes=99999999999999999999-", 416, "bytes */20", ""},
      {"bytes=-0", 416, "bytes */20", ""},
      // Invalid or several ranges: the whole file, never more.
      {"bytes=18446744073709551615-5", 200, nullptr, content_},
      {"bytes=5-3", 200, nullptr, content_},
      {"bytes=" + forty, 200, nullptr, content_},
      {"bytes=0-1,5-6", 200, nullptr, content_},
      {"bytes=0-9,5-14", 200, nullptr, content_},  // overlapping
      {"bytes=3", 200, nullptr, content_},
      {"bytes=-", 200, nullptr, content_},
      {"bytes=a-b", 200, nullptr, content_},
      {"bytes=+3-4", 200, nullptr, content_},
      {"items=3-4", 200, nullptr, content_},
  };
  const std::string file = (dir_ / "zra-media-1.mp3").string();
  for (const auto& c : cases) {
    auto reply = get_file(file, "Range: " + c.range + "\r\n");
    EXPECT_EQ(reply.status, c.status) << c.range;
    EXPECT_EQ(reply.body, c.body) << c.range;
    EXPECT_TRUE(reply.complete) << c.range;
    EXPECT_EQ(reply.headers["accept-ranges"], "bytes") << c.range;
    if (c.content_range) EXPECT_EQ(reply.headers["content-range"], c.content_range) << c.range;
    else EXPECT_EQ(reply.headers.count("content-range"), 0u) << c.range;
  }

  // An empty file has no satisfiable range.
  auto reply = get_file((dir_ / "zra-media-empty.mp3").string(), "Range: bytes=0-0\r\n");
  EXPECT_EQ(reply.status, 416);
  EXPECT_EQ(reply.headers["content-range"], "bytes */0");
  // No validator is ever sent, so an If-Range cannot match: the whole file.
  reply = get_file(file, "Range: bytes=3-4\r\nIf-Range: \"x\"\r\n");
  EXPECT_EQ(reply.status, 200);
  EXPECT_EQ(reply.body, content_);
  // HEAD tells the length of the range without sending it.
  Client client(port_);
  client.send(file_request("HEAD", file, "Range: bytes=3-4\r\n"));
  reply = client.read_reply(true);
  EXPECT_EQ(reply.status, 206);
  EXPECT_EQ(reply.headers["content-length"], "2");
  auto rest = client.drain();
  EXPECT_TRUE(rest.closed);
  EXPECT_EQ(rest.bytes, 0u);  // nothing after the head
}

TEST_F(FileServerTest, ManyRangesNeverAnswerMoreThanTheFile) {
  const std::uint64_t size = 1 << 20;
  sparse(dir_ / "zra-media-big.mp4", size, {0}, "start");
  std::string ranges = "bytes=0-";
  for (int i = 0; i < 1000; ++i) ranges += ",0-";
  auto reply = get_file((dir_ / "zra-media-big.mp4").string(), "Range: " + ranges + "\r\n");
  EXPECT_EQ(reply.status, 200);
  EXPECT_EQ(reply.body.size(), size);
  EXPECT_TRUE(reply.complete);
}

TEST_F(FileServerTest, AHundredBytesOfAGibibyteFileReadOnlyThoseBytes) {
  const std::uint64_t size = 1ull << 30, middle = size / 2;
  const std::string mark = "the bytes asked for";
  sparse(dir_ / "zra-media-huge.mp4", size, {middle, size - mark.size()}, mark);
  const long before = peak_memory_kib();
  const std::string file = (dir_ / "zra-media-huge.mp4").string();

  const std::string asked = std::to_string(middle) + "-" + std::to_string(middle + 99);
  auto reply = get_file(file, "Range: bytes=" + asked + "\r\n");
  EXPECT_EQ(reply.status, 206);
  ASSERT_EQ(reply.body.size(), 100u);
  EXPECT_EQ(reply.body.substr(0, mark.size()), mark);
  EXPECT_EQ(reply.headers["content-range"], "bytes " + asked + "/" + std::to_string(size));
  reply = get_file(file, "Range: bytes=-100\r\n");
  EXPECT_EQ(reply.status, 206);
  EXPECT_EQ(reply.body.substr(100 - mark.size()), mark);
  Client client(port_);
  client.send(file_request("HEAD", file));
  EXPECT_EQ(client.read_reply(true).headers["content-length"], std::to_string(size));

  // Nothing of the file's size was ever held in memory.
  EXPECT_LT(peak_memory_kib() - before, 64 * 1024) << "peak before " << before << " KiB";
}

TEST_F(FileServerTest, AFileThatShrinksMidAnswerEndsThatAnswer) {
  const std::uint64_t size = 64 << 20;
  const fs::path path = dir_ / "zra-media-shrinking.mp4";
  sparse(path, size, {0}, "start");
  Client reader(port_, 64 * 1024);
  reader.send(file_request("GET", path.string(), "", true));
  auto reply = reader.read_reply(false, 1000);
  ASSERT_EQ(reply.status, 200);
  EXPECT_EQ(reply.headers["content-length"], std::to_string(size));
  fs::resize_file(path, 1 << 20);
  // Read what is left: the answer ends short of what it promised, and the connection with it.
  auto rest = reader.drain();
  EXPECT_TRUE(rest.closed);
  EXPECT_LT(reply.body.size() + rest.bytes, size);
  // The server goes on answering.
  EXPECT_EQ(get_file((dir_ / "zra-media-1.mp3").string()).body, content_);
}

TEST_F(FileServerTest, RefusesWithoutTheSecretOrWithAnotherHost) {
  const std::string file = encode((dir_ / "zra-media-1.mp3").string());
  const std::string secret = prefix_.substr(1, 64);
  std::string wrong = secret;
  wrong[5] = wrong[5] == 'a' ? 'b' : 'a';
  // Named, not written as "/" + secret.substr(...): GCC 12 at -O3 warns falsely (-Wrestrict)
  // about the string that operator+ then inserts into.
  const std::string short_by_one = secret.substr(0, 63), start = secret.substr(0, 10);
  for (const auto& path : {"/" + file, "/" + wrong + "/" + file, "/" + secret + "0/" + file,
                           "/" + short_by_one + "/" + file, "/" + start + "/" + file,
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
  // Two Host fields, one of them right, are still not this server.
  EXPECT_TRUE(refused(get(prefix_ + file, host_, "Host: evil.example\r\n")));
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
                           std::string("..%2F..%2Fetc%2Fpasswd"), std::string("%2e%2e/%2e%2e/etc/passwd"),
                           "/../" + encode(d) + "/song.mp3"}) {
    EXPECT_TRUE(refused(get(prefix_ + rest, host_))) << rest;
  }
  // Decoded once only: "%252F" names a file whose name holds "%2F", which is not there.
  EXPECT_EQ(get(prefix_ + encode(d) + "%252Fzra-media-1.mp3", host_).status, 403);
  // A name holding the pattern's wildcard itself is in the scope like any other.
  write(dir_ / "zra-media-*.mp3", "starred");
  EXPECT_EQ(get_file(d + "/zra-media-*.mp3").body, "starred");
}

TEST_F(FileServerTest, InScopeButNotARegularFile) {
  // Refused as a path outside the scope is, so that nothing tells them apart; a FIFO must not
  // stall the server: it answers, then still serves the next request.
  const auto outside = get_file((dir_ / "song.mp3").string());
  for (const char* name : {"zra-media-missing.mp3", "zra-media-dir", "zra-media-fifo"}) {
    auto reply = get_file((dir_ / name).string());
    EXPECT_EQ(reply.status, outside.status) << name;
    EXPECT_EQ(reply.body, outside.body) << name;
  }
  EXPECT_EQ(outside.status, 403);
  EXPECT_EQ(get_file((dir_ / "zra-media-1.mp3").string()).status, 200);
}

TEST_F(FileServerTest, NoLinkTheScopeNamedIsFollowed) {
  const auto outside = get_file((dir_ / "song.mp3").string());
  ASSERT_EQ(outside.status, 403);
  // Another user could plant such a link in a shared temporary folder.
  fs::create_symlink(dir_ / "song.mp3", dir_ / "zra-media-song.mp3");
  fs::create_symlink("/etc/passwd", dir_ / "zra-media-passwd");
  fs::create_symlink(dir_ / "zra-media-1.mp3", dir_ / "zra-media-alias.mp3");  // even to a file in scope
  fs::create_symlink(dir_ / "zra-media-dir", dir_ / "zra-media-dirlink");
  write(dir_ / "zra-media-dir" / "x.mp3", "in a linked folder");
  for (const char* name : {"zra-media-song.mp3", "zra-media-passwd", "zra-media-alias.mp3",
                           "zra-media-dirlink/x.mp3"}) {
    auto reply = get_file((dir_ / name).string());
    EXPECT_EQ(reply.status, outside.status) << name;
    EXPECT_EQ(reply.body, outside.body) << name;
  }
  // The folders before the file's own name are "any folders" to the scope, links included.
  fs::create_symlink(dir_ / "zra-media-folder", dir_ / "linked-folder");
  write(dir_ / "zra-media-folder" / "zra-media-2.mp3", "through a linked folder");
  EXPECT_EQ(get_file((dir_ / "linked-folder" / "zra-media-2.mp3").string()).body, "through a linked folder");
}

TEST_F(FileServerTest, AnotherUsersFileIsRefused) {
  if (geteuid() != 0) GTEST_SKIP() << "giving a file to another user needs root";
  const auto outside = get_file((dir_ / "song.mp3").string());
  write(dir_ / "zra-media-theirs.mp3", "another user's");
  ASSERT_EQ(chown((dir_ / "zra-media-theirs.mp3").c_str(), 65534, 65534), 0);  // nobody
  auto reply = get_file((dir_ / "zra-media-theirs.mp3").string());
  EXPECT_EQ(reply.status, outside.status);
  EXPECT_EQ(reply.body, outside.body);
}

TEST_F(FileServerTest, OnlyReads) {
  auto reply = request(port_, "POST " + prefix_ + encode((dir_ / "zra-media-1.mp3").string()) +
                                  " HTTP/1.1\r\nHost: " + host_ +
                                  "\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
  EXPECT_EQ(reply.status, 405);
}

TEST_F(FileServerTest, KeepsConnectionsAliveAndAnswersPipelinedRequestsInOrder) {
  const std::string file = (dir_ / "zra-media-1.mp3").string();
  Client client(port_);
  client.send(file_request("GET", file, "Range: bytes=0-1\r\n", true) +  // all three in one write
              file_request("OPTIONS", file, "", true) +
              file_request("GET", file, "Range: bytes=18-\r\n", true));
  auto first = client.read_reply();
  EXPECT_EQ(first.status, 206);
  EXPECT_EQ(first.body, "01");
  auto options = client.read_reply();
  EXPECT_EQ(options.status, 204);
  EXPECT_EQ(options.headers["access-control-allow-headers"], "Range");
  auto last = client.read_reply();
  EXPECT_EQ(last.status, 206);
  EXPECT_EQ(last.body, "ij");
  // The connection is still open for another request.
  client.send(file_request("GET", file));
  EXPECT_EQ(client.read_reply().body, content_);
  EXPECT_TRUE(client.closed_by_server());
}

TEST_F(FileServerTest, MalformedRequestsAreRefusedAndEndTheirConnection) {
  const std::string huge(40000, 'x');  // past the largest request head the server takes
  const struct {
    std::string text;
    int status;
  } cases[] = {
      {"nonsense\r\n\r\n", 400},
      {"GET " + prefix_ + " HTTP/2.0\r\nHost: " + host_ + "\r\n\r\n", 505},
      {"GET " + prefix_ + " HTTP/1.1\r\nHost: " + host_ + "\r\nX: " + huge + "\r\n\r\n", 400},
      {"GET " + prefix_ + " HTTP/1.1\r\nHost: " + host_ + "\r\nX: " + huge, 400},  // never ends
  };
  for (const auto& c : cases) {
    Client client(port_);
    client.send(c.text);
    EXPECT_EQ(client.read_reply().status, c.status) << c.text.substr(0, 40);
    EXPECT_TRUE(client.closed_by_server()) << c.text.substr(0, 40);
  }
}

TEST_F(FileServerTest, ARequestIsRefusedAtTheFirstByteThatShowsItCannotCarryTheSecret) {
  const std::string secret = prefix_.substr(1, 64);
  std::string wrong = secret;
  wrong[63] = wrong[63] == 'a' ? 'b' : 'a';
  const std::string start = secret.substr(0, 10);
  // No head here ends: each answer comes from the bytes that have arrived.
  const struct {
    std::string sent;
    int status;
  } cases[] = {
      {"GET /x", 403},
      {"GET /" + start + "A", 403},  // its digits are lower-case
      {"GET /" + wrong + "/", 403},  // compared once all its digits are in
      {"GET /" + secret + "?", 403},
      {"GET  /", 403},
      {"OPTIONS *", 403},
      {"GET http://" + host_ + prefix_, 403},
      {"GET /x HTTP/1.1\r\nX: ", 403},
      {"\r\n\r\n", 400},
      {"GET\r\n", 400},
      {std::string("G\x01", 2), 400},
      {std::string(30, 'G'), 400},  // longer than any method
  };
  for (const auto& c : cases) {
    Client client(port_);
    client.send(c.sent);
    auto reply = client.read_reply();
    EXPECT_EQ(reply.status, c.status) << c.sent;
    EXPECT_TRUE(refused(reply)) << c.sent;
    EXPECT_TRUE(client.closed_by_server()) << c.sent;
  }
  // A beginning that can still lead to the secret waits for the rest.
  const std::string file = (dir_ / "zra-media-1.mp3").string();
  const std::string whole = "\r\n" + file_request("GET", file);
  for (const std::string& begun : {std::string("\r"), std::string("\r\nGE"), std::string("\r\nGET /"),
                                   "\r\nGET /" + start, "\r\nGET " + prefix_}) {
    Client client(port_);
    client.send(begun);
    // Taken after the beginning arrived, and answered once it has been read.
    EXPECT_EQ(get_file(file).body, content_) << begun;
    client.send(whole.substr(begun.size()));
    EXPECT_EQ(client.read_reply().body, content_) << begun;
  }
}

TEST_F(FileServerTest, LinesEndingInABareLfAreReadAsLinesEndingInCrLf) {
  const std::string target = prefix_ + encode((dir_ / "zra-media-1.mp3").string());
  Client client(port_);
  client.send("GET " + target + " HTTP/1.1\nHost: " + host_ + "\nRange: bytes=0-1\n\n" +
              "GET " + target + " HTTP/1.1\r\nHost: " + host_ + "\nRange: bytes=2-3\r\n\n" +
              "\nHEAD " + target + " HTTP/1.1\nHost: " + host_ + "\nConnection: close\n\r\n");
  auto first = client.read_reply();
  EXPECT_EQ(first.status, 206);
  EXPECT_EQ(first.body, "01");
  auto second = client.read_reply();
  EXPECT_EQ(second.status, 206);
  EXPECT_EQ(second.body, "23");
  auto head = client.read_reply(true);
  EXPECT_EQ(head.status, 200);
  EXPECT_EQ(head.headers["content-length"], "20");
  EXPECT_TRUE(client.closed_by_server());
}

TEST_F(FileServerTest, AStalledReaderDoesNotHoldUpOtherAnswers) {
  sparse(dir_ / "zra-media-big.mp4", 256 << 20, {0}, "start");
  Client stalled(port_, 64 * 1024);
  stalled.send(file_request("GET", (dir_ / "zra-media-big.mp4").string()));
  ASSERT_EQ(stalled.read_reply(false, 10).status, 200);  // then it reads no more
  EXPECT_EQ(get_file((dir_ / "zra-media-1.mp3").string()).body, content_);
}

TEST_F(FileServerTest, RequestsThatNeverCompleteAreCutOff) {
  start({.request_timeout = 1s});
  const std::string file = (dir_ / "zra-media-1.mp3").string();
  Client silent(port_);
  Client half(port_);
  half.send("GET " + prefix_ + " HTTP/1.1\r\nHo");
  Client idle_after_answer(port_);
  idle_after_answer.send(file_request("GET", file, "", true));
  EXPECT_EQ(idle_after_answer.read_reply().body, content_);
  EXPECT_TRUE(silent.closed_by_server());
  EXPECT_TRUE(half.closed_by_server());
  EXPECT_TRUE(idle_after_answer.closed_by_server());

  // Data that trickles in does not put the deadline off.
  Client trickle(port_);
  trickle.send("GET " + prefix_ + encode(file) + " HTTP/1.1\r\nX-Slow: ");
  for (int i = 0; i < 400 && !trickle.ended(); ++i) {
    std::this_thread::sleep_for(50ms);
    trickle.send("x");
  }
  EXPECT_TRUE(trickle.ended());
}

TEST_F(FileServerTest, ConnectionsThatSendNothingTakeNoPlace) {
  start({.max_connections = 8, .request_timeout = 600s});
  std::vector<std::unique_ptr<Client>> silent;
  for (int i = 0; i < 40; ++i) silent.push_back(std::make_unique<Client>(port_));
  EXPECT_EQ(get_file((dir_ / "zra-media-1.mp3").string()).body, content_);
  // None of them had to make room.
  for (std::size_t i = 0; i < silent.size(); ++i) EXPECT_FALSE(silent[i]->ended()) << i;
}

TEST_F(FileServerTest, AFloodOfClientsWithoutTheSecretGivesWayToNewRequestsAtOnce) {
  // Nothing times out meanwhile, and a client that has shown the secret would give way only
  // after a long grace: only the flood's giving way at once can let the request in.
  start({.max_connections = 8, .request_timeout = 600s, .idle_grace = 600s, .stall_timeout = 600s});
  const std::string file = (dir_ / "zra-media-1.mp3").string();
  Client page(port_);
  page.send(file_request("GET", file, "", true));
  ASSERT_EQ(page.read_reply().body, content_);
  // Requests begun as they could be with the secret, and never finished.
  const std::string begun = "GET " + prefix_;
  std::vector<std::unique_ptr<Client>> flood;
  for (int i = 0; i < 40; ++i) {
    flood.push_back(std::make_unique<Client>(port_));
    flood.back()->send(begun.substr(0, 10));
  }
  // Answered while the flood still stands: the connections that waited longest made room.
  EXPECT_EQ(get_file(file).body, content_);
  EXPECT_TRUE(flood.front()->closed_by_server());
  // The page's connection kept its place.
  page.send(file_request("GET", file));
  EXPECT_EQ(page.read_reply().body, content_);
  flood.clear();
  EXPECT_EQ(get_file(file).body, content_);
}

TEST_F(FileServerTest, WhenEveryConnectionIsAnsweringNewOnesWaitTheirTurn) {
  start({.max_connections = 2});
  sparse(dir_ / "zra-media-big.mp4", 256 << 20, {0}, "start");
  auto stalled = [&] {
    auto client = std::make_unique<Client>(port_, 64 * 1024);
    client->send(file_request("GET", (dir_ / "zra-media-big.mp4").string()));
    EXPECT_EQ(client->read_reply(false, 10).status, 200);
    return client;
  };
  auto first = stalled(), second = stalled();
  Client waiting(port_);
  waiting.send(file_request("GET", (dir_ / "zra-media-1.mp3").string()));
  first.reset();  // a place is free again
  EXPECT_EQ(waiting.read_reply().body, content_);
}

TEST_F(FileServerTest, StalledReadersGiveWayOnlyWhenEveryPlaceIsTaken) {
  start({.max_connections = 3, .stall_timeout = 100ms});
  const std::uint64_t size = 64 << 20;
  const std::string big = (dir_ / "zra-media-big.mp4").string();
  sparse(big, size, {0}, "start");
  auto stalled = [&] {
    auto client = std::make_unique<Client>(port_, 64 * 1024);
    client->send(file_request("GET", big));
    EXPECT_EQ(client->read_reply(false, 10).status, 200);  // then it reads no more for a while
    return client;
  };
  const std::string small = (dir_ / "zra-media-1.mp3").string();
  auto first = stalled(), second = stalled();
  // Far longer than the stall, but a place is free: no reader is cut off.
  std::this_thread::sleep_for(500ms);
  EXPECT_EQ(get_file(small).body, content_);
  auto third = stalled();
  // Every place holds a stalled reader: one of those stalled longest makes room.
  EXPECT_EQ(get_file(small).body, content_);
  const auto rest_first = first->drain().bytes, rest_second = second->drain().bytes;
  EXPECT_EQ(std::min(rest_first, rest_second) < size - 10, std::max(rest_first, rest_second) == size - 10)
      << rest_first << " and " << rest_second << " of " << size - 10;
  EXPECT_NE(rest_first, rest_second);
  EXPECT_EQ(third->drain().bytes, size - 10);  // not yet stalled long enough to go
}

TEST_F(FileServerTest, AStalledAnswerWithARequestWaitingBehindItKeepsItsPlace) {
  start({.max_connections = 1, .stall_timeout = 100ms});
  const std::uint64_t size = 64 << 20;
  const std::string big = (dir_ / "zra-media-big.mp4").string(), small = (dir_ / "zra-media-1.mp3").string();
  sparse(big, size, {0}, "start");
  // The next request in the same write as the first, or sent while the first answer is under way.
  for (bool same_write : {true, false}) {
    Client reader(port_, 64 * 1024);
    reader.send(file_request("GET", small, "", true));
    ASSERT_EQ(reader.read_reply().body, content_);
    const std::string next = file_request("GET", small);
    reader.send(file_request("GET", big, "", true) + (same_write ? next : ""));
    ASSERT_EQ(reader.read_reply(false, 10).status, 200) << same_write;
    if (!same_write) reader.send(next);
    Client newcomer(port_);
    newcomer.send(file_request("GET", small));
    // Many times the stall: the answer has not moved, but a request waits behind it.
    std::this_thread::sleep_for(1s);
    EXPECT_TRUE(reader.skip(size - 10)) << same_write;
    EXPECT_EQ(reader.read_reply().body, content_) << same_write;
    EXPECT_EQ(newcomer.read_reply().body, content_) << same_write;  // once the reader has gone
  }
}

TEST_F(FileServerTest, AReaderThatTakesItsAnswerSlowlyButSteadilyIsNotStalled) {
  start({.max_connections = 1, .stall_timeout = 1s});
  const std::uint64_t size = 256 << 20;
  const std::string big = (dir_ / "zra-media-big.mp4").string(), small = (dir_ / "zra-media-1.mp3").string();
  sparse(big, size, {0}, "start");
  Client reader(port_);
  reader.send(file_request("GET", small, "", true));
  ASSERT_EQ(reader.read_reply().body, content_);
  reader.send(file_request("GET", big));
  ASSERT_EQ(reader.read_reply(false, 10).status, 200);
  Client newcomer(port_);
  newcomer.send(file_request("GET", small));
  // Far slower than the socket could go, so that its queue stays nearly full for several times
  // the stall, but some of it every tenth of a second.
  std::uint64_t taken = 10;
  for (int i = 0; i < 50; ++i) {
    std::this_thread::sleep_for(100ms);
    ASSERT_TRUE(reader.skip(32 * 1024)) << "cut off after " << taken << " bytes";
    taken += 32 * 1024;
  }
  EXPECT_TRUE(reader.skip(size - taken));
  EXPECT_EQ(newcomer.read_reply().body, content_);  // once the reader has gone
}

// As `ab -n 2000 -c N` does: each request on a connection of its own, HTTP/1.0.
TEST_F(FileServerTest, ClientsOpeningAConnectionPerRequestAreNeverReset) {
  const std::string file = (dir_ / "zra-media-range.bin").string();
  write(file, std::string(4096, 'r'));
  const std::string request = "GET " + prefix_ + encode(file) + " HTTP/1.0\r\nHost: " + host_ +
                              "\r\nRange: bytes=1000-1099\r\nAccept: */*\r\n\r\n";
  for (int clients : {50, 63, 64}) {
    std::atomic<int> answered{0}, failed{0};
    std::vector<std::thread> threads;
    for (int i = 0; i < clients; ++i)
      threads.emplace_back([&, share = 2000 / clients] {
        for (int n = 0; n < share; ++n) {
          Client client(port_);
          client.send(request);
          auto reply = client.read_reply();
          ++(reply.status == 206 && reply.complete && reply.body.size() == 100 ? answered : failed);
        }
      });
    for (auto& t : threads) t.join();
    EXPECT_EQ(failed, 0) << clients << " clients, " << answered << " answered";
  }
}

TEST_F(FileServerTest, AClientIsAnsweredUnderAFloodOfWrongSecrets) {
  std::string wrong = prefix_;
  wrong[3] = wrong[3] == 'a' ? 'b' : 'a';
  const std::string refused_request = "GET " + wrong + "x HTTP/1.1\r\nHost: " + host_ + "\r\n\r\n";
  std::atomic<bool> flooding{true};
  std::atomic<int> refusals{0};
  std::vector<std::thread> flood;
  for (int i = 0; i < 64; ++i)
    flood.emplace_back([&] {
      while (flooding) {
        Client client(port_);
        client.send(refused_request);
        refusals += client.read_reply().status == 403;
      }
    });
  EXPECT_TRUE(eventually([&] { return refusals > 1000; }));
  int answered = 0;
  for (int n = 0; n < 100; ++n) {
    std::this_thread::sleep_for(20ms);
    answered += get_file((dir_ / "zra-media-1.mp3").string()).body == content_;
  }
  flooding = false;
  for (auto& t : flood) t.join();
  EXPECT_EQ(answered, 100);
}

TEST_F(FileServerTest, AContentLengthThatIsNoNumberIsRefusedAndEndsItsConnection) {
  const std::string file = (dir_ / "zra-media-1.mp3").string();
  // What follows the head would be a request of its own, were it read as one.
  const std::string next = file_request("GET", file, "Range: bytes=0-1\r\n", true);
  const struct {
    std::string method;
    std::string fields;
    int status;  // of the first answer
    bool next_answered;
  } cases[] = {
      {"GET", "Content-Length: abc\r\n", 400, false},
      {"GET", "Content-Length: -5\r\n", 400, false},
      {"GET", "Content-Length: +5\r\n", 400, false},
      {"GET", "Content-Length: 0, 5\r\n", 400, false},
      {"GET", "Content-Length: 5, 5\r\n", 400, false},
      {"GET", "Content-Length: 0\r\nContent-Length: 5\r\n", 400, false},
      {"GET", "Content-Length: \r\n", 400, false},
      {"GET", "Content-Length: 0x10\r\n", 400, false},
      {"GET", "Content-Length: 18446744073709551616\r\n", 400, false},  // one past the largest
      {"GET", "Content-Length: 99999999999999999999999\r\n", 400, false},
      {"HEAD", "Content-Length: abc\r\n", 400, false},
      {"OPTIONS", "Content-Length: abc\r\n", 400, false},
      {"POST", "Content-Length: abc\r\n", 400, false},
      // A body is never read as a request: the answer ends the connection.
      {"GET", "Content-Length: " + std::to_string(next.size()) + "\r\n", 200, false},
      {"GET", "Content-Length: 0\r\n", 200, true},
      {"GET", "Content-Length: 000\r\n", 200, true},
      {"GET", "", 200, true},
  };
  for (const auto& c : cases) {
    Client client(port_);
    client.send(file_request(c.method, file, c.fields, true) + next);
    auto reply = client.read_reply(c.method == "HEAD");
    EXPECT_EQ(reply.status, c.status) << c.method << " " << c.fields;
    if (c.next_answered) {
      EXPECT_EQ(client.read_reply().body, "01") << c.fields;
    } else {
      auto rest = client.drain();
      EXPECT_TRUE(rest.closed) << c.method << " " << c.fields;
      EXPECT_EQ(rest.bytes, 0u) << c.method << " " << c.fields;
    }
  }
}

// The open descriptors of this process, counted through a folder opened in advance, so that
// counting needs no descriptor of its own when none is left.
class DescriptorCount {
 public:
  DescriptorCount() : dir_(opendir("/proc/self/fd")) {}
  ~DescriptorCount() { closedir(dir_); }
  long operator()() {
    rewinddir(dir_);
    long n = 0;
    while (auto* entry = readdir(dir_)) n += entry->d_name[0] != '.';
    return n;
  }

 private:
  DIR* dir_;
};

// Another process that, when told, floods the server with idle connections; they all end
// with it.
class IdleFlood {
 public:
  // Each connection sends `first` (a request begun, never finished), or nothing.
  explicit IdleFlood(unsigned port, std::string first = "") : first_(std::move(first)) {
    int go_pipe[2], ready_pipe[2];
    if (pipe(go_pipe) != 0 || pipe(ready_pipe) != 0) return;
    child_ = fork();
    if (child_ == 0) {
      close(go_pipe[1]);
      close(ready_pipe[0]);
      _exit(run(port, first_, go_pipe[0], ready_pipe[1]));
    }
    close(go_pipe[0]);
    close(ready_pipe[1]);
    go_ = go_pipe[1];
    ready_ = ready_pipe[0];
  }
  ~IdleFlood() {
    if (child_ > 0) end();
  }
  // Returns once `count` more connections are open (or wait in the server's backlog).
  bool open(int count) {
    char ready;
    return child_ > 0 && ::write(go_, &count, sizeof count) == sizeof count && read(ready_, &ready, 1) == 1;
  }
  // Ends the flood; whether it went as planned.
  bool end() {
    close(go_);
    close(ready_);
    int status = 0;
    waitpid(child_, &status, 0);
    child_ = -1;
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
  }

 private:
  static int run(unsigned port, const std::string& first, int go, int ready) {
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<uint16_t>(port));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    for (int count; read(go, &count, sizeof count) == sizeof count;) {
      for (int i = 0; i < count; ++i) {
        int fd = socket(AF_INET, SOCK_STREAM, 0);
        if (fd < 0 || connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) return 2;
        if (send(fd, first.data(), first.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(first.size())) return 4;
      }
      if (::write(ready, "r", 1) != 1) return 3;
    }
    return 0;  // every connection closes with the process
  }

  std::string first_;
  pid_t child_ = -1;
  int go_ = -1, ready_ = -1;
};

TEST_F(FileServerTest, NoMoreConnectionsLingerThanThereArePlaces) {
  start({.max_connections = 2});
  DescriptorCount open_now;
  const long before = open_now();
  // Each is answered and closed by the server, which then waits for the client to go; none does.
  std::vector<std::unique_ptr<Client>> clients;
  for (int i = 0; i < 6; ++i) {
    clients.push_back(std::make_unique<Client>(port_));
    clients.back()->send(file_request("GET", (dir_ / "zra-media-1.mp3").string()));
    EXPECT_EQ(clients.back()->read_reply().body, content_);
  }
  // The clients' six, and the server's side of the two that lingered last.
  EXPECT_TRUE(eventually([&] { return open_now() == before + 6 + 2; })) << open_now() - before;
  EXPECT_EQ(get_file((dir_ / "zra-media-1.mp3").string()).body, content_);
}

// Lowers this process's descriptor limit for as long as it lives.
class LoweredDescriptorLimit {
 public:
  explicit LoweredDescriptorLimit(long limit) {
    ok_ = getrlimit(RLIMIT_NOFILE, &old_) == 0;
    rlimit lowered{static_cast<rlim_t>(limit), old_.rlim_max};
    ok_ = ok_ && setrlimit(RLIMIT_NOFILE, &lowered) == 0;
  }
  ~LoweredDescriptorLimit() {
    if (ok_) setrlimit(RLIMIT_NOFILE, &old_);
  }
  bool ok() const { return ok_; }

 private:
  rlimit old_{};
  bool ok_ = false;
};

TEST_F(FileServerTest, UnderAFloodTheServerLeavesTheRestOfTheProcessItsDescriptors) {
  start({.request_timeout = 600s});  // the flood's connections end only by giving way
  // Another process floods the server with requests begun without the secret.
  IdleFlood flood(port_, "GET /");
  const std::string file = (dir_ / "zra-media-1.mp3").string();
  // One answer first, so that the server holds whatever it keeps for good; its connection stays.
  // The answer to a second request, which opens no file, comes once the first's file is closed.
  Client first(port_);
  first.send(file_request("GET", file, "", true) + file_request("OPTIONS", file, "", true));
  ASSERT_EQ(first.read_reply().body, content_);
  ASSERT_EQ(first.read_reply().status, 204);
  Client newcomer(port_, 0, false);  // its socket made now
  DescriptorCount open_now;
  const long before = open_now();
  // Under this process's usual limit the server holds them all.
  ASSERT_TRUE(flood.open(30));
  ASSERT_TRUE(eventually([&] { return open_now() == before + 30; })) << open_now() - before;

  // The limit lowered while the program runs, as prlimit does, and the flood grows far past it.
  const long limit = before + 40;
  LoweredDescriptorLimit lowered(limit);
  ASSERT_TRUE(lowered.ok());
  ASSERT_TRUE(flood.open(static_cast<int>(limit) * 3));
  // Answered once every connection of the flood that came before it has been taken,
  newcomer.connect();
  newcomer.send(file_request("GET", file));
  EXPECT_EQ(newcomer.read_reply().body, content_);
  // when the server holds no more than a quarter of the process's descriptors.
  EXPECT_LE(open_now() - before, limit / 4) << "of " << limit;
  EXPECT_TRUE(flood.end());
}

TEST_F(FileServerTest, ANewConnectionWaitsWhileTheProcessHasNoDescriptorLeft) {
  const std::string file = (dir_ / "zra-media-1.mp3").string();
  // One answer first, so that the server holds whatever it keeps for good; its connection stays.
  // The answer to a second request, which opens no file, comes once the first's file is closed.
  Client first(port_);
  first.send(file_request("GET", file, "", true) + file_request("OPTIONS", file, "", true));
  ASSERT_EQ(first.read_reply().body, content_);
  ASSERT_EQ(first.read_reply().status, 204);
  Client waiting(port_, 0, false);
  DescriptorCount open_now;
  LoweredDescriptorLimit lowered(open_now() + 16);
  ASSERT_TRUE(lowered.ok());
  // The rest of the program takes every descriptor left.
  std::vector<int> taken;
  for (int fd; (fd = dup(0)) >= 0;) taken.push_back(fd);
  ASSERT_EQ(errno, EMFILE);
  waiting.connect();
  waiting.send(file_request("GET", file));
  std::this_thread::sleep_for(300ms);  // time for the server to find none (it passes either way)
  for (int fd : taken) close(fd);
  // Taken as soon as there are descriptors again.
  EXPECT_EQ(waiting.read_reply().body, content_);
}

}  // namespace
