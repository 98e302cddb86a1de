#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <fstream>

#include "platform/file.h"
#include "scratch.h"

namespace zra::platform {
namespace {

namespace fs = std::filesystem;

class FileTest : public ::testing::Test {
 protected:
  std::string path(const std::string& name) const { return (dir_ / name).string(); }
  forge::ScratchFolder scratch_{"zra-file-test"};
  const fs::path dir_ = scratch_.path();
};

TEST_F(FileTest, ReadsWholeFileInPiecesAndEmptyFile) {
  std::vector<std::uint8_t> bytes(200'000);
  for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<std::uint8_t>(i * 7);
  std::ofstream(path("a"), std::ios::binary)
      .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  std::ofstream(path("empty"), std::ios::binary);
  for (std::size_t piece : {std::size_t{1} << 20, std::size_t{200'000}, std::size_t{65'536}}) {
    auto pieces = read_whole_file(path("a"), piece).value();
    ASSERT_EQ(pieces.size(), (bytes.size() + piece - 1) / piece) << piece;
    std::vector<std::uint8_t> joined;
    for (const auto& p : pieces) {
      EXPECT_LE(p.size(), piece);
      joined.insert(joined.end(), p.begin(), p.end());
    }
    EXPECT_EQ(joined, bytes) << piece;
  }
  EXPECT_TRUE(read_whole_file(path("empty"), 1024).value().empty());
}

TEST_F(FileTest, MissingFileTellsTheSystemError) {
  auto result = read_whole_file(path("missing"), 1024);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().describe(), "No such file or directory (os error 2)");
}

TEST_F(FileTest, NewPrivateFileIsOwnerOnlyAndNeverFollowsALink) {
  auto made = create_new_private(path("new"));
  ASSERT_TRUE(made);
  struct stat info;
  ASSERT_EQ(stat(path("new").c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600u);

  // A link planted at the name, pointing at a file that does not exist yet, must not be followed.
  ASSERT_EQ(symlink(path("target").c_str(), path("planted").c_str()), 0);
  auto planted = create_new_private(path("planted"));
  ASSERT_FALSE(planted);
  EXPECT_EQ(planted.error().describe(), "File exists (os error 17)");
  EXPECT_FALSE(fs::exists(path("target")));
}

TEST_F(FileTest, ReadExactAtTheEndFailsToFill) {
  std::ofstream(path("three"), std::ios::binary) << "abc";
  auto file = open_for_reading(path("three"));
  ASSERT_TRUE(file);
  std::uint8_t buffer[4];
  auto result = file->read_exact(buffer);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().describe(), "failed to fill whole buffer");
}

TEST_F(FileTest, ListsAndRemoves) {
  std::ofstream(path("x"));
  fs::create_directory(path("sub"));
  auto names = list_folder(dir_.string()).value();
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"sub", "x"}));
  EXPECT_TRUE(remove_file(path("x")));
  EXPECT_FALSE(remove_file(path("sub")));
  EXPECT_FALSE(list_folder(path("x")));
}

TEST(TempFolder, FollowsTmpdirAndFallsBackToTmp) {
  forge::TmpdirOverride tmpdir("/some/where");
  EXPECT_EQ(temp_folder(), "/some/where");
  setenv("TMPDIR", "some/where", 1);
  EXPECT_EQ(temp_folder(), (fs::current_path() / "some/where").string());
  setenv("TMPDIR", "", 1);
  EXPECT_EQ(temp_folder(), "/tmp");
  unsetenv("TMPDIR");
  EXPECT_EQ(temp_folder(), "/tmp");
  EXPECT_EQ(join_path("/a/", "b"), "/a/b");
  EXPECT_EQ(join_path("/a", "b"), "/a/b");
}

}  // namespace
}  // namespace zra::platform
