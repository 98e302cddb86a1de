// Which command-line argument is the container to open.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zra {

// True when the text's full Unicode lower-case form ends with ".zra" or ".zrb". The file itself
// is not looked at.
bool is_launch_file(std::string_view path);

// The first text that passes is_launch_file, unchanged. Arguments that are not valid Unicode
// text are skipped; nothing after the first match is examined.
std::optional<std::string> find_launch_file(std::vector<std::string> arguments);

// The launch file among the process's own arguments (main's argc and argv; Windows reads its wide
// command line instead); the program's path is never taken.
std::optional<std::string> scan_launch_file(int argc, char** argv);

}  // namespace zra
