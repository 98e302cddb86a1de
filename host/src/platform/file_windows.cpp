#include "platform/file.h"

#include <windows.h>
#include <aclapi.h>
#include <sddl.h>

#include <algorithm>
#include <memory>
#include <string_view>
#include <vector>

#include "platform/platform.h"
#include "platform/windows_text.h"

namespace zra::platform {

namespace {

HANDLE handle_of(NativeFile handle) { return reinterpret_cast<HANDLE>(handle); }

// Paths of MAX_PATH (260) characters or more reach the system only in the \\?\ form, which is
// taken as it stands: so the path is made absolute and normalised first, as the system would
// have done. Shorter paths go as they are, so that names like "NUL" keep their usual meaning.
std::wstring system_path(const std::string& path) {
  std::wstring wide = to_wide(path);
  // Folders are limited to 248 (MAX_PATH less room for an 8.3 name); stay clear of both.
  if (wide.size() < 248 || wide.starts_with(LR"(\\?\)") || wide.starts_with(LR"(\\.\)")) return wide;
  const DWORD needed = ::GetFullPathNameW(wide.c_str(), 0, nullptr, nullptr);
  if (needed == 0) return wide;  // the open that follows reports the error
  std::wstring full(needed, L'\0');
  const DWORD length = ::GetFullPathNameW(wide.c_str(), needed, full.data(), nullptr);
  if (length == 0 || length >= needed) return wide;
  full.resize(length);
  if (full.starts_with(LR"(\\?\)") || full.starts_with(LR"(\\.\)")) return full;
  if (full.starts_with(LR"(\\)")) return LR"(\\?\UNC\)" + full.substr(2);  // \\server\share
  return LR"(\\?\)" + full;
}

bool is_separator(char c) { return c == '\\' || c == '/'; }

// "C:" at the start.
bool has_drive(std::string_view path) {
  return path.size() >= 2 && (path[0] | 0x20) >= 'a' && (path[0] | 0x20) <= 'z' && path[1] == ':';
}

// A drive with its root ("C:\"), or two separators: a share ("\\server\share") or the
// "\\?\" and "\\.\" forms. (libstdc++'s std::filesystem knows no shares on Windows.)
bool is_absolute(std::string_view path) {
  if (has_drive(path)) return path.size() >= 3 && is_separator(path[2]);
  return path.size() >= 2 && is_separator(path[0]) && is_separator(path[1]);
}

// The drive ("C:") or share ("\\server\share") of an absolute path: where a path that starts
// with one separator is.
std::string_view volume_of(std::string_view absolute) {
  if (has_drive(absolute)) return absolute.substr(0, 2);
  const auto is_sep = [](char c) { return is_separator(c); };
  auto server_end = std::find_if(absolute.begin() + 2, absolute.end(), is_sep);
  if (server_end == absolute.end()) return absolute;
  auto share_end = std::find_if(server_end + 1, absolute.end(), is_sep);
  return absolute.substr(0, static_cast<std::size_t>(share_end - absolute.begin()));
}

// ReadFile and WriteFile take 32-bit counts.
DWORD clamp_count(std::size_t size) {
  return static_cast<DWORD>(std::min<std::size_t>(size, 1u << 30));
}

std::vector<std::uint8_t> token_information(HANDLE token, TOKEN_INFORMATION_CLASS kind) {
  DWORD size = 0;
  ::GetTokenInformation(token, kind, nullptr, 0, &size);
  std::vector<std::uint8_t> buffer(size);
  if (size == 0 || !::GetTokenInformation(token, kind, buffer.data(), size, &size)) buffer.clear();
  return buffer;
}

// Who runs the program: the user, and the owner the token gives new files (an elevated
// program's files belong to Administrators, not to the user).
class CurrentUser {
 public:
  CurrentUser() {
    HANDLE token = nullptr;
    if (!::OpenProcessToken(::GetCurrentProcess(), TOKEN_QUERY, &token)) return;
    user_ = token_information(token, TokenUser);
    owner_ = token_information(token, TokenOwner);
    ::CloseHandle(token);
  }
  // Null when the system would not tell.
  PSID sid() const { return user_.empty() ? nullptr : reinterpret_cast<const TOKEN_USER*>(user_.data())->User.Sid; }
  PSID default_owner() const {
    return owner_.empty() ? nullptr : reinterpret_cast<const TOKEN_OWNER*>(owner_.data())->Owner;
  }

 private:
  std::vector<std::uint8_t> user_, owner_;
};

const CurrentUser& current_user() {
  static const CurrentUser user;
  return user;
}

// The system's answer to a call that fills a buffer and gives the length it needs when the buffer
// is too small, as GetTempPathW and GetFullPathNameW do.
template <class Call>
std::expected<std::wstring, IoError> filled(Call call) {
  std::wstring text(MAX_PATH + 1, L'\0');
  for (;;) {
    const DWORD length = call(static_cast<DWORD>(text.size()), text.data());
    if (length == 0) return std::unexpected(IoError::last_os_error());
    if (length < text.size()) {
      text.resize(length);
      return text;
    }
    text.resize(length);
  }
}

// A security descriptor that lets the user who runs the program, and no one else, at a file.
class OwnerOnly {
 public:
  OwnerOnly() {
    wchar_t* sid = nullptr;
    if (!current_user().sid() || !::ConvertSidToStringSidW(current_user().sid(), &sid)) return;
    // P: nothing inherited from the folder; FA: full access, for this user alone.
    const std::wstring sddl = L"D:P(A;;FA;;;" + std::wstring(sid) + L")";
    ::LocalFree(sid);
    ::ConvertStringSecurityDescriptorToSecurityDescriptorW(sddl.c_str(), SDDL_REVISION_1,
                                                           &descriptor_, nullptr);
  }
  ~OwnerOnly() { ::LocalFree(descriptor_); }
  OwnerOnly(const OwnerOnly&) = delete;
  OwnerOnly& operator=(const OwnerOnly&) = delete;
  // Null when the descriptor could not be made.
  PSECURITY_DESCRIPTOR descriptor() const { return descriptor_; }

 private:
  PSECURITY_DESCRIPTOR descriptor_ = nullptr;
};

}  // namespace

void File::close() {
  if (handle_ != kNoFile) ::CloseHandle(handle_of(handle_));
  handle_ = kNoFile;
}

std::expected<std::size_t, IoError> File::read_some(std::span<std::uint8_t> buffer) {
  auto wanted = readable(buffer.size());
  if (!wanted) return std::unexpected(wanted.error());
  if (*wanted == 0) return 0;
  DWORD got = 0;
  if (!::ReadFile(handle_of(handle_), buffer.data(), clamp_count(*wanted), &got, nullptr)) {
    // The writing end of a pipe has gone: that is its end.
    if (::GetLastError() == ERROR_BROKEN_PIPE) return 0;
    return std::unexpected(IoError::last_os_error());
  }
  return got;
}

std::expected<void, IoError> File::write_all(std::span<const std::uint8_t> bytes) {
  while (!bytes.empty()) {
    DWORD put = 0;
    if (!::WriteFile(handle_of(handle_), bytes.data(), clamp_count(bytes.size()), &put, nullptr))
      return std::unexpected(IoError::last_os_error());
    if (put == 0) return std::unexpected(IoError::write_zero());
    bytes = bytes.subspan(put);
  }
  return {};
}

std::expected<void, IoError> File::seek(std::uint64_t position) {
  if (position > static_cast<std::uint64_t>(INT64_MAX))
    return std::unexpected(IoError::os(ERROR_NEGATIVE_SEEK));
  LARGE_INTEGER to;
  to.QuadPart = static_cast<LONGLONG>(position);
  if (!::SetFilePointerEx(handle_of(handle_), to, nullptr, FILE_BEGIN))
    return std::unexpected(IoError::last_os_error());
  return {};
}

std::expected<std::uint64_t, IoError> File::position() {
  LARGE_INTEGER at;
  if (!::SetFilePointerEx(handle_of(handle_), LARGE_INTEGER{}, &at, FILE_CURRENT))
    return std::unexpected(IoError::last_os_error());
  return static_cast<std::uint64_t>(at.QuadPart);
}

std::expected<std::uint64_t, IoError> File::remaining() {
  LARGE_INTEGER size;
  if (!::GetFileSizeEx(handle_of(handle_), &size)) return std::unexpected(IoError::last_os_error());
  auto at = position();
  if (!at) return std::unexpected(at.error());
  const std::uint64_t end = std::min(static_cast<std::uint64_t>(size.QuadPart), read_end_);
  return end > *at ? end - *at : 0;
}

std::expected<void, IoError> File::truncate(std::uint64_t size) {
  FILE_END_OF_FILE_INFO end{};
  end.EndOfFile.QuadPart = static_cast<LONGLONG>(size);
  if (!::SetFileInformationByHandle(handle_of(handle_), FileEndOfFileInfo, &end, sizeof end))
    return std::unexpected(IoError::last_os_error());
  return {};
}

std::expected<std::optional<std::size_t>, IoError> File::copy_some_to(File&, std::size_t) {
  return std::nullopt;  // Windows has no copy of a byte range between two open files
}

std::expected<File, IoError> open_for_reading(const std::string& path) {
  // Others may go on reading, writing, renaming or deleting the file meanwhile. A folder fails
  // here (access denied); a pipe or a device opens without waiting and is refused below.
  HANDLE handle = ::CreateFileW(system_path(path).c_str(), GENERIC_READ,
                                FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return std::unexpected(IoError::last_os_error());
  File file(reinterpret_cast<NativeFile>(handle));
  if (::GetFileType(handle) != FILE_TYPE_DISK) return std::unexpected(IoError::not_regular_file());
  LARGE_INTEGER size;
  if (!::GetFileSizeEx(handle, &size)) return std::unexpected(IoError::last_os_error());
  file.read_end_ = static_cast<std::uint64_t>(size.QuadPart);
  return file;
}

std::expected<File, IoError> create_new_private(const std::string& path) {
  static const OwnerOnly owner_only;
  SECURITY_ATTRIBUTES security{sizeof security, owner_only.descriptor(), FALSE};
  // CREATE_NEW fails on anything already there, a link included; no one else opens the file
  // while it is written.
  HANDLE file = ::CreateFileW(system_path(path).c_str(), GENERIC_WRITE | FILE_READ_ATTRIBUTES, 0,
                              owner_only.descriptor() ? &security : nullptr, CREATE_NEW,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return std::unexpected(IoError::last_os_error());
  return File(reinterpret_cast<NativeFile>(file));
}

std::expected<void, IoError> remove_file(const std::string& path) {
  if (!::DeleteFileW(system_path(path).c_str())) return std::unexpected(IoError::last_os_error());
  return {};
}

bool owned_by_current_user(const std::string& path) {
  // The entry itself, a link or a folder included, not what a link points at.
  HANDLE entry = ::CreateFileW(system_path(path).c_str(), READ_CONTROL,
                               FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                               OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_BACKUP_SEMANTICS,
                               nullptr);
  if (entry == INVALID_HANDLE_VALUE) return false;
  std::unique_ptr<void, decltype(&::CloseHandle)> entry_owner(entry, &::CloseHandle);
  PSID owner = nullptr;
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  if (::GetSecurityInfo(entry, SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION, &owner, nullptr, nullptr,
                        nullptr, &descriptor) != ERROR_SUCCESS)
    return false;
  std::unique_ptr<void, decltype(&::LocalFree)> descriptor_owner(descriptor, &::LocalFree);
  const CurrentUser& user = current_user();
  return (user.sid() && ::EqualSid(owner, user.sid())) ||
         (user.default_owner() && ::EqualSid(owner, user.default_owner()));
}

std::expected<std::vector<std::string>, IoError> list_folder(const std::string& path) {
  WIN32_FIND_DATAW entry;
  HANDLE search = ::FindFirstFileExW(system_path(join_path(path, "*")).c_str(), FindExInfoBasic,
                                     &entry, FindExSearchNameMatch, nullptr, FIND_FIRST_EX_LARGE_FETCH);
  if (search == INVALID_HANDLE_VALUE) {
    if (::GetLastError() == ERROR_FILE_NOT_FOUND) return std::vector<std::string>{};
    return std::unexpected(IoError::last_os_error());
  }
  std::unique_ptr<void, decltype(&::FindClose)> owned(search, &::FindClose);
  std::vector<std::string> names;
  do {
    const std::wstring_view name = entry.cFileName;
    if (name != L"." && name != L"..") names.push_back(from_wide(name));
  } while (::FindNextFileW(search, &entry));  // the end, or an entry that cannot be read
  return names;
}

std::expected<std::string, IoError> temp_folder() {
  auto folder = filled([](DWORD size, wchar_t* buffer) { return ::GetTempPathW(size, buffer); });
  if (!folder) return std::unexpected(folder.error());
  // The page's local-file protocol serves absolute paths only; a relative TMP would give one.
  auto absolute = filled([&](DWORD size, wchar_t* buffer) {
    return ::GetFullPathNameW(folder->c_str(), size, buffer, nullptr);
  });
  if (!absolute) return std::unexpected(absolute.error());
  return from_wide(*absolute);
}

std::string join_path(const std::string& folder, const std::string& name) {
  if (folder.empty()) return name;
  if (folder.back() == '\\' || folder.back() == '/') return folder + name;
  return folder + "\\" + name;
}

std::optional<std::string> absolute_path(const std::string& folder, const std::string& path) {
  if (is_absolute(path)) return path;
  if (!is_absolute(folder)) return std::nullopt;
  if (!path.empty() && is_separator(path[0])) return std::string(volume_of(folder)) + path;
  if (has_drive(path)) {
    // "C:x" lies under C:'s own working folder, which is known here only when it is `folder`.
    if (!has_drive(folder) || (folder[0] | 0x20) != (path[0] | 0x20)) return std::nullopt;
    return join_path(folder, path.substr(2));
  }
  return join_path(folder, path);
}

unsigned __int128 nanoseconds_since_1970() {
  FILETIME now;
  ::GetSystemTimePreciseAsFileTime(&now);
  // 100-nanosecond steps since 1601-01-01; 1970 came 11,644,473,600 seconds later.
  constexpr std::uint64_t kSteps1601To1970 = 116'444'736'000'000'000u;
  const std::uint64_t steps = (std::uint64_t{now.dwHighDateTime} << 32) | now.dwLowDateTime;
  if (steps < kSteps1601To1970) return 0;
  return static_cast<unsigned __int128>(steps - kSteps1601To1970) * 100u;
}

}  // namespace zra::platform
