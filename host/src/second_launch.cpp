#include "second_launch.h"

#include <algorithm>

#include "launch_file.h"
#include "platform/file.h"
#include "platform/platform.h"
#include "quoted_text.h"

namespace zra {

namespace {

using Lines = std::vector<std::string>;

// The later start's container as a path this instance can open: a relative one names a file of
// that start's working directory. Nothing when that cannot be said, or cannot go to the page as
// text; `told` says why, and names the arguments skipped for not being text.
std::optional<std::string> container_to_open(std::vector<std::string> args,
                                             const std::optional<std::string>& cwd, Lines& told) {
  if (!args.empty()) args.erase(args.begin());
  auto path = find_launch_file(args);
  // The scan skipped these; the ones after the container it never looked at.
  const auto scanned_end = path ? std::find(args.begin(), args.end(), *path) : args.end();
  for (auto it = args.begin(); it != scanned_end; ++it) {
    if (!platform::is_unicode_text(*it)) {
      told.push_back("argument " + quoted_text(*it) + " skipped: not valid UTF-8");
    }
  }
  if (!path) return std::nullopt;

  const std::string not_opened = quoted_text(*path) + " not opened: ";
  auto absolute = platform::absolute_path(cwd.value_or(""), *path);
  if (!absolute) {
    told.push_back(not_opened + (cwd ? "the folder it is relative to is unknown"
                                     : "the working directory could not be read"));
    return std::nullopt;
  }
  if (!platform::is_unicode_text(*absolute)) {
    // The path itself is text, so the folder joined to it is not.
    told.push_back(not_opened + "the working directory " + quoted_text(cwd.value_or("")) +
                   " is not valid UTF-8");
    return std::nullopt;
  }
  return absolute;
}

}  // namespace

Lines on_second_launch(shell::AppHandle& app, std::vector<std::string> args, std::optional<std::string> cwd) {
  Lines told;
  if (auto path = container_to_open(std::move(args), cwd, told)) {
    // Nothing to do when no page listens: the file is simply not opened.
    (void)app.emit("open-file", shell::Json(*path));
  }
  if (shell::Window* main = app.get_window("main")) {
    // The shell leaves a hidden or minimised window as it is.
    (void)main->set_focus();
  }
  return told;
}

}  // namespace zra
