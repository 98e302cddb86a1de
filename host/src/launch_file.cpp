/*
 * Picks the first program argument that is Unicode text and ends in .zra or .zrb in any case,
 * judging by the text alone and never opening the file.
 */
#include "launch_file.h"

#include "platform/platform.h"

namespace zra {

bool is_launch_file(std::string_view path) {
  const std::string lowered = platform::to_lower(path);
  return lowered.ends_with(".zra") || lowered.ends_with(".zrb");
}

std::optional<std::string> find_launch_file(std::vector<std::string> arguments) {
  for (std::string& argument : arguments) {
    // An argument that is not Unicode text is passed over before it is lowered.
    if (platform::is_unicode_text(argument) && is_launch_file(argument)) {
      // Moved out, since the vector is this function's own copy.
      return std::move(argument);
    }
  }
  return std::nullopt;
}

std::optional<std::string> scan_launch_file(int argc, char** argv) {
  return find_launch_file(platform::program_arguments(argc, argv));
}

}  // namespace zra
