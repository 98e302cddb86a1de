// What the running instance does when the program is started again.
#pragma once

#include <string>
#include <vector>

#include "shell/shell.h"

namespace zra {

// Sends the later start's container to the page as "open-file", then asks for the focus of the
// window "main". The first argument (that start's program path) is never taken, and the working
// directory is not used: a relative path is resolved by this instance.
void on_second_launch(shell::AppHandle& app, std::vector<std::string> args, std::string cwd);

}  // namespace zra
