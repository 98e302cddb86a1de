/*
 * Converts by hand between UTF-16 and WTF-8. wtf8_from_utf16 joins surrogate pairs into code
 * points and writes each with append_utf8. utf16_from_wtf8 checks each byte sequence, writes its
 * code point with append_utf16, and puts U+FFFD for each bad run. Neither keeps state.
 */
#include "platform/wtf8.h"

#include <cstdint>

namespace zra::platform {

namespace {

void append_utf8(std::string& out, std::uint32_t code) {
  if (code < 0x80) {
    out.push_back(static_cast<char>(code));
  } else if (code < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (code >> 6)));
    out.push_back(static_cast<char>(0x80 | (code & 0x3F)));
  } else if (code < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (code >> 12)));
    out.push_back(static_cast<char>(0x80 | ((code >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (code & 0x3F)));
  } else {
    // For example U+1F600 becomes F0 9F 98 80.
    out.push_back(static_cast<char>(0xF0 | (code >> 18)));
    out.push_back(static_cast<char>(0x80 | ((code >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((code >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (code & 0x3F)));
  }
}

void append_utf16(std::u16string& out, std::uint32_t code) {
  if (code < 0x10000) {
    out.push_back(static_cast<char16_t>(code));
  } else {
    // For example U+1F600 leaves 0xF600, giving D83D then DE00.
    code -= 0x10000;
    out.push_back(static_cast<char16_t>(0xD800 | (code >> 10)));
    out.push_back(static_cast<char16_t>(0xDC00 | (code & 0x3FF)));
  }
}

bool is_high_surrogate(std::uint32_t unit) { return unit >= 0xD800 && unit <= 0xDBFF; }
bool is_low_surrogate(std::uint32_t unit) { return unit >= 0xDC00 && unit <= 0xDFFF; }

}  // namespace

std::string wtf8_from_utf16(std::u16string_view wide) {
  std::string out;
  // Each unit gives at least one byte, so this is a lower bound.
  out.reserve(wide.size());
  for (std::size_t i = 0; i < wide.size(); ++i) {
    std::uint32_t unit = wide[i];
    // Only a high unit directly followed by a low one pairs; D800 alone comes out as ED A0 80.
    if (is_high_surrogate(unit) && i + 1 < wide.size() && is_low_surrogate(wide[i + 1])) {
      // D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600.
      unit = 0x10000 + ((unit - 0xD800) << 10) + (wide[i + 1] - 0xDC00);
      ++i;
    }
    append_utf8(out, unit);  // a lone surrogate goes out as its own three bytes
  }
  return out;
}

std::u16string utf16_from_wtf8(std::string_view text) {
  std::u16string out;
  // No sequence gives more UTF-16 units than it has bytes, so this is enough.
  out.reserve(text.size());
  const auto* b = reinterpret_cast<const std::uint8_t*>(text.data());
  const std::size_t size = text.size();
  std::size_t i = 0;
  while (i < size) {
    const std::uint8_t lead = b[i];
    // The length of the sequence and the range of its second byte, which rules out overlong
    // forms and values past U+10FFFF; unlike UTF-8, surrogates (after 0xED) are let through.
    std::size_t length = 0;
    std::uint8_t low = 0x80, high = 0xBF;
    std::uint32_t code = 0;
    if (lead < 0x80) length = 1, code = lead;
    else if (lead >= 0xC2 && lead <= 0xDF) length = 2, code = lead & 0x1F;
    else if (lead == 0xE0) length = 3, low = 0xA0, code = lead & 0x0F;
    else if (lead >= 0xE1 && lead <= 0xEF) length = 3, code = lead & 0x0F;
    else if (lead == 0xF0) length = 4, low = 0x90, code = lead & 0x07;
    else if (lead >= 0xF1 && lead <= 0xF3) length = 4, code = lead & 0x07;
    else if (lead == 0xF4) length = 4, high = 0x8F, code = lead & 0x07;
    // A bad lead byte takes nothing, so it is skipped alone below.
    std::size_t taken = length == 0 ? 0 : 1;
    while (taken < length && i + taken < size) {
      const std::uint8_t next = b[i + taken];
      // E0 80 stops here, since after E0 the second byte must be at least A0.
      if (next < (taken == 1 ? low : 0x80) || next > (taken == 1 ? high : 0xBF)) break;
      code = (code << 6) | (next & 0x3F);
      ++taken;
    }
    if (length != 0 && taken == length) {
      append_utf16(out, code);
      i += taken;
    } else {
      out.push_back(u'\xFFFD');
      // A cut-off sequence yields one U+FFFD for its valid prefix and resumes at the byte that
      // broke it: E1 80 41 gives U+FFFD then 'A'.
      i += taken == 0 ? 1 : taken;
    }
  }
  return out;
}

}  // namespace zra::platform
