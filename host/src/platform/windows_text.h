// Text at the edge of the Windows API: UTF-8 (WTF-8) inside, UTF-16 for the system.
#pragma once

#include <string>
#include <string_view>

#include "platform/wtf8.h"

namespace zra::platform {

static_assert(sizeof(wchar_t) == sizeof(char16_t), "Windows' wide characters are UTF-16 units");

inline std::wstring to_wide(std::string_view text) {
  std::u16string units = utf16_from_wtf8(text);
  return std::wstring(units.begin(), units.end());
}

inline std::string from_wide(std::wstring_view wide) {
  return wtf8_from_utf16(std::u16string_view(reinterpret_cast<const char16_t*>(wide.data()), wide.size()));
}

}  // namespace zra::platform
