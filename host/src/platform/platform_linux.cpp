/*
 * Linux side of the platform calls, built on errno, glib's UTF-8 routines, getenv and pthreads.
 * run_on_thread hands a ThreadStart on its own stack to thread_main, which names the thread and
 * runs the job, and joins before returning.
 */
#include "platform/platform.h"

#include <pthread.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include <glib.h>

namespace zra::platform {

int last_os_error() { return errno; }

int out_of_memory_error() { return ENOMEM; }

std::string os_error_message(int code) {
  char buffer[256];
  // The GNU strerror_r returns the message, which may or may not be in `buffer`.
  return strerror_r(code, buffer, sizeof buffer);
}

std::vector<std::string> program_arguments(int argc, char** argv) {
  // With an empty argv, argv + 1 would pass argv + argc, so no range is formed.
  if (argc < 1) return {};
  return std::vector<std::string>(argv + 1, argv + argc);
}

bool is_unicode_text(std::string_view native_argument) {
  return g_utf8_validate(native_argument.data(), static_cast<gssize>(native_argument.size()),
                         nullptr);
}

std::string to_lower(std::string_view utf8) {
  gchar* lowered = g_utf8_strdown(utf8.data(), static_cast<gssize>(utf8.size()));
  std::string result(lowered);
  g_free(lowered);
  return result;
}

EnvironmentValue environment_variable(const char* name) {
  const char* value = std::getenv(name);
  if (!value) return {};
  // Bytes that fail the UTF-8 check are reported without their text.
  if (!is_unicode_text(value)) return {EnvironmentValue::Kind::NotUnicode, {}};
  return {EnvironmentValue::Kind::Text, value};
}

std::int64_t process_id() { return ::getpid(); }

namespace {

struct ThreadStart {
  const char* name;
  std::function<void()> job;
};

void* thread_main(void* raw) {
  auto* start = static_cast<ThreadStart*>(raw);
  // Linux limits thread names to 15 bytes.
  char name[16] = {};
  // Names past 15 bytes are cut; the zeroed last byte keeps the copy terminated.
  std::strncpy(name, start->name, sizeof name - 1);
  pthread_setname_np(pthread_self(), name);
  start->job();
  return nullptr;
}

}  // namespace

std::optional<std::string> run_on_thread(const char* name, std::size_t stack_bytes,
                                         std::function<void()> job) {
  // Passed by address to the new thread; the join below keeps it alive until the thread ends.
  ThreadStart start{name, std::move(job)};
  pthread_attr_t attributes;
  pthread_attr_init(&attributes);
  int error = pthread_attr_setstacksize(&attributes, stack_bytes);
  pthread_t thread;
  if (error == 0) error = pthread_create(&thread, &attributes, thread_main, &start);
  pthread_attr_destroy(&attributes);
  // pthread calls return their error instead of setting errno, so the code comes from `error`.
  if (error != 0) return os_error_message(error) + " (os error " + std::to_string(error) + ")";
  pthread_join(thread, nullptr);
  return std::nullopt;
}

}  // namespace zra::platform
