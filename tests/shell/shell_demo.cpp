// A small program on the shell, for its desktop test: a few commands that exercise the bridge,
// and a second launch that sends the page an event and tells the later start it did.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "shell/shell.h"

namespace {

std::thread::id main_thread;

// A 2 by 2 icon, used in place like a real one.
const std::uint8_t kIcon[16] = {10, 12, 18, 255, 0, 255, 255, 255, 0, 255, 255, 255, 10, 12, 18, 255};

bool handle(shell::Invoke& call) {
  const auto& name = call.command();
  if (name == "echo") {
    auto text = call.arg<std::string>("text");
    if (!text) return true;
    call.resolve({{"text", *text}, {"offMainThread", std::this_thread::get_id() != main_thread}});
  } else if (name == "bytes") {
    call.resolve_bytes({{0, 1, 2}, {}, {254, 255}});
  } else if (name == "slow") {
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    call.resolve("done");
  } else if (name == "farewell") {
    // Sent by the page as it unloads; slow enough to be still running when the window is gone.
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    std::fprintf(stderr, "shell demo: farewell finished\n");
    call.resolve(nullptr);
  } else if (name == "media_path" || name == "audio_path") {
    const char* path = std::getenv(name == "media_path" ? "SHELL_DEMO_MEDIA" : "SHELL_DEMO_AUDIO");
    call.resolve(path ? shell::Json(path) : shell::Json(nullptr));
  } else {
    return false;
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  main_thread = std::this_thread::get_id();
  shell::Context context;
  auto& config = context.config;
  config.product_name = "Shell Demo";
  config.version = *shell::SemVer::parse("1.2.3");
  const char* id = std::getenv("SHELL_DEMO_ID");
  config.identifier = id ? id : "org.example.ShellDemo";
  shell::WindowConfig window;
  window.label = "main";
  window.url = "index.html";
  window.title = "Shell Demo";
  window.width = 800;
  window.height = 600;
  window.min_width = 400;
  window.min_height = 300;
  config.windows.push_back(window);
  config.local_file_allow = {"**/demo-media-*"};
  // Without the grant the page may call the host's commands but none of the shell's own.
  config.grants = {{std::getenv("SHELL_DEMO_NO_GRANT") ? "other" : "main", {"core:default"}}};
  context.package = {config.product_name, config.version, {}};
  context.default_window_icon = {kIcon, 2, 2};
  context.assets = &shell::embedded_assets();

  auto builder = shell::Builder::with_defaults();
  builder.single_instance([](shell::AppHandle& app, std::vector<std::string> args, std::optional<std::string> cwd) {
    app.emit("ping", {{"args", args}, {"cwd", cwd ? shell::Json(*cwd) : shell::Json(nullptr)}});
    if (auto* main = app.get_window("main")) main->set_focus();
    return std::vector<std::string>{"ping sent"};
  });
  builder.invoke_handler(handle);
  if (auto ran = builder.run(std::move(context), argc, argv); !ran) {
    std::fprintf(stderr, "shell demo: %s\n", ran.error().c_str());
    return 101;
  }
  return 0;
}
