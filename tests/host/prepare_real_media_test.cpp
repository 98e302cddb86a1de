// A container around real media made with ffmpeg at test time.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

#include "forge.h"
#include "scratch.h"
#include "track_preparation.h"

namespace zra {
namespace {

namespace fs = std::filesystem;

// Gives each test a scratch folder and points TMP at its temp subfolder, so extracted media lands
// where the test can find it; ffmpeg must be found by the shell.
class RealMediaTest : public ::testing::Test {
 protected:
  RealMediaTest() { fs::create_directory(root_ / "temp"); }
  // Runs ffmpeg with `arguments` to make `name` in the test folder and gives its bytes.
  forge::Bytes make_media(const std::string& arguments, const std::string& name) {
    const std::string out = (root_ / name).string();
    // -nostdin keeps ffmpeg off the terminal's input and -y lets it overwrite; the output path is
    // wrapped in single quotes for the shell.
    const std::string command = "ffmpeg -nostdin -hide_banner -loglevel error -y " + arguments + " '" + out + "'";
    EXPECT_EQ(std::system(command.c_str()), 0) << command;
    return forge::read_file(out);
  }
  forge::ScratchFolder scratch_{"zra-real-media-test"};
  const fs::path root_ = scratch_.path();
  forge::TmpdirOverride tmpdir_{root_ / "temp"};
};

TEST_F(RealMediaTest, AudioTrackRecordAndExtractedFile) {
  // One second of a 440 Hz sine from the lavfi source, encoded as 64 kbit/s MP3.
  forge::Bytes mp3 =
      make_media("-f lavfi -i sine=frequency=440:duration=1 -c:a libmp3lame -b:a 64k", "tone.mp3");
  ASSERT_GT(mp3.size(), 1000u);
  forge::Container c;
  c.audio_fmt = 0;
  c.loop_start = 0.25;
  c.loop_end = 0.75;
  c.crossfade_ms = 120;
  c.meta = forge::text(
      R"({"title":"夜の歌","artist":"ZRA Test","chorusSections":[{"start":0.1,"end":0.9,"bpm":128,"offset":0.05}]})");
  c.lyrics = forge::lyrics({{0.1f, "はじまり"}, {0.6f, "end \"quoted\""}});
  c.media = mp3;
  c.sparks = forge::floats({0.3f, 0.7f});
  const std::string path = (root_ / "tone.zra").string();
  forge::write_file(path, c.bytes());

  // mediaPath holds a generated file name, so it is read from the record first and spliced into
  // the expected text.
  auto record = prepare_zr(path);
  ASSERT_TRUE(record) << record.error();
  const std::string media_path = (*record)["mediaPath"];
  // With audio_fmt 0 the record says isVideo false and audio/mpeg, and the keys come in this fixed
  // order.
  EXPECT_EQ(to_json_text(*record),
            R"({"isVideo":false,"audioMime":"audio/mpeg","loopStart":0.25,"loopEnd":0.75,"crossfadeMs":120,)"
            R"("meta":{"title":"夜の歌","artist":"ZRA Test","chorusSections":[{"start":0.1,"end":0.9,"bpm":128,"offset":0.05}]},)"
            R"("lyrics":[{"time":0.1,"text":"はじまり"},{"time":0.6,"text":"end \"quoted\""}],)"
            R"("sparks":[0.3,0.7],"mediaPath":")" + media_path + R"("})");
  // The media lands in the TMP folder with an .mp3 name and exactly the bytes ffmpeg wrote.
  EXPECT_EQ(fs::path(media_path).parent_path(), root_ / "temp");
  EXPECT_TRUE(media_path.ends_with(".mp3"));
  EXPECT_EQ(forge::read_file(media_path), mp3);
}

TEST_F(RealMediaTest, VideoTrackExtractedFileIsTheWebm) {
  forge::Bytes webm = make_media(
      "-f lavfi -i testsrc=size=64x48:rate=10:duration=1 -c:v libvpx -b:v 100k", "clip.webm");
  ASSERT_GT(webm.size(), 1000u);
  forge::Container c;
  // A ZRB container with audio_fmt 1 reads as video: isVideo true, video/webm and a .webm file.
  c.magic = "ZRB";
  c.audio_fmt = 1;
  c.media = webm;
  const std::string path = (root_ / "clip.zrb").string();
  forge::write_file(path, c.bytes());
  auto record = prepare_zr(path);
  ASSERT_TRUE(record) << record.error();
  EXPECT_EQ((*record)["isVideo"], true);
  EXPECT_EQ((*record)["audioMime"], "video/webm");
  const std::string media_path = (*record)["mediaPath"];
  EXPECT_TRUE(media_path.ends_with(".webm"));
  EXPECT_EQ(forge::read_file(media_path), webm);
}

}  // namespace
}  // namespace zra
