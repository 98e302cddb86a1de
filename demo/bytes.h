// Little-endian writing into a byte buffer, as both file formats want it.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

namespace demo {

inline void put_le(std::vector<std::uint8_t>& out, std::uint64_t value, int width) {
  for (int i = 0; i < width; ++i) out.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
}

inline void put_text(std::vector<std::uint8_t>& out, std::string_view text) {
  out.insert(out.end(), text.begin(), text.end());
}

}  // namespace demo
