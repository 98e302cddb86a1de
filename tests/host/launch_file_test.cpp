/*
 * Tests is_launch_file, which accepts a path by its .zra or .zrb extension after lower-casing, and
 * find_launch_file, which returns the first UTF-8 text that passes, exactly as it was given.
 */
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
  // The extension must end the text, so a trailing space or ".bak" fails. A bare ".zra" passes
  // while "zra" without a dot does not, and the file need not exist.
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

TEST(FindLaunchFile, TakesTheFirstPassingTextAsWritten) {
  using Texts = std::vector<std::string>;
  EXPECT_EQ(find_launch_file(Texts{}), std::nullopt);
  EXPECT_EQ(find_launch_file(Texts{"notes.txt", "--flag"}), std::nullopt);
  // The answer keeps its own case ("B.ZRB"), not the lower-cased form used for the test.
  EXPECT_EQ(find_launch_file(Texts{"notes.txt", "B.ZRB", "c.zra"}), "B.ZRB");
  EXPECT_EQ(find_launch_file(Texts{"a.zra", "b.zra"}), "a.zra");
  EXPECT_EQ(find_launch_file(Texts{"C:\\Music\\曲 1.ZRA"}), "C:\\Music\\曲 1.ZRA");
}

// A text that is not valid UTF-8 is passed over and the search goes on. It never ends the search
// and is never returned.
TEST(FindLaunchFile, SkipsTextsThatAreNotUnicode) {
  using Texts = std::vector<std::string>;
  const std::string latin1_name = "caf\xe9.zra";  // Latin-1, not UTF-8
  // A lone UTF-16 surrogate as Windows arguments carry it (WTF-8).
  const std::string lone_surrogate = "\xED\xA0\x80.zra";
  EXPECT_EQ(find_launch_file(Texts{latin1_name}), std::nullopt);
  EXPECT_EQ(find_launch_file(Texts{latin1_name, "good.zra"}), "good.zra");
  EXPECT_EQ(find_launch_file(Texts{"\xff\xfe", "caf\xc3\xa9.ZRA"}), "caf\xc3\xa9.ZRA");
  EXPECT_EQ(find_launch_file(Texts{lone_surrogate, "\xF0\x9F\x8E\xB5.zrb"}), "\xF0\x9F\x8E\xB5.zrb");
}

}  // namespace
}  // namespace zra
