#include "platform/ipc_channel.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace zra::platform {
namespace {

// Waits until `fd` is ready for `events` or the deadline passes.
std::expected<void, IoError> wait_for(int fd, short events, Deadline deadline) {
  for (;;) {
    auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return std::unexpected(IoError::os(ETIMEDOUT));
    pollfd entry{fd, events, 0};
    int ready = ::poll(&entry, 1, static_cast<int>(std::min<long long>(left.count(), 60'000)));
    if (ready > 0) return {};
    if (ready < 0 && errno != EINTR) return std::unexpected(IoError::last_os_error());
  }
}

}  // namespace

std::expected<IpcChannel, IoError> IpcChannel::connect(const std::string& place, Deadline) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  if (place.size() >= sizeof address.sun_path) return std::unexpected(IoError::os(ENAMETOOLONG));
  std::memcpy(address.sun_path, place.data(), place.size());

  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) return std::unexpected(IoError::last_os_error());
  IpcChannel channel(fd);
  // A local socket connects at once or not at all: a listener with a full queue answers EAGAIN,
  // which counts as not reachable rather than as something to wait for.
  int result;
  do {
    result = ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address);
  } while (result < 0 && errno == EINTR);
  if (result < 0) return std::unexpected(IoError::last_os_error());
  return channel;
}

void IpcChannel::close() {
  if (handle_ != kNone) ::close(static_cast<int>(handle_));
  handle_ = kNone;
}

std::expected<void, IoError> IpcChannel::write_all(std::span<const std::uint8_t> bytes,
                                                   Deadline deadline) {
  const int fd = static_cast<int>(handle_);
  while (!bytes.empty()) {
    ssize_t put = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (put < 0) {
      if (errno == EINTR) continue;
      if (errno != EAGAIN && errno != EWOULDBLOCK) return std::unexpected(IoError::last_os_error());
      if (auto ready = wait_for(fd, POLLOUT, deadline); !ready) return std::unexpected(ready.error());
      continue;
    }
    if (put == 0) return std::unexpected(IoError::write_zero());
    bytes = bytes.subspan(static_cast<std::size_t>(put));
  }
  return {};
}

std::expected<std::size_t, IoError> IpcChannel::read_some(std::span<std::uint8_t> buffer,
                                                          Deadline deadline) {
  const int fd = static_cast<int>(handle_);
  for (;;) {
    ssize_t got = ::recv(fd, buffer.data(), buffer.size(), 0);
    if (got >= 0) return static_cast<std::size_t>(got);
    if (errno == EINTR) continue;
    if (errno != EAGAIN && errno != EWOULDBLOCK) return std::unexpected(IoError::last_os_error());
    if (auto ready = wait_for(fd, POLLIN, deadline); !ready) return std::unexpected(ready.error());
  }
}

std::vector<std::string> discord_ipc_places() {
  std::string base = "/tmp";
  for (const char* name : {"XDG_RUNTIME_DIR", "TMPDIR", "TMP", "TEMP"}) {
    // An empty value names no folder; taken literally it would point at the root.
    const char* value = std::getenv(name);
    if (value && *value) {
      base = value;
      break;
    }
  }
  if (base.size() > 1 && base.ends_with('/')) base.pop_back();
  // Discord's own folder first, then where its Flatpak and Snap packages put the socket.
  std::vector<std::string> places;
  for (const char* folder : {"", "/app/com.discordapp.Discord", "/.flatpak/com.discordapp.Discord/xdg-run",
                             "/snap.discord", "/snap.discord-canary"}) {
    for (int i = 0; i < 10; ++i)
      places.push_back(base + folder + "/discord-ipc-" + std::to_string(i));
  }
  return places;
}

}  // namespace zra::platform
