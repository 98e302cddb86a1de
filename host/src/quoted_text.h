// Text from outside, fit to be named in one line of a message.
#pragma once

#include <string>
#include <string_view>

namespace zra {

// The text in double quotes, with `"` and `\` escaped by a backslash, and every byte that is not
// part of a valid UTF-8 character, or that is a control character, written as \xNN: the line is
// valid UTF-8 that a terminal shows as it stands, and the bytes can be read back from it.
std::string quoted_text(std::string_view text);

}  // namespace zra
