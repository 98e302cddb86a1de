// The few calls that differ between operating systems. Everything else in the host is portable.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zra::platform {

// The error code of the last failed system call on this thread.
int last_os_error();
// The code the system gives for memory that cannot be had.
int out_of_memory_error();
// The system's own message for an error code, without a trailing line break.
std::string os_error_message(int code);

// The process's command-line arguments after the program's own path, as the system hands them
// over: bytes on Linux, UTF-16 as WTF-8 on Windows (see wtf8.h).
std::vector<std::string> program_arguments(int argc, char** argv);
// Whether an argument of program_arguments, or one forwarded by a second launch, is valid
// Unicode text.
bool is_unicode_text(std::string_view native_argument);
// The full Unicode lower-case form of UTF-8 text.
std::string to_lower(std::string_view utf8);

// An environment variable as the host reads it.
struct EnvironmentValue {
  enum class Kind { Unset, NotUnicode, Text };
  Kind kind = Kind::Unset;
  std::string text;  // UTF-8; only for Kind::Text
};
EnvironmentValue environment_variable(const char* name);

// This process's id, as the system counts it.
std::int64_t process_id();

// Runs `job` on a new thread with the given name and stack size and waits for it to end.
// Returns the system's reason when the thread cannot be created.
std::optional<std::string> run_on_thread(const char* name, std::size_t stack_bytes,
                                         std::function<void()> job);

}  // namespace zra::platform
