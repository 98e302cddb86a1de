#include "startup.h"

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <memory>
#include <optional>

#include "app_config.h"
#include "app_state.h"
#include "dispatch.h"
#include "launch_file.h"
#include "platform/platform.h"
#include "second_launch.h"

namespace zra {
namespace {

// The context is built on a thread of its own with a stack of a known size, so that start-up
// needs the same room on every system, whatever stack the main thread was given (the ulimit on
// Linux, 1 MiB on Windows).
constexpr std::size_t kContextStackBytes = 8 * 1024 * 1024;

[[noreturn]] void fail(const char* what, const std::string& reason) {
  std::fprintf(stderr, "%s: %s\n", what, reason.c_str());
  std::exit(101);
}

}  // namespace

void run(int argc, char** argv) {
  auto launch_file = scan_launch_file(argc, argv);

  auto builder = shell::Builder::with_defaults();
  builder.single_instance(on_second_launch);
  builder.manage(std::make_shared<AppState>(std::move(launch_file)));
  builder.invoke_handler(dispatch_command);

  std::optional<shell::Context> context;
  auto thread_error = platform::run_on_thread("build-context", kContextStackBytes, [&] {
    try {
      context = build_context(shell::embedded_assets());
    } catch (const std::exception& error) {
      std::fprintf(stderr, "the generated application context failed during its creation: %s\n",
                   error.what());
      std::fflush(stderr);
      std::_Exit(101);
    }
  });
  if (thread_error) fail("unable to create thread with 8MiB stack", *thread_error);

  if (auto ran = builder.run(std::move(*context), argc, argv); !ran) {
    fail("error while running the application", ran.error());
  }
}

}  // namespace zra
