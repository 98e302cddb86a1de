// Windows hands text over as UTF-16 that need not be valid: a lone surrogate is a legal file
// name or argument. Inside, the host keeps text as UTF-8; such text goes to WTF-8, which writes
// a lone surrogate as the three bytes UTF-8 would give it. Valid text is plain UTF-8 either way,
// the round trip is exact, and a UTF-8 check still tells the invalid text apart.
#pragma once

#include <string>
#include <string_view>

namespace zra::platform {

std::string wtf8_from_utf16(std::u16string_view wide);
// Bytes that are not WTF-8 become U+FFFD, one for each maximal invalid run as in UTF-8 decoding.
std::u16string utf16_from_wtf8(std::string_view text);

}  // namespace zra::platform
