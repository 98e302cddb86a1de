#include "second_launch.h"

#include "launch_file.h"

namespace zra {

void on_second_launch(shell::AppHandle& app, std::vector<std::string> args, std::string /*cwd*/) {
  if (!args.empty()) args.erase(args.begin());
  if (auto path = find_launch_file(std::move(args))) {
    // Nothing to do when no page listens: the file is simply not opened.
    (void)app.emit("open-file", shell::Json(*path));
  }
  if (shell::Window* main = app.get_window("main")) {
    // The shell leaves a hidden or minimised window as it is.
    (void)main->set_focus();
  }
}

}  // namespace zra
