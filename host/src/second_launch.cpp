#include "second_launch.h"

#include <optional>

#include "launch_file.h"
#include "platform/file.h"
#include "platform/platform.h"

namespace zra {

namespace {

// The later start's container as a path this instance can open: a relative one names a file of
// that start's working directory. Nothing when that cannot be said, or cannot go to the page as
// text.
std::optional<std::string> container_to_open(std::vector<std::string> args, const std::string& cwd) {
  if (!args.empty()) args.erase(args.begin());
  auto path = find_launch_file(std::move(args));
  if (!path) return std::nullopt;
  auto absolute = platform::absolute_path(cwd, *path);
  if (!absolute || !platform::is_unicode_text(*absolute)) return std::nullopt;
  return absolute;
}

}  // namespace

void on_second_launch(shell::AppHandle& app, std::vector<std::string> args, std::string cwd) {
  if (auto path = container_to_open(std::move(args), cwd)) {
    // Nothing to do when no page listens: the file is simply not opened.
    (void)app.emit("open-file", shell::Json(*path));
  }
  if (shell::Window* main = app.get_window("main")) {
    // The shell leaves a hidden or minimised window as it is.
    (void)main->set_focus();
  }
}

}  // namespace zra
