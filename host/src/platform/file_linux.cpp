/*
 * Implements File and the path, folder and clock helpers on Linux with POSIX calls. Calls that a
 * signal may interrupt are retried on EINTR, and other failures become an IoError built from
 * errno. read_some and copy_some_to first ask readable, so reading stops at the size the file had
 * at open; open_for_reading records that size.
 */
#include "platform/file.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <memory>

namespace zra::platform {

namespace {

int fd_of(NativeFile handle) { return static_cast<int>(handle); }

}  // namespace

void File::close() {
  // handle_ is reset, so a second close, or the destructor after one, does nothing.
  if (handle_ != kNoFile) ::close(fd_of(handle_));
  handle_ = kNoFile;
}

std::expected<std::size_t, IoError> File::read_some(std::span<std::uint8_t> buffer) {
  auto wanted = readable(buffer.size());
  if (!wanted) return std::unexpected(wanted.error());
  // At or past the read cap this reports end of file without calling read.
  if (*wanted == 0) return 0;
  for (;;) {
    ssize_t got = ::read(fd_of(handle_), buffer.data(), *wanted);
    if (got >= 0) return static_cast<std::size_t>(got);
    // A signal that came before any byte arrived leads to a retry; any other error goes back with
    // errno.
    if (errno != EINTR) return std::unexpected(IoError::last_os_error());
  }
}

std::expected<void, IoError> File::write_all(std::span<const std::uint8_t> bytes) {
  while (!bytes.empty()) {
    ssize_t put = ::write(fd_of(handle_), bytes.data(), bytes.size());
    if (put < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(IoError::last_os_error());
    }
    // A write that moves zero bytes without an error would loop forever, so it fails instead.
    if (put == 0) return std::unexpected(IoError::write_zero());
    bytes = bytes.subspan(static_cast<std::size_t>(put));
  }
  return {};
}

std::expected<void, IoError> File::seek(std::uint64_t position) {
  // off_t is signed, so a position above INT64_MAX would turn negative; such a position is refused
  // as EINVAL.
  if (position > static_cast<std::uint64_t>(INT64_MAX)) return std::unexpected(IoError::os(EINVAL));
  if (::lseek(fd_of(handle_), static_cast<off_t>(position), SEEK_SET) < 0)
    return std::unexpected(IoError::last_os_error());
  return {};
}

std::expected<std::uint64_t, IoError> File::position() {
  off_t at = ::lseek(fd_of(handle_), 0, SEEK_CUR);
  if (at < 0) return std::unexpected(IoError::last_os_error());
  return static_cast<std::uint64_t>(at);
}

std::expected<std::uint64_t, IoError> File::remaining() {
  struct stat info;
  if (::fstat(fd_of(handle_), &info) != 0) return std::unexpected(IoError::last_os_error());
  auto at = position();
  if (!at) return std::unexpected(at.error());
  // The smaller of the current size and the size at open: a file that grew counts only its opening
  // size, and one that shrank counts its current size.
  const std::uint64_t end = std::min(static_cast<std::uint64_t>(info.st_size), read_end_);
  // E.g. an end of 50 and a position of 80 after a shrink give 0 instead of a wrapped unsigned
  // value.
  return end > *at ? end - *at : 0;
}

std::expected<void, IoError> File::truncate(std::uint64_t size) {
  if (::ftruncate(fd_of(handle_), static_cast<off_t>(size)) != 0) return std::unexpected(IoError::last_os_error());
  return {};
}

std::expected<std::optional<std::size_t>, IoError> File::copy_some_to(File& to, std::size_t length) {
  auto wanted = readable(length);
  if (!wanted) return std::unexpected(wanted.error());
  // With nothing left before the cap, this gives 0 (end of file) rather than nothing (cannot
  // copy).
  if (*wanted == 0) return std::size_t{0};
  for (;;) {
    // Null offsets make the copy use and move both descriptors' own positions.
    ssize_t copied = ::copy_file_range(fd_of(handle_), nullptr, fd_of(to.handle_), nullptr, *wanted, 0);
    if (copied >= 0) return static_cast<std::size_t>(copied);
    switch (errno) {
      case EINTR: continue;
      // No copy between these files here (older kernels, other file systems, special files).
      case EXDEV: case EINVAL: case ENOSYS: case EOPNOTSUPP: case EBADF: case EPERM: case ETXTBSY:
        return std::nullopt;
      default: return std::unexpected(IoError::last_os_error());
    }
  }
}

std::expected<File, IoError> open_for_reading(const std::string& path) {
  int fd;
  // Without O_NONBLOCK, opening a FIFO would wait for a writer; O_NOCTTY keeps a terminal from
  // becoming ours.
  do fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  while (fd < 0 && errno == EINTR);
  if (fd < 0) return std::unexpected(IoError::last_os_error());
  // Wrapped at once, so every early return below closes the descriptor.
  File file(fd);
  struct stat info;
  if (::fstat(fd, &info) != 0) return std::unexpected(IoError::last_os_error());
  // A folder fails with the system's own is-a-directory error; other non-regular files fail with
  // not_regular_file.
  if (S_ISDIR(info.st_mode)) return std::unexpected(IoError::os(EISDIR));
  if (!S_ISREG(info.st_mode)) return std::unexpected(IoError::not_regular_file());
  // A regular file's reads never wait anyway; the flag goes so that it changes nothing else.
  const int flags = ::fcntl(fd, F_GETFL);
  if (flags < 0 || ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0)
    return std::unexpected(IoError::last_os_error());
  // The cap that readable enforces; bytes appended after this point are not read through this
  // File.
  file.read_end_ = static_cast<std::uint64_t>(info.st_size);
  return file;
}

std::expected<File, IoError> create_new_private(const std::string& path) {
  for (;;) {
    // O_EXCL with O_NOFOLLOW fails on any existing entry, a link included. Mode 0600 allows
    // reading and writing by the owner alone, and the umask can only take bits away.
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd >= 0) return File(fd);
    if (errno != EINTR) return std::unexpected(IoError::last_os_error());
  }
}

std::expected<void, IoError> remove_file(const std::string& path) {
  if (::unlink(path.c_str()) != 0) return std::unexpected(IoError::last_os_error());
  return {};
}

bool owned_by_current_user(const std::string& path) {
  struct stat info;
  // lstat judges a link by itself; a failed lstat counts as not owned.
  return ::lstat(path.c_str(), &info) == 0 && info.st_uid == ::geteuid();
}

std::expected<std::vector<std::string>, IoError> list_folder(const std::string& path) {
  std::unique_ptr<DIR, int (*)(DIR*)> folder(::opendir(path.c_str()), ::closedir);
  if (!folder) return std::unexpected(IoError::last_os_error());
  std::vector<std::string> names;
  for (;;) {
    errno = 0;
    dirent* entry = ::readdir(folder.get());
    if (entry == nullptr) break;  // the end, or an entry that cannot be read: stop either way
    std::string name = entry->d_name;
    if (name != "." && name != "..") names.push_back(std::move(name));
  }
  return names;
}

std::expected<std::string, IoError> temp_folder() {
  const char* value = std::getenv("TMPDIR");
  if (value == nullptr || *value == '\0') return std::string("/tmp");
  if (*value == '/') return std::string(value);
  // The page's local-file protocol serves absolute paths only.
  std::error_code error;
  auto absolute = std::filesystem::absolute(value, error);
  // When the path cannot be made absolute, /tmp is given rather than a relative path.
  return error ? std::string("/tmp") : absolute.string();
}

std::string join_path(const std::string& folder, const std::string& name) {
  if (folder.empty()) return name;
  // A trailing slash is not doubled: "/tmp/" and "a" give "/tmp/a".
  if (folder.back() == '/') return folder + name;
  return folder + "/" + name;
}

std::optional<std::string> absolute_path(const std::string& folder, const std::string& path) {
  if (path.starts_with('/')) return path;
  if (!folder.starts_with('/')) return std::nullopt;
  // E.g. folder "/home/u" and path "../x" give "/home/u/../x", leaving ".." for the system to
  // follow.
  return join_path(folder, path);
}

unsigned __int128 nanoseconds_since_1970() {
  timespec now{};
  ::clock_gettime(CLOCK_REALTIME, &now);
  // Times before 1970 give 0 rather than a negative count cast to unsigned.
  if (now.tv_sec < 0) return 0;
  // Seconds are widened before the multiply so the product cannot wrap; e.g. 2 s and 5 ns give
  // 2000000005.
  return static_cast<unsigned __int128>(now.tv_sec) * 1'000'000'000u +
         static_cast<unsigned __int128>(now.tv_nsec);
}

}  // namespace zra::platform
