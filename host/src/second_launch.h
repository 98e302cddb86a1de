// What the running instance does when the program is started again.
#pragma once

#include <string>
#include <vector>

#include "shell/shell.h"

namespace zra {

// Sends the later start's container to the page as "open-file", then asks for the focus of the
// window "main". The first argument (that start's program path) is never taken. A relative path
// is made absolute against that start's working directory `cwd`, so that it names the file its
// user meant. No file is sent when `cwd` is empty or relative (this instance's own file of that
// name would be the wrong one), nor when the joined path is not valid Unicode text, which the
// page cannot be given.
void on_second_launch(shell::AppHandle& app, std::vector<std::string> args, std::string cwd);

}  // namespace zra
