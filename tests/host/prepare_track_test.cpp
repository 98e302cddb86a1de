/*
 * Checks the step that turns a container file into a TrackRecord. Each test builds a container in
 * memory with forge::Container and writes it to a file. prepare_track reads that file and copies
 * its media into a new zra-media-<number>.<ext> file in temp_, returning either the record or an
 * error text; prepare_ok and prepare_zr are the fixture's success-only and JSON forms of it. The
 * tests cover the record's JSON, media sizes around kCopyPiece, failures that must leave open
 * handles and earlier media untouched, removal of earlier media files, non-ASCII and long paths,
 * and a read-only temporary folder. A parameterized suite checks copy_media directly, both inside
 * the kernel and through the buffer.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <limits>
#include <regex>

#include "prepare_fixture.h"

namespace zra {
namespace {

namespace fs = std::filesystem;
using forge::Bytes;
using forge::Container;

// Expected error texts are built from the same IoError description the code under test uses, so
// they match on every platform.
std::string os_error(int code) { return IoError::os(code).describe(); }

class PrepareTest : public PrepareTestBase, public ::testing::Test {};

TEST_F(PrepareTest, ExtractsTheMediaAndAnswersTheRecord) {
  Container c;
  // Magic "ZRB" with audio_fmt 1 must give isVideo true and the video/webm type seen in the JSON
  // below.
  c.magic = "ZRB";
  c.audio_fmt = 1;
  c.loop_start = 0.5;
  c.loop_end = 12.75;
  c.crossfade_ms = 250;
  c.meta = forge::text(R"({"title":"T","artist":"A"})");
  c.lyrics = forge::lyrics({{1.1f, "la"}});
  c.media = forge::pattern(3000);
  // A NaN spark stays in the record and is written as null in the JSON.
  c.sparks = forge::floats({2.2f, std::numeric_limits<float>::quiet_NaN()});
  // Bytes after the last section must not show up anywhere in the record.
  c.trailer = forge::text("ignored");
  TrackRecord record = prepare_ok(c.bytes());

  ASSERT_EQ(media_files().size(), 1u);
  const std::string expected_path = forge::utf8(temp_ / media_files()[0]);
  EXPECT_EQ(record.media_path, expected_path);
  // The name holds the clock in nanoseconds: a leading 1 to 9, then at least 18 more digits, so 19
  // or more in all, as in 1734230000123456789.
  EXPECT_TRUE(std::regex_match(media_files()[0], std::regex("zra-media-[1-9][0-9]{18,}\\.webm")))
      << media_files()[0];
  EXPECT_EQ(forge::read_file(record.media_path), c.media);

  // The whole text is compared, so key order and number forms are fixed too: loopEnd 12.75 and the
  // float 1.1 must print exactly so.
  EXPECT_EQ(to_json_text(to_json(record)),
            R"({"isVideo":true,"audioMime":"video/webm","loopStart":0.5,"loopEnd":12.75,)"
            R"("crossfadeMs":250,"meta":{"title":"T","artist":"A"},)"
            R"("lyrics":[{"time":1.1,"text":"la"}],"sparks":[2.2,null],"mediaPath":)" +
                to_json_text(Json(expected_path)) + "}");
  auto json = prepare_zr(container(c.bytes()));
  ASSERT_TRUE(json);
  EXPECT_EQ((*json)["audioMime"], "video/webm");
}

TEST_F(PrepareTest, MediaLengthsAroundOnePiece) {
  // The edge sizes around one copy piece, plus a run of three whole pieces and a 17-byte
  // remainder.
  for (std::size_t size : {std::size_t{0}, std::size_t{1}, kCopyPiece - 1, kCopyPiece, kCopyPiece + 1,
                           3 * kCopyPiece + 17}) {
    Container c;
    // The pattern is seeded with the size, so each round's content differs and a file left from
    // the round before cannot pass.
    c.media = forge::pattern(size, static_cast<std::uint32_t>(size));
    c.sparks = forge::floats({4.5f});
    TrackRecord record = prepare_ok(c.bytes());
    EXPECT_EQ(forge::read_file(record.media_path), c.media) << size;
    EXPECT_EQ(record.sparks, std::vector<float>{4.5f}) << size;
    // Still one file after every round: each preparation removes the media file of the one before.
    EXPECT_EQ(media_files().size(), 1u) << size;
  }
}

TEST_F(PrepareTest, Failures) {
  Container bad_magic;
  // The magic is compared with case, so "zra" in small letters is refused.
  bad_magic.magic = "zra";
  Container meta_past_end;
  // meta_len claims 10 bytes that are not stored, so reading the metadata runs past the end of the
  // file.
  meta_past_end.meta_len = 10;
  Container lyrics_past_end;
  lyrics_past_end.lyrics = forge::lyrics({{1, "x"}});
  // lyrics_len 12 claims more than the one stored lyric entry holds.
  lyrics_past_end.lyrics_len = 12;
  Bytes short_file = Container{}.bytes();
  // Cutting the file to 20 bytes leaves the header incomplete.
  short_file.resize(20);
  // A folder carrying a container's name, so the open fails on a folder rather than on a missing
  // path.
  fs::create_directory(root_ / "folder.zra");

  struct Case {
    const char* what;
    std::string path;
    std::string error;
  };
  const Case cases[] = {
      {"missing file", forge::utf8(root_ / "missing.zra"), "open failed: " + os_error(forge::kFileNotFound)},
      {"missing folder", forge::utf8(root_ / "missing" / "x.zra"),
       "open failed: " + os_error(forge::kFolderNotFound)},
      {"a folder", forge::utf8(root_ / "folder.zra"), "open failed: " + os_error(forge::kReadingAFolder)},
      {"empty file", container({}, "empty.zra"), "failed to fill whole buffer"},
      {"20 bytes", container(short_file, "short.zra"), "failed to fill whole buffer"},
      {"magic in small letters", container(bad_magic.bytes(), "magic.zra"), "not a ZRA/ZRB file"},
      {"metadata past the end", container(meta_past_end.bytes(), "meta.zra"), "failed to fill whole buffer"},
      {"lyrics past the end", container(lyrics_past_end.bytes(), "lyrics.zra"),
       "failed to fill whole buffer"},
  };
  // An earlier extracted file stays through every failure before the clean-up.
  Container good;
  good.media = forge::text("earlier");
  const std::string earlier = prepare_ok(good.bytes()).media_path;
  for (const auto& c : cases) {
    const int before = forge::open_files();
    auto record = prepare_track(c.path);
    ASSERT_FALSE(record) << c.what;
    EXPECT_EQ(record.error(), c.error) << c.what;
    // An unchanged count shows that every failure path closes the container it opened.
    EXPECT_EQ(forge::open_files(), before) << c.what;
    EXPECT_EQ(forge::read_file(earlier), forge::text("earlier")) << c.what;
    EXPECT_EQ(media_files().size(), 1u) << c.what;
  }
}

TEST_F(PrepareTest, CutMediaLeavesTheWholePiecesCopiedBeforeTheCut) {
  Container c;
  c.media = forge::pattern(2 * kCopyPiece + 1000);
  // The header claims three pieces but only two pieces plus 1000 bytes are stored, so the copy
  // comes up short inside the third piece.
  c.audio_len = 3 * kCopyPiece;
  const std::string path = container(c.bytes());
  const int before = forge::open_files();
  auto record = prepare_track(path);
  EXPECT_EQ(forge::open_files(), before);
  ASSERT_FALSE(record);
  EXPECT_EQ(record.error(), "failed to fill whole buffer");
  ASSERT_EQ(media_files().size(), 1u);
  Bytes left = forge::read_file(forge::utf8(temp_ / media_files()[0]));
  // Only the two whole pieces stay on disk; the 1000 bytes of the unfinished third piece are not
  // written.
  EXPECT_EQ(left, Bytes(c.media.begin(), c.media.begin() + 2 * kCopyPiece));

  // The next preparation removes the partial file.
  Container next;
  next.media = forge::text("new");
  TrackRecord record2 = prepare_ok(next.bytes());
  EXPECT_EQ(media_files().size(), 1u);
  EXPECT_EQ(forge::read_file(record2.media_path), forge::text("new"));
}

TEST_F(PrepareTest, CreateFailureIsTheSystemError) {
  // With the temporary folder missing, creating the media file fails, and the error is the bare
  // system text with no "open failed" prefix.
  use_temp_folder(root_ / "no-such-folder");
  Container c;
  auto record = prepare_track(container(c.bytes()));
  ASSERT_FALSE(record);
  EXPECT_EQ(record.error(), os_error(forge::kFolderNotFound));
}

TEST_F(PrepareTest, CleanUpRemovesEveryZraMediaFileAndNothingElse) {
  // Clean-up matches only regular files whose names begin with "zra-media-" in small letters; each
  // file here differs by name, case, length or kind.
  forge::write_file(forge::utf8(temp_ / "zra-media-notes.txt"), forge::text("the user's own"));
  forge::write_file(forge::utf8(temp_ / "ZRA-MEDIA-1.mp3"), forge::text("capitals"));
  forge::write_file(forge::utf8(temp_ / "zra-medi"), forge::text("short"));
  forge::write_file(forge::utf8(temp_ / "other.txt"), forge::text("other"));
  // A folder with the prefix and the file inside it are both kept.
  fs::create_directory(temp_ / "zra-media-folder");
  forge::write_file(forge::utf8(temp_ / "zra-media-folder" / "inside"), forge::text("kept"));

  Container first;
  first.media = forge::text("one");
  const std::string first_path = prepare_ok(first.bytes()).media_path;
  Container second;
  // audio_fmt 2 gives a .wav media file.
  second.audio_fmt = 2;
  second.media = forge::text("two");
  const std::string second_path = prepare_ok(second.bytes()).media_path;

  // The second preparation removed the first media file.
  EXPECT_FALSE(fs::exists(first_path));
  EXPECT_TRUE(second_path.ends_with(".wav"));
  const std::string second_name = forge::utf8(forge::fs_path(second_path).filename());
  EXPECT_EQ(temp_names(), (std::vector<std::string>{"ZRA-MEDIA-1.mp3", "other.txt", "zra-medi",
                                                    second_name, "zra-media-folder"}));
  EXPECT_TRUE(fs::exists(temp_ / "zra-media-folder" / "inside"));
}

TEST_F(PrepareTest, SparksThatCannotBeReadLeaveTheRestOfTheRecord) {
  Container three;
  three.media = forge::text("m");
  // Three raw bytes are not a whole float, so no spark is read at all.
  three.sparks = {1, 2, 3};
  Container cut;
  cut.media = forge::text("m");
  cut.sparks = forge::floats({1, 2});
  // spark_data_len claims 12 bytes, three floats, but only two are stored, so the sparks are
  // dropped.
  cut.spark_data_len = 12;
  Container ten;
  // Two floats plus two stray bytes make 10 bytes: the two whole floats are kept and the tail is
  // ignored.
  ten.sparks = forge::floats({1.5f, -0.25f});
  ten.sparks.push_back(1);
  ten.sparks.push_back(2);
  for (const auto& [c, sparks] : {std::pair{three, std::vector<float>{}}, std::pair{cut, std::vector<float>{}},
                                  std::pair{ten, std::vector<float>{1.5f, -0.25f}}}) {
    TrackRecord record = prepare_ok(c.bytes());
    EXPECT_EQ(record.sparks, sparks);
    // In every case the rest of the record, the default audio type and the media, comes through
    // unharmed.
    EXPECT_EQ(record.audio_mime, "audio/mpeg");
    EXPECT_EQ(forge::read_file(record.media_path), c.media);
  }
}

TEST_F(PrepareTest, NotFiniteLoopPointsAndSparksAreNull) {
  Container c;
  // Loop points that are not finite become null in the JSON, and so does a NaN spark.
  c.loop_start = std::numeric_limits<double>::quiet_NaN();
  c.loop_end = std::numeric_limits<double>::infinity();
  c.sparks = forge::floats({std::numeric_limits<float>::quiet_NaN(), 1.1f});
  auto json = prepare_zr(container(c.bytes()));
  ASSERT_TRUE(json);
  EXPECT_TRUE((*json)["loopStart"].is_null());
  EXPECT_TRUE((*json)["loopEnd"].is_null());
  EXPECT_EQ(to_json_text((*json)["sparks"]), "[null,1.1]");
}

TEST_F(PrepareTest, PathsOutsideAscii) {
  const std::string folder = "曲 Ünïcödé ♫";
  fs::create_directory(root_ / forge::fs_path(folder));
  use_temp_folder(root_ / forge::fs_path("一時 tëmp 🎵"));
  fs::create_directory(temp_);
  Container c;
  c.media = forge::text("media");
  c.meta = forge::text(R"({"title":"曲名"})");
  // The container is named relative to root_, and its extension in capitals, .ZRA, is still
  // accepted.
  TrackRecord record = prepare_ok(c.bytes(), folder + "/トラック ä.ZRA");
  ASSERT_EQ(media_files().size(), 1u);
  EXPECT_EQ(record.media_path, forge::utf8(temp_ / media_files()[0]));
  // The temporary folder's non-ASCII name survives intact into the returned path.
  EXPECT_NE(record.media_path.find("一時 tëmp 🎵"), std::string::npos) << record.media_path;
  EXPECT_EQ(forge::read_file(record.media_path), c.media);
  EXPECT_EQ(record.meta["title"], "曲名");
}

// Windows' old limit is 260 characters for a whole path. The temporary folder itself stays below
// it (the system gives no longer one); the media file's path in it does not.
TEST_F(PrepareTest, PathsLongerThan260Characters) {
  const std::string root = forge::utf8(root_);
  // A folder in the scratch folder whose path is about `length` characters long.
  auto long_folder = [&](std::size_t length, char fill) {
    fs::path folder = root_;
    // Segments of at most 100 characters are added until the next one would pass `length`. For a
    // root of 50 characters and a length of 300: 50+1+100 gives 151, then 252, then a last segment
    // of 47 gives exactly 300.
    while (forge::utf8(folder).size() + 1 < length) {
      const std::size_t room = length - forge::utf8(folder).size() - 1;  // less the separator
      folder /= std::string(std::min<std::size_t>(room, 100), fill);
    }
    fs::create_directories(forge::fs_path(forge::utf8(folder)));
    return forge::utf8(folder);
  };
  const std::string container_folder = long_folder(300, 'c');
  // At 240 characters the temporary folder stays under the 260 limit, while the media file inside
  // it does not.
  const std::string temp_folder = long_folder(240, 't');
  use_temp_folder(forge::fs_path(temp_folder));
  Container c;
  c.media = forge::pattern(kCopyPiece + 5);
  // The second argument of prepare_ok is taken relative to root_, so the root and its separator
  // are cut off the front.
  const std::string path = container_folder.substr(root.size() + 1) + "/track.zrb";
  ASSERT_GT(root.size() + path.size(), 300u);
  c.magic = "ZRB";
  TrackRecord record = prepare_ok(c.bytes(), path);
  EXPECT_GT(record.media_path.size(), 260u);
  EXPECT_TRUE(record.media_path.starts_with(temp_folder)) << record.media_path;
  EXPECT_EQ(forge::read_file(record.media_path), c.media);
  // The next preparation finds and removes it.
  TrackRecord next = prepare_ok(c.bytes(), path);
  // Only the new media file is left, so the long path of the old one was found and removed.
  EXPECT_EQ(media_files(), std::vector<std::string>{forge::utf8(forge::fs_path(next.media_path).filename())});
}

TEST_F(PrepareTest, ReadOnlyTemporaryFolder) {
  Container c;
  c.media = forge::text("m");
  const std::string earlier = prepare_ok(c.bytes()).media_path;
  const std::vector<std::string> before = temp_names();
  {
    // The folder is read-only only inside this block; the guard's end restores it.
    forge::ReadOnlyFolder read_only(temp_);
    auto record = prepare_track(container(c.bytes(), "second.zra"));
    ASSERT_FALSE(record);
    // Creating the new media file fails with access denied, and the whole preparation fails with
    // it.
    EXPECT_EQ(record.error(), os_error(forge::kAccessDenied));
  }
  // The earlier file could not be removed, and nothing came in.
  EXPECT_EQ(temp_names(), before);
  EXPECT_EQ(forge::read_file(earlier), c.media);
}

// media_file_name writes its 128-bit number in plain decimal with no padding, so 0 gives
// "zra-media-0".
TEST(MediaFileName, NanosecondsInDecimal) {
  EXPECT_EQ(media_file_name(0, "mp3"), "zra-media-0.mp3");  // a clock before 1970
  EXPECT_EQ(media_file_name(1734230000123456789u, "webm"), "zra-media-1734230000123456789.webm");
  // Beyond 64 bits.
  EXPECT_EQ(media_file_name(static_cast<unsigned __int128>(UINT64_MAX) * 10 + 5, "m4a"),
            "zra-media-184467440737095516155.m4a");
}

}  // namespace
}  // namespace zra

namespace zra {
namespace {

// Both ways of copying: inside the kernel, and through the buffer.
class CopyMediaTest : public PrepareTestBase, public ::testing::TestWithParam<bool> {};

TEST_P(CopyMediaTest, CopiesFromThePositionAndKeepsWholePiecesOnACut) {
  const bool in_kernel = GetParam();
  struct Case {
    // length is what copy_media is asked to copy; left_on_disk is what the output file must hold
    // afterwards.
    std::size_t stored;  // media bytes in the container after the 10 bytes before it
    std::uint32_t length;
    std::size_t left_on_disk;
    bool ok;
  };
  // Where fewer bytes are stored than asked for, only whole pieces stay on disk. 100 of 101 keeps
  // nothing, one piece of one piece plus one keeps one piece, and two and a half of three pieces
  // keeps two.
  const Case cases[] = {
      {0, 0, 0, true},
      {1, 1, 1, true},
      {kCopyPiece + 3, kCopyPiece, kCopyPiece, true},
      {kCopyPiece + 1, kCopyPiece + 1, kCopyPiece + 1, true},
      {2 * kCopyPiece + 5, 2 * kCopyPiece + 5, 2 * kCopyPiece + 5, true},
      {100, 101, 0, false},
      {kCopyPiece, kCopyPiece + 1, kCopyPiece, false},
      {2 * kCopyPiece + kCopyPiece / 2, 3 * kCopyPiece, 2 * kCopyPiece, false},
  };
  for (const auto& c : cases) {
    const Bytes media = forge::pattern(c.stored, static_cast<std::uint32_t>(c.stored));
    Bytes container_bytes = forge::text("0123456789");
    container_bytes.insert(container_bytes.end(), media.begin(), media.end());
    const std::string from_path = container(container_bytes);
    const std::string to_path = forge::utf8(temp_ / ("out-" + std::to_string(c.stored)));
    auto from = platform::open_for_reading(from_path);
    ASSERT_TRUE(from);
    // The copy must start at the current position, so the ten prefix bytes must never reach the
    // output.
    ASSERT_TRUE(from->seek(10));
    auto to = platform::create_new_private(to_path);
    ASSERT_TRUE(to);
    auto copied = copy_media(*from, *to, c.length, in_kernel);
    // The output is closed before it is read back, so what was written is all on disk.
    to->close();
    EXPECT_EQ(static_cast<bool>(copied), c.ok) << c.stored << " " << c.length;
    if (!copied) {
      EXPECT_EQ(copied.error().describe(), "failed to fill whole buffer");
    }
    EXPECT_EQ(forge::read_file(to_path), Bytes(media.begin(), media.begin() + c.left_on_disk))
        << c.stored << " " << c.length;
  }
}

// true copies inside the kernel, false through the buffer.
INSTANTIATE_TEST_SUITE_P(KernelAndBuffer, CopyMediaTest, ::testing::Values(true, false));

}  // namespace
}  // namespace zra
