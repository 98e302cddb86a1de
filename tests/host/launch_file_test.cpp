#include "launch_file.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace zra {
namespace {

TEST(IsLaunchFile, FollowsTheLowerCasedExtension) {
  struct Case {
    const char* path;
    bool passes;
  };
  const Case cases[] = {
      {"song.zra", true},
      {"clip.zrb", true},
      {"B.ZRB", true},
      {"Mixed.ZrA", true},
      {".zra", true},
      {"/no/such/folder/missing.zra", true},
      {"C:\\Music\\曲.zra", true},
      {"song.zra ", false},
      {"song.zra.bak", false},
      {"song.zr", false},
      {"song.mp3", false},
      {"", false},
      {"zra", false},
      // Lower-casing covers more than ASCII: the capital letters here have lower-case forms too.
      {"ÄÖÜ.ZRA", true},
      {"ΣΊΣΥΦΟΣ.ZRB", true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(is_launch_file(c.path), c.passes) << c.path;
  }
}

std::optional<std::string> scan(std::vector<std::string> args) {
  std::vector<char*> argv;
  for (auto& arg : args) argv.push_back(arg.data());
  return scan_launch_file(static_cast<int>(argv.size()), argv.data());
}

TEST(ScanLaunchFile, TakesTheFirstPassingArgumentAsWritten) {
  EXPECT_EQ(scan({"/usr/bin/zra-player"}), std::nullopt);
  EXPECT_EQ(scan({"/usr/bin/zra-player", "notes.txt", "--flag"}), std::nullopt);
  EXPECT_EQ(scan({"/usr/bin/zra-player", "notes.txt", "B.ZRB", "c.zra"}), "B.ZRB");
  EXPECT_EQ(scan({"/usr/bin/zra-player", "a.zra", "b.zra"}), "a.zra");
}

TEST(ScanLaunchFile, NeverTakesTheProgramPath) {
  EXPECT_EQ(scan({"/opt/player.zra"}), std::nullopt);
  EXPECT_EQ(scan({"/opt/player.zra", "x.zrb"}), "x.zrb");
}

TEST(ScanLaunchFile, SkipsArgumentsThatAreNotUnicode) {
  const std::string latin1_name = "caf\xe9.zra";  // Latin-1, not UTF-8
  EXPECT_EQ(scan({"zra-player", latin1_name}), std::nullopt);
  EXPECT_EQ(scan({"zra-player", latin1_name, "good.zra"}), "good.zra");
  EXPECT_EQ(scan({"zra-player", "\xff\xfe", "caf\xc3\xa9.ZRA"}), "caf\xc3\xa9.ZRA");
}

TEST(ScanLaunchFile, HandlesAnEmptyArgumentVector) {
  EXPECT_EQ(scan_launch_file(0, nullptr), std::nullopt);
}

}  // namespace
}  // namespace zra
