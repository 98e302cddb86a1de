#include "window_icon.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

namespace {

TEST(WindowIcon, HoldsTheCommittedPixels) {
  std::ifstream in(ZRA_WINDOW_ICON_FILE, std::ios::binary);
  ASSERT_TRUE(in) << ZRA_WINDOW_ICON_FILE;
  const std::vector<char> file((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  static_assert(sizeof(zra::kWindowIconRgba) == 4096);
  ASSERT_EQ(file.size(), sizeof(zra::kWindowIconRgba));
  EXPECT_EQ(std::memcmp(file.data(), zra::kWindowIconRgba, file.size()), 0);
  // Rows from the top: the first pixel is a transparent corner, the middle one the dark hole.
  EXPECT_EQ(zra::kWindowIconRgba[3], 0);
  const std::size_t middle = 16 * zra::kWindowIconStride + 16 * 4;
  EXPECT_EQ(zra::kWindowIconRgba[middle + 3], 255);
  EXPECT_LT(zra::kWindowIconRgba[middle + 1], 0x40);
}

#ifdef __linux__
// The shell hands these pixels to the window where they lie, so they must be read-only data.
TEST(WindowIcon, LiesInReadOnlyMemory) {
  std::ifstream maps("/proc/self/maps");
  ASSERT_TRUE(maps);
  const auto address = reinterpret_cast<std::uintptr_t>(zra::kWindowIconRgba);
  std::string line;
  bool found = false;
  while (std::getline(maps, line)) {
    std::istringstream fields(line);
    std::string range, perms;
    fields >> range >> perms;
    const auto dash = range.find('-');
    const auto begin = std::stoull(range.substr(0, dash), nullptr, 16);
    const auto end = std::stoull(range.substr(dash + 1), nullptr, 16);
    if (address >= begin && address + sizeof(zra::kWindowIconRgba) <= end) {
      found = true;
      EXPECT_EQ(perms[1], '-') << line;
    }
  }
  EXPECT_TRUE(found);
}
#endif

}  // namespace
