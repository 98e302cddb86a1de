// The shell's command bridge and worker with the host's real commands, for the desktop test of
// hostile paths. Its page calls read_zra, prepare_zr and get_launch_file, and read_zra of a FIFO
// again as it unloads; with HOST_DEMO_HANG set it also sends a command of its own, "hang", that
// never ends, so that the window can be closed while a command is running. Given a file
// in HOST_DEMO_LARGE, the page only reads that one, for bench/read_zra_memory.sh.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <thread>

#include "app_state.h"
#include "dispatch.h"
#include "shell/shell.h"

namespace {

const char* env(const char* name) {
  const char* value = std::getenv(name);
  return value ? value : "";
}

bool handle(shell::Invoke& call) {
  if (call.command() == "paths") {
    call.resolve({{"fifo", env("HOST_DEMO_FIFO")},
                  {"large", env("HOST_DEMO_LARGE")},
                  {"hang", std::getenv("HOST_DEMO_HANG") != nullptr}});
    return true;
  }
  if (call.command() == "hang") {
    std::fprintf(stderr, "HOSTDEMO hang started\n");
    std::fflush(stderr);
    std::this_thread::sleep_for(std::chrono::minutes(10));
    call.resolve(nullptr);
    return true;
  }
  return zra::dispatch_command(call);
}

}  // namespace

int main(int argc, char** argv) {
  shell::Context context;
  auto& config = context.config;
  config.product_name = "Host Commands";
  config.version = *shell::SemVer::parse("1.0.0");
  config.identifier = "org.example.HostCommands";
  shell::WindowConfig window;
  window.label = "main";
  window.url = "index.html";
  window.title = "Host Commands";
  config.windows.push_back(window);
  config.grants = {{"main", {"core:default"}}};
  context.package = {config.product_name, config.version, {}};
  context.assets = &shell::embedded_assets();

  auto builder = shell::Builder::with_defaults();
  builder.manage(std::make_shared<zra::AppState>(std::getenv("HOST_DEMO_LAUNCH_FILE")
                                                     ? std::optional<std::string>(env("HOST_DEMO_LAUNCH_FILE"))
                                                     : std::nullopt));
  builder.invoke_handler(handle);
  if (auto ran = builder.run(std::move(context), argc, argv); !ran) {
    std::fprintf(stderr, "host commands demo: %s\n", ran.error().c_str());
    return 101;
  }
  return 0;
}
