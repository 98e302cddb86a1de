/*
 * Holds the File operations that are the same on every system: moving a handle, filling a buffer,
 * capping reads and reading a whole file into bounded pieces. The per-system read_some and
 * copy_some_to both ask readable first. readable caps them at read_end_, which open_for_reading
 * sets to the size the file had when opened.
 */
#include "platform/file.h"

#include <algorithm>
#include <new>

namespace zra::platform {

File& File::operator=(File&& other) noexcept {
  if (this != &other) {
    // Closes this object's own handle before taking the other's, so nothing leaks. The other is
    // left holding kNoFile, so its destructor closes nothing.
    close();
    handle_ = other.handle_;
    read_end_ = other.read_end_;
    other.handle_ = kNoFile;
  }
  return *this;
}

std::expected<void, IoError> File::read_exact(std::span<std::uint8_t> buffer) {
  while (!buffer.empty()) {
    auto got = read_some(buffer);
    if (!got) return std::unexpected(got.error());
    if (*got == 0) return std::unexpected(IoError::unexpected_eof());
    buffer = buffer.subspan(*got);
  }
  return {};
}

std::expected<std::size_t, IoError> File::readable(std::size_t wanted) {
  // A File not set up by open_for_reading keeps UINT64_MAX and has no cap.
  if (read_end_ == UINT64_MAX) return wanted;
  auto at = position();
  if (!at) return std::unexpected(at.error());
  if (*at >= read_end_) return 0;
  // E.g. read_end_ 100, position 90 and wanted 4096 give 10.
  return static_cast<std::size_t>(std::min<std::uint64_t>(wanted, read_end_ - *at));
}

std::expected<std::vector<std::vector<std::uint8_t>>, IoError> read_whole_file(const std::string& path,
                                                                              std::size_t piece_size) {
  auto file = open_for_reading(path);
  if (!file) return std::unexpected(file.error());
  auto left = file->remaining();
  if (!left) return std::unexpected(left.error());
  std::vector<std::vector<std::uint8_t>> pieces;
  try {
    while (*left > 0) {
      std::vector<std::uint8_t> piece(static_cast<std::size_t>(std::min<std::uint64_t>(*left, piece_size)));
      std::size_t filled = 0;
      while (filled < piece.size()) {
        auto got = file->read_some(std::span(piece).subspan(filled));
        if (!got) return std::unexpected(got.error());
        if (*got == 0) break;
        filled += *got;
      }
      // A file that shrank meanwhile gives what it still holds.
      if (filled == 0) break;
      piece.resize(filled);
      *left -= filled;
      pieces.push_back(std::move(piece));
    }
  } catch (const std::bad_alloc&) {
    return std::unexpected(IoError::out_of_memory());
  }
  return pieces;
}

}  // namespace zra::platform
