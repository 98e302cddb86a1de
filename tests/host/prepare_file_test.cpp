/*
 * Exercises the platform file layer on real files in a scratch folder. read_whole_file returns a
 * file as pieces no longer than the size asked, create_new_private makes a file only where none
 * exists, and an opened file reads exactly or partly, seeks, reports position and what remains,
 * and truncates. Folder listing, removal, the temporary folder and path joining are checked on
 * their own, with failures compared against the system's own error texts.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>

#include "platform/file.h"
#include "scratch.h"

namespace zra::platform {
namespace {

namespace fs = std::filesystem;

// Each test gets a fresh scratch folder; dir_ is declared after scratch_, so it is set from a
// folder that already exists.
class FileTest : public ::testing::Test {
 protected:
  std::string path(const std::string& name) const { return forge::utf8(dir_ / name); }
  forge::ScratchFolder scratch_{"zra-file-test"};
  const fs::path dir_ = scratch_.path();
};

TEST_F(FileTest, ReadsWholeFileInPiecesAndEmptyFile) {
  std::vector<std::uint8_t> bytes(200'000);
  for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<std::uint8_t>(i * 7);
  std::ofstream(dir_ / "a", std::ios::binary)
      .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  std::ofstream(dir_ / "empty", std::ios::binary);
  // Piece sizes larger than the file, equal to it and smaller: 200,000 bytes in 65,536-byte pieces
  // give three full pieces and a last one of 3,392.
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
  // An empty file yields no pieces at all, not one empty piece.
  EXPECT_TRUE(read_whole_file(path("empty"), 1024).value().empty());
}

TEST_F(FileTest, MissingFileTellsTheSystemError) {
  auto result = read_whole_file(path("missing"), 1024);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().describe(), IoError::os(forge::kFileNotFound).describe());
}

TEST_F(FileTest, NewPrivateFileNeverReplacesWhatIsThere) {
  std::ofstream(dir_ / "there") << "kept";
  auto made = create_new_private(path("there"));
  ASSERT_FALSE(made);
  EXPECT_EQ(made.error().describe(), IoError::os(forge::kFileExists).describe());
  EXPECT_EQ(fs::file_size(dir_ / "there"), 4u);
}

TEST_F(FileTest, ReadExactAtTheEndFailsToFill) {
  std::ofstream(dir_ / "three", std::ios::binary) << "abc";
  auto file = open_for_reading(path("three"));
  ASSERT_TRUE(file);
  std::uint8_t buffer[4];
  // A three-byte file cannot fill a four-byte buffer, so read_exact fails rather than returning a
  // short count.
  auto result = file->read_exact(buffer);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().describe(), "failed to fill whole buffer");
}

TEST_F(FileTest, SeeksTellsWhatRemainsAndTruncates) {
  auto file = create_new_private(path("data"));
  ASSERT_TRUE(file);
  const std::uint8_t bytes[] = {1, 2, 3, 4, 5, 6};
  ASSERT_TRUE(file->write_all(bytes));
  EXPECT_EQ(file->position().value(), 6u);
  // Truncates to 4 while the position stands at 6; reopening shows four bytes, the last two being
  // 3 and 4.
  ASSERT_TRUE(file->truncate(4));
  file->close();

  auto reading = open_for_reading(path("data"));
  ASSERT_TRUE(reading);
  EXPECT_EQ(reading->remaining().value(), 4u);
  ASSERT_TRUE(reading->seek(2));
  EXPECT_EQ(reading->remaining().value(), 2u);
  std::uint8_t two[2];
  ASSERT_TRUE(reading->read_exact(two));
  EXPECT_EQ(two[0], 3);
  EXPECT_EQ(two[1], 4);
  ASSERT_TRUE(reading->seek(100));  // past the end: nothing left to read
  EXPECT_EQ(reading->remaining().value(), 0u);
  EXPECT_EQ(reading->read_some(two).value(), 0u);
}

TEST_F(FileTest, ListsAndRemoves) {
  std::ofstream(dir_ / "x");
  fs::create_directory(dir_ / "sub");
  auto names = list_folder(forge::utf8(dir_)).value();
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"sub", "x"}));
  EXPECT_TRUE(remove_file(path("x")));
  // remove_file refuses a folder, and list_folder fails on a plain file just as on a missing path.
  EXPECT_FALSE(remove_file(path("sub")));
  EXPECT_FALSE(list_folder(path("x")));
  EXPECT_FALSE(list_folder(path("missing")));
}

TEST(TempFolder, FollowsTheSystemsVariable) {
  forge::ScratchFolder scratch("zra-temp-folder-test");
  forge::TmpdirOverride tmpdir(scratch.path());
  const std::string folder = temp_folder().value();
  // Windows ends the folder with a separator.
  EXPECT_TRUE(folder == forge::utf8(scratch.path()) || folder == forge::utf8(scratch.path() / ""))
      << folder;
}

TEST(JoinPath, PutsOneSeparatorBetween) {
  // The separator is the second character of how std::filesystem joins "a" and "b"; join_path adds
  // none when the first part already ends in one or is empty.
  const std::string separator = forge::utf8(fs::path("a") / "b").substr(1, 1);
  EXPECT_EQ(join_path("a", "b"), "a" + separator + "b");
  EXPECT_EQ(join_path("a" + separator, "b"), "a" + separator + "b");
  EXPECT_EQ(join_path("", "b"), "b");
}

}  // namespace
}  // namespace zra::platform
