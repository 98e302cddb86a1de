#include "platform/platform.h"

#include <windows.h>
#include <shellapi.h>

#include <memory>

#include "platform/windows_text.h"

namespace zra::platform {

int last_os_error() { return static_cast<int>(::GetLastError()); }

int out_of_memory_error() { return ERROR_NOT_ENOUGH_MEMORY; }

std::string os_error_message(int code) {
  wchar_t* text = nullptr;
  const DWORD length = ::FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
      nullptr, static_cast<DWORD>(code), 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
  if (length == 0) return "Unknown error " + std::to_string(code);
  std::unique_ptr<wchar_t, decltype(&::LocalFree)> owned(text, &::LocalFree);
  std::wstring_view message(text, length);
  // The system ends its messages with a line break.
  while (!message.empty() && (message.back() == L'\n' || message.back() == L'\r' || message.back() == L' '))
    message.remove_suffix(1);
  return from_wide(message);
}

std::vector<std::string> program_arguments(int, char**) {
  // The narrow argv is in the ANSI code page, which loses whatever it cannot show; the wide
  // command line is what the user gave.
  int count = 0;
  std::unique_ptr<wchar_t*, decltype(&::LocalFree)> wide(
      ::CommandLineToArgvW(::GetCommandLineW(), &count), &::LocalFree);
  std::vector<std::string> arguments;
  for (int i = 1; wide && i < count; ++i) arguments.push_back(from_wide(wide.get()[i]));
  return arguments;
}

bool is_unicode_text(std::string_view argument) {
  if (argument.empty()) return true;
  return ::MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, argument.data(),
                               static_cast<int>(argument.size()), nullptr, 0) != 0;
}

std::string to_lower(std::string_view utf8) {
  const std::wstring wide = to_wide(utf8);
  if (wide.empty()) return {};
  const int size = static_cast<int>(wide.size());
  // Lower-casing may change the length, so ask for it first.
  const int needed = ::LCMapStringEx(LOCALE_NAME_INVARIANT, LCMAP_LOWERCASE, wide.data(), size,
                                     nullptr, 0, nullptr, nullptr, 0);
  std::wstring lowered(static_cast<std::size_t>(needed), L'\0');
  ::LCMapStringEx(LOCALE_NAME_INVARIANT, LCMAP_LOWERCASE, wide.data(), size, lowered.data(),
                  needed, nullptr, nullptr, 0);
  return from_wide(lowered);
}

EnvironmentValue environment_variable(const char* name) {
  const std::wstring key = to_wide(name);
  std::wstring value(256, L'\0');
  for (;;) {
    ::SetLastError(ERROR_SUCCESS);
    const DWORD length = ::GetEnvironmentVariableW(key.c_str(), value.data(), static_cast<DWORD>(value.size()));
    if (length == 0 && ::GetLastError() == ERROR_ENVVAR_NOT_FOUND) return {};
    if (length < value.size()) {
      value.resize(length);
      break;
    }
    value.resize(length);  // too small: length is the size needed
  }
  std::string text = from_wide(value);
  // A lone surrogate comes out of from_wide as bytes that are not UTF-8.
  if (!is_unicode_text(text)) return {EnvironmentValue::Kind::NotUnicode, {}};
  return {EnvironmentValue::Kind::Text, std::move(text)};
}

std::int64_t process_id() { return ::GetCurrentProcessId(); }

namespace {

struct ThreadStart {
  const char* name;
  std::function<void()> job;
};

// Windows 10 1607 and later name threads; MinGW's headers do not declare it yet.
void name_this_thread(const char* name) {
  using SetThreadDescription = HRESULT(WINAPI*)(HANDLE, const wchar_t*);
  auto set = reinterpret_cast<SetThreadDescription>(reinterpret_cast<void*>(
      ::GetProcAddress(::GetModuleHandleW(L"kernel32.dll"), "SetThreadDescription")));
  if (set != nullptr) set(::GetCurrentThread(), to_wide(name).c_str());
}

DWORD WINAPI thread_main(void* raw) {
  auto* start = static_cast<ThreadStart*>(raw);
  name_this_thread(start->name);
  start->job();
  return 0;
}

}  // namespace

std::optional<std::string> run_on_thread(const char* name, std::size_t stack_bytes,
                                         std::function<void()> job) {
  ThreadStart start{name, std::move(job)};
  // Without the flag the size would be what is committed at once, not the stack's reserve.
  HANDLE thread = ::CreateThread(nullptr, stack_bytes, thread_main, &start,
                                 STACK_SIZE_PARAM_IS_A_RESERVATION, nullptr);
  if (thread == nullptr) {
    const int error = last_os_error();
    return os_error_message(error) + " (os error " + std::to_string(error) + ")";
  }
  ::WaitForSingleObject(thread, INFINITE);
  ::CloseHandle(thread);
  return std::nullopt;
}

}  // namespace zra::platform
