#include "platform/ipc_channel.h"

#include <windows.h>

#include <algorithm>

#include "platform/windows_text.h"

namespace zra::platform {
namespace {

HANDLE as_handle(std::intptr_t handle) { return reinterpret_cast<HANDLE>(handle); }

DWORD milliseconds_left(Deadline deadline) {
  auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
  return left.count() <= 0 ? 0 : static_cast<DWORD>(std::min<long long>(left.count(), 60'000));
}

// Whether `event` was signalled before the deadline. The system's wait may end a tick early, so
// a timed-out error always means the deadline has passed.
bool wait_until(HANDLE event, Deadline deadline) {
  for (;;) {
    if (WaitForSingleObject(event, milliseconds_left(deadline)) == WAIT_OBJECT_0) return true;
    if (milliseconds_left(deadline) == 0) return false;
  }
}

// Runs one overlapped read or write to its end or to the deadline, giving the bytes moved or
// the system's error code. One still pending at the deadline is cancelled, and its buffer is not
// touched once this returns.
template <class Start>
std::expected<DWORD, DWORD> overlapped_io(HANDLE pipe, Deadline deadline, Start start) {
  OVERLAPPED pending{};
  pending.hEvent = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  if (!pending.hEvent) return std::unexpected(GetLastError());
  DWORD done = 0;
  DWORD error = ERROR_SUCCESS;
  if (!start(&pending) && GetLastError() != ERROR_IO_PENDING) {
    error = GetLastError();
  } else if (!wait_until(pending.hEvent, deadline)) {
    CancelIoEx(pipe, &pending);
    GetOverlappedResult(pipe, &pending, &done, TRUE);
    error = ERROR_TIMEOUT;
  } else if (!GetOverlappedResult(pipe, &pending, &done, FALSE)) {
    error = GetLastError();
  }
  CloseHandle(pending.hEvent);
  if (error != ERROR_SUCCESS) return std::unexpected(error);
  return done;
}

IoError os_error(DWORD code) { return IoError::os(static_cast<int>(code)); }

}  // namespace

std::expected<IpcChannel, IoError> IpcChannel::connect(const std::string& place, Deadline deadline) {
  const std::wstring name = to_wide(place);
  for (;;) {
    HANDLE pipe = CreateFileW(name.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                              FILE_FLAG_OVERLAPPED, nullptr);
    if (pipe != INVALID_HANDLE_VALUE) return IpcChannel(reinterpret_cast<std::intptr_t>(pipe));
    DWORD error = GetLastError();
    // Every instance of the pipe is taken: wait for one to come free, within the deadline.
    if (error != ERROR_PIPE_BUSY) return std::unexpected(os_error(error));
    DWORD wait = milliseconds_left(deadline);
    if (wait == 0) return std::unexpected(os_error(ERROR_TIMEOUT));
    if (!WaitNamedPipeW(name.c_str(), wait)) return std::unexpected(os_error(GetLastError()));
  }
}

void IpcChannel::close() {
  if (handle_ != kNone) CloseHandle(as_handle(handle_));
  handle_ = kNone;
}

std::expected<void, IoError> IpcChannel::write_all(std::span<const std::uint8_t> bytes,
                                                   Deadline deadline) {
  HANDLE pipe = as_handle(handle_);
  while (!bytes.empty()) {
    DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(bytes.size(), 1u << 30));
    auto put = overlapped_io(pipe, deadline, [&](OVERLAPPED* pending) {
      return WriteFile(pipe, bytes.data(), chunk, nullptr, pending);
    });
    if (!put) return std::unexpected(os_error(put.error()));
    if (*put == 0) return std::unexpected(IoError::write_zero());
    bytes = bytes.subspan(*put);
  }
  return {};
}

std::expected<std::size_t, IoError> IpcChannel::read_some(std::span<std::uint8_t> buffer,
                                                          Deadline deadline) {
  HANDLE pipe = as_handle(handle_);
  DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(buffer.size(), 1u << 30));
  auto got = overlapped_io(pipe, deadline, [&](OVERLAPPED* pending) {
    return ReadFile(pipe, buffer.data(), chunk, nullptr, pending);
  });
  // The other end closing its handle is the end of the stream, as on a socket.
  if (!got && got.error() == ERROR_BROKEN_PIPE) return 0;
  if (!got) return std::unexpected(os_error(got.error()));
  return *got;
}

std::vector<std::string> discord_ipc_places() {
  std::vector<std::string> places;
  for (int i = 0; i < 10; ++i) places.push_back(R"(\\?\pipe\discord-ipc-)" + std::to_string(i));
  return places;
}

}  // namespace zra::platform
