// What the running instance does when the program is started again.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "shell/shell.h"

namespace zra {

// Sends the later start's container to the page as "open-file", then asks for the focus of the
// window "main". The first argument (that start's program path) is never taken. A relative path
// is made absolute against that start's working directory `cwd`, so that it names the file its
// user meant. No file is sent when `cwd` is none (that start could not read its own folder), empty
// or relative: this instance's own file of that name would be the wrong one. Nor is one sent when
// the joined path is not valid Unicode text, which the page cannot be given.
// Gives the lines for that start's standard error: one for each argument skipped on the way to
// the container for not being Unicode text, and one for a container not sent, saying why.
std::vector<std::string> on_second_launch(shell::AppHandle& app, std::vector<std::string> args,
                                          std::optional<std::string> cwd);

}  // namespace zra
