#include <gtest/gtest.h>

#include <dirent.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <limits>
#include <regex>

#include "forge.h"
#include "scratch.h"
#include "track_preparation.h"

namespace zra {
namespace {

namespace fs = std::filesystem;
using forge::Bytes;
using forge::Container;

int open_descriptors() {
  int count = 0;
  for (const auto& entry : fs::directory_iterator("/proc/self/fd")) {
    (void)entry;
    ++count;
  }
  return count;
}

// Each test gets its own temporary folder through TMPDIR, so that the real one is never touched.
class PrepareTestBase {
 protected:
  PrepareTestBase() { fs::create_directory(temp_); }

  std::string container(const Bytes& bytes, const std::string& name = "track.zra") {
    const std::string path = (root_ / name).string();
    forge::write_file(path, bytes);
    return path;
  }
  std::vector<std::string> temp_names() const {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(temp_)) names.push_back(entry.path().filename());
    std::sort(names.begin(), names.end());
    return names;
  }
  std::vector<std::string> media_files() const {
    std::vector<std::string> names;
    for (auto& name : temp_names())
      if (name.starts_with("zra-media-")) names.push_back(name);
    return names;
  }
  // Prepares and expects success, with the container closed afterwards.
  TrackRecord prepare_ok(const Bytes& bytes) {
    const std::string path = container(bytes);
    const int before = open_descriptors();
    auto record = prepare_track(path);
    EXPECT_EQ(open_descriptors(), before);
    EXPECT_TRUE(record) << (record ? "" : record.error());
    return record ? *record : TrackRecord{};
  }

  forge::ScratchFolder scratch_{"zra-prepare-test"};
  const fs::path root_ = scratch_.path();
  const fs::path temp_ = root_ / "temp";
  forge::TmpdirOverride tmpdir_{temp_};
};

class PrepareTest : public PrepareTestBase, public ::testing::Test {};

TEST_F(PrepareTest, ExtractsTheMediaAndAnswersTheRecord) {
  Container c;
  c.magic = "ZRB";
  c.audio_fmt = 1;
  c.loop_start = 0.5;
  c.loop_end = 12.75;
  c.crossfade_ms = 250;
  c.meta = forge::text(R"({"title":"T","artist":"A"})");
  c.lyrics = forge::lyrics({{1.1f, "la"}});
  c.media = forge::pattern(3000);
  c.sparks = forge::floats({2.2f, std::numeric_limits<float>::quiet_NaN()});
  c.trailer = forge::text("ignored");
  TrackRecord record = prepare_ok(c.bytes());

  ASSERT_EQ(media_files().size(), 1u);
  const std::string expected_path = (temp_ / media_files()[0]).string();
  EXPECT_EQ(record.media_path, expected_path);
  EXPECT_TRUE(std::regex_match(media_files()[0], std::regex("zra-media-[1-9][0-9]{18,}\\.webm")))
      << media_files()[0];
  EXPECT_EQ(forge::read_file(record.media_path), c.media);
  struct stat info;
  ASSERT_EQ(stat(record.media_path.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600u);

  EXPECT_EQ(to_json_text(to_json(record)),
            R"({"isVideo":true,"audioMime":"video/webm","loopStart":0.5,"loopEnd":12.75,)"
            R"("crossfadeMs":250,"meta":{"title":"T","artist":"A"},)"
            R"("lyrics":[{"time":1.1,"text":"la"}],"sparks":[2.2,null],"mediaPath":")" +
                expected_path + R"("})");
  auto json = prepare_zr(container(c.bytes()));
  ASSERT_TRUE(json);
  EXPECT_EQ((*json)["audioMime"], "video/webm");
}

TEST_F(PrepareTest, MediaLengthsAroundOnePiece) {
  for (std::size_t size : {std::size_t{0}, std::size_t{1}, kCopyPiece - 1, kCopyPiece, kCopyPiece + 1,
                           3 * kCopyPiece + 17}) {
    Container c;
    c.media = forge::pattern(size, static_cast<std::uint32_t>(size));
    c.sparks = forge::floats({4.5f});
    TrackRecord record = prepare_ok(c.bytes());
    EXPECT_EQ(forge::read_file(record.media_path), c.media) << size;
    EXPECT_EQ(record.sparks, std::vector<float>{4.5f}) << size;
    EXPECT_EQ(media_files().size(), 1u) << size;
  }
}

TEST_F(PrepareTest, Failures) {
  Container bad_magic;
  bad_magic.magic = "zra";
  Container meta_past_end;
  meta_past_end.meta_len = 10;
  Container lyrics_past_end;
  lyrics_past_end.lyrics = forge::lyrics({{1, "x"}});
  lyrics_past_end.lyrics_len = 12;
  Bytes short_file = Container{}.bytes();
  short_file.resize(20);
  fs::create_directory(root_ / "folder.zra");

  struct Case {
    const char* what;
    std::string path;
    std::string error;
  };
  const Case cases[] = {
      {"missing file", (root_ / "missing.zra").string(),
       "open failed: No such file or directory (os error 2)"},
      {"a folder", (root_ / "folder.zra").string(), "open failed: Is a directory (os error 21)"},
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
    const int before = open_descriptors();
    auto record = prepare_track(c.path);
    ASSERT_FALSE(record) << c.what;
    EXPECT_EQ(record.error(), c.error) << c.what;
    EXPECT_EQ(open_descriptors(), before) << c.what;
    EXPECT_EQ(forge::read_file(earlier), forge::text("earlier")) << c.what;
    EXPECT_EQ(media_files().size(), 1u) << c.what;
  }
}

TEST_F(PrepareTest, CutMediaLeavesTheWholePiecesCopiedBeforeTheCut) {
  Container c;
  c.media = forge::pattern(2 * kCopyPiece + 1000);
  c.audio_len = 3 * kCopyPiece;
  const std::string path = container(c.bytes());
  const int before = open_descriptors();
  auto record = prepare_track(path);
  EXPECT_EQ(open_descriptors(), before);
  ASSERT_FALSE(record);
  EXPECT_EQ(record.error(), "failed to fill whole buffer");
  ASSERT_EQ(media_files().size(), 1u);
  Bytes left = forge::read_file((temp_ / media_files()[0]).string());
  EXPECT_EQ(left, Bytes(c.media.begin(), c.media.begin() + 2 * kCopyPiece));

  // The next preparation removes the partial file.
  Container next;
  next.media = forge::text("new");
  TrackRecord record2 = prepare_ok(next.bytes());
  EXPECT_EQ(media_files().size(), 1u);
  EXPECT_EQ(forge::read_file(record2.media_path), forge::text("new"));
}

TEST_F(PrepareTest, WriteFailureIsTheSystemError) {
  // The file size limit makes the second piece's write fail.
  struct rlimit saved;
  ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &saved), 0);
  auto old_handler = std::signal(SIGXFSZ, SIG_IGN);
  Container c;
  c.media = forge::pattern(3 * kCopyPiece);
  const std::string path = container(c.bytes());
  struct rlimit limited = saved;
  limited.rlim_cur = kCopyPiece + kCopyPiece / 2;
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &limited), 0);
  auto record = prepare_track(path);
  setrlimit(RLIMIT_FSIZE, &saved);
  std::signal(SIGXFSZ, old_handler);
  ASSERT_FALSE(record);
  EXPECT_EQ(record.error(), "File too large (os error 27)");
  EXPECT_EQ(media_files().size(), 1u);
}

TEST_F(PrepareTest, CreateFailureIsTheSystemError) {
  setenv("TMPDIR", (root_ / "no-such-folder").c_str(), 1);
  Container c;
  auto record = prepare_track(container(c.bytes()));
  ASSERT_FALSE(record);
  EXPECT_EQ(record.error(), "No such file or directory (os error 2)");
}

TEST_F(PrepareTest, CleanUpRemovesEveryZraMediaFileAndNothingElse) {
  forge::write_file((temp_ / "zra-media-notes.txt").string(), forge::text("the user's own"));
  forge::write_file((temp_ / "ZRA-MEDIA-1.mp3").string(), forge::text("capitals"));
  forge::write_file((temp_ / "zra-medi").string(), forge::text("short"));
  forge::write_file((temp_ / "other.txt").string(), forge::text("other"));
  fs::create_directory(temp_ / "zra-media-folder");
  forge::write_file((temp_ / "zra-media-folder" / "inside").string(), forge::text("kept"));
  fs::create_symlink(root_ / "link-target", temp_ / "zra-media-link");
  forge::write_file((root_ / "link-target").string(), forge::text("target"));

  Container first;
  first.media = forge::text("one");
  const std::string first_path = prepare_ok(first.bytes()).media_path;
  Container second;
  second.audio_fmt = 2;
  second.media = forge::text("two");
  const std::string second_path = prepare_ok(second.bytes()).media_path;

  EXPECT_FALSE(fs::exists(first_path));
  EXPECT_TRUE(second_path.ends_with(".wav"));
  const std::string second_name = fs::path(second_path).filename();
  EXPECT_EQ(temp_names(), (std::vector<std::string>{"ZRA-MEDIA-1.mp3", "other.txt", "zra-medi",
                                                    second_name, "zra-media-folder"}));
  // The link itself went, never what it points at.
  EXPECT_EQ(forge::read_file((root_ / "link-target").string()), forge::text("target"));
  EXPECT_TRUE(fs::exists(temp_ / "zra-media-folder" / "inside"));
}

TEST_F(PrepareTest, SparksThatCannotBeReadLeaveTheRestOfTheRecord) {
  Container three;
  three.media = forge::text("m");
  three.sparks = {1, 2, 3};
  Container cut;
  cut.media = forge::text("m");
  cut.sparks = forge::floats({1, 2});
  cut.spark_data_len = 12;
  Container ten;
  ten.sparks = forge::floats({1.5f, -0.25f});
  ten.sparks.push_back(1);
  ten.sparks.push_back(2);
  for (const auto& [c, sparks] : {std::pair{three, std::vector<float>{}}, std::pair{cut, std::vector<float>{}},
                                  std::pair{ten, std::vector<float>{1.5f, -0.25f}}}) {
    TrackRecord record = prepare_ok(c.bytes());
    EXPECT_EQ(record.sparks, sparks);
    EXPECT_EQ(record.audio_mime, "audio/mpeg");
    EXPECT_EQ(forge::read_file(record.media_path), c.media);
  }
}

TEST_F(PrepareTest, NotFiniteLoopPointsAndSparksAreNull) {
  Container c;
  c.loop_start = std::numeric_limits<double>::quiet_NaN();
  c.loop_end = std::numeric_limits<double>::infinity();
  c.sparks = forge::floats({std::numeric_limits<float>::quiet_NaN(), 1.1f});
  auto json = prepare_zr(container(c.bytes()));
  ASSERT_TRUE(json);
  EXPECT_TRUE((*json)["loopStart"].is_null());
  EXPECT_TRUE((*json)["loopEnd"].is_null());
  EXPECT_EQ(to_json_text((*json)["sparks"]), "[null,1.1]");
}

TEST_F(PrepareTest, MediaPathTextReplacesWhatIsNotUtf8) {
  const fs::path odd = root_ / "temp\xFF";
  fs::create_directory(odd);
  setenv("TMPDIR", odd.c_str(), 1);
  Container c;
  c.media = forge::text("m");
  TrackRecord record = prepare_ok(c.bytes());
  const std::string shown = (root_ / "temp").string() + "\xEF\xBF\xBD/zra-media-";
  EXPECT_TRUE(record.media_path.starts_with(shown)) << record.media_path;
  std::vector<fs::path> written;
  for (const auto& entry : fs::directory_iterator(odd)) written.push_back(entry.path());
  ASSERT_EQ(written.size(), 1u);
  EXPECT_EQ(forge::read_file(written[0].string()), c.media);
}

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
    std::size_t stored;  // media bytes in the container after the 10 bytes before it
    std::uint32_t length;
    std::size_t left_on_disk;
    bool ok;
  };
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
    const std::string to_path = (temp_ / ("out-" + std::to_string(c.stored))).string();
    auto from = platform::open_for_reading(from_path);
    ASSERT_TRUE(from);
    ASSERT_TRUE(from->seek(10));
    auto to = platform::create_new_private(to_path);
    ASSERT_TRUE(to);
    auto copied = copy_media(*from, *to, c.length, in_kernel);
    to->close();
    EXPECT_EQ(static_cast<bool>(copied), c.ok) << c.stored << " " << c.length;
    if (!copied) EXPECT_EQ(copied.error().describe(), "failed to fill whole buffer");
    EXPECT_EQ(forge::read_file(to_path), Bytes(media.begin(), media.begin() + c.left_on_disk))
        << c.stored << " " << c.length;
  }
}

INSTANTIATE_TEST_SUITE_P(KernelAndBuffer, CopyMediaTest, ::testing::Values(true, false));

}  // namespace
}  // namespace zra
