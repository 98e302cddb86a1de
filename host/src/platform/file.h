// Files, folders and the clock, as the host needs them. Paths are UTF-8 text (WTF-8 on Windows,
// see wtf8.h), relative or absolute; on Windows they may be longer than the old limit of 260
// characters.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "io_error.h"

namespace zra::platform {

// The system's handle of an open file: a descriptor on Linux, a HANDLE on Windows; -1 is no file
// on both.
using NativeFile = std::intptr_t;
inline constexpr NativeFile kNoFile = -1;

// An open file, closed when the object goes away.
class File {
 public:
  File() = default;
  explicit File(NativeFile handle) : handle_(handle) {}
  File(File&& other) noexcept : handle_(other.handle_), read_end_(other.read_end_) { other.handle_ = kNoFile; }
  File& operator=(File&& other) noexcept;
  File(const File&) = delete;
  File& operator=(const File&) = delete;
  ~File() { close(); }

  // Reads up to `buffer.size()` bytes; 0 only at the end of the file (or of what may be read).
  std::expected<std::size_t, IoError> read_some(std::span<std::uint8_t> buffer);
  // Fills the whole buffer, or fails with "failed to fill whole buffer" at the end of the file.
  std::expected<void, IoError> read_exact(std::span<std::uint8_t> buffer);
  // Writes every byte, or fails.
  std::expected<void, IoError> write_all(std::span<const std::uint8_t> bytes);
  // Moves to an absolute position.
  std::expected<void, IoError> seek(std::uint64_t position);
  std::expected<std::uint64_t, IoError> position();
  // The bytes left between the position and the end of what may be read; a file that shrank
  // since it was opened has fewer.
  std::expected<std::uint64_t, IoError> remaining();
  std::expected<void, IoError> truncate(std::uint64_t size);
  // Copies up to `length` bytes from this file's position to `to`'s inside the kernel, moving
  // both positions. Gives the bytes copied, 0 at the end of this file, or nothing when the
  // system cannot copy between these two files (then nothing was copied).
  std::expected<std::optional<std::size_t>, IoError> copy_some_to(File& to, std::size_t length);
  void close();

 private:
  friend std::expected<File, IoError> open_for_reading(const std::string& path);
  // How many of `wanted` bytes may still be read from the position.
  std::expected<std::size_t, IoError> readable(std::size_t wanted);

  NativeFile handle_ = kNoFile;
  std::uint64_t read_end_ = UINT64_MAX;
};

// Opens a regular file for reading. Opening never blocks, whatever is at `path`; anything but a
// regular file is refused (a folder with the system's "is a directory"). Reads end at the size
// the file had when it was opened, so one that another program keeps appending to still ends.
std::expected<File, IoError> open_for_reading(const std::string& path);
// Makes a new file readable and writable by the user alone. Fails if anything, a symbolic link
// included, already stands at `path`: the temporary folder is shared with every other user.
std::expected<File, IoError> create_new_private(const std::string& path);
std::expected<void, IoError> remove_file(const std::string& path);
// Whether the entry at `path` belongs to the user running the program. A link is judged by
// itself, never by what it points at.
bool owned_by_current_user(const std::string& path);
// The names of a folder's entries, without "." and "..". Names are as the system gives them.
std::expected<std::vector<std::string>, IoError> list_folder(const std::string& path);
// The user's temporary folder, as an absolute path. Linux: $TMPDIR when set and not empty
// (taken from the working folder when relative), else /tmp. Windows: what GetTempPathW gives
// (TMP, TEMP, the user's profile folder, the Windows folder), ending in a separator; it may fail
// for a folder longer than 260 characters.
std::expected<std::string, IoError> temp_folder();
// Joins a folder and a name with one separator of the system's.
std::string join_path(const std::string& folder, const std::string& name);
// `path` made absolute against `folder` by the system's rules, without looking at the disk: an
// absolute path stays as it is, a relative one goes under the folder (on Windows `\x` goes to
// the root of the folder's drive or share, and `C:x` under the folder only when that is on C:).
// Nothing when that gives no absolute path: a relative path against an empty or relative folder,
// or `C:x` against a folder on another drive. ".." is kept, for the system to follow.
std::optional<std::string> absolute_path(const std::string& folder, const std::string& path);
// The system clock as whole nanoseconds since 1970-01-01 00:00:00 UTC, 0 before that.
unsigned __int128 nanoseconds_since_1970();

// The whole of a regular file, as large as it was when opened, in pieces of at most
// `piece_size` bytes; memory is taken piece by piece as the bytes arrive.
std::expected<std::vector<std::vector<std::uint8_t>>, IoError> read_whole_file(const std::string& path,
                                                                              std::size_t piece_size);

}  // namespace zra::platform
