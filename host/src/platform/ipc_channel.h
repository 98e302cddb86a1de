// A byte stream to another program on this machine: a Unix stream socket, or on Windows a named
// pipe. Every wait ends at a deadline, so a peer that stops answering never holds the caller
// for long.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <vector>

#include "io_error.h"

namespace zra::platform {

using Deadline = std::chrono::steady_clock::time_point;

class IpcChannel {
 public:
  // Connects to the endpoint at `place` (a socket path, or a pipe name on Windows).
  static std::expected<IpcChannel, IoError> connect(const std::string& place, Deadline deadline);

  IpcChannel(IpcChannel&& other) noexcept : handle_(other.handle_) { other.handle_ = kNone; }
  IpcChannel& operator=(IpcChannel&& other) noexcept {
    if (this != &other) {
      close();
      handle_ = other.handle_;
      other.handle_ = kNone;
    }
    return *this;
  }
  IpcChannel(const IpcChannel&) = delete;
  IpcChannel& operator=(const IpcChannel&) = delete;
  ~IpcChannel() { close(); }

  // Writes every byte, or fails. A peer that has gone is an error, never a signal.
  std::expected<void, IoError> write_all(std::span<const std::uint8_t> bytes, Deadline deadline);
  // Reads up to `buffer.size()` bytes; 0 when the peer has closed its end. Reaching the
  // deadline first fails with the system's timed-out error.
  std::expected<std::size_t, IoError> read_some(std::span<std::uint8_t> buffer, Deadline deadline);

 private:
  // A file descriptor, or a HANDLE on Windows, where -1 is INVALID_HANDLE_VALUE.
  static constexpr std::intptr_t kNone = -1;
  explicit IpcChannel(std::intptr_t handle) : handle_(handle) {}
  void close();

  std::intptr_t handle_ = kNone;
};

// The places where the Discord desktop program may listen, in the order to try them.
std::vector<std::string> discord_ipc_places();

}  // namespace zra::platform
