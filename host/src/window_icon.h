// The default window icon, compiled in from host/icons/32x32.rgba.
#pragma once

#include <cstddef>
#include <cstdint>

namespace zra {

inline constexpr int kWindowIconWidth = 32;
inline constexpr int kWindowIconHeight = 32;
// Straight (not premultiplied) RGBA, rows from the top, no padding between rows.
inline constexpr std::size_t kWindowIconStride = kWindowIconWidth * 4;

// Lives in read-only data; hand it to the window as it is, without copying.
extern const std::uint8_t kWindowIconRgba[kWindowIconStride * kWindowIconHeight];

}  // namespace zra
