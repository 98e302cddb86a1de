/*
 * Tests dispatch_command through a fixture that wraps each command name and its JSON arguments in
 * a RecordedCall, runs it against a shell::StateMap, and keeps whether the command was handled.
 * Each test first calls manage, which puts a fresh AppState holding the chosen launch file into
 * that map. The outcome is then read from the RecordedCall: how many times it was answered, and
 * whether its result holds JSON, bytes or an Error text. Commands covered are get_launch_file,
 * read_zra and prepare_zr, including their argument checks and file errors.
 */
#include "dispatch.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <stdexcept>

#include "app_state.h"
#include "forge.h"
#include "io_error.h"
#include "recorded_call.h"
#include "scratch.h"

namespace zra {
namespace {

using forge::RecordedCall;

class Dispatch : public ::testing::Test {
 protected:
  // Keeps its own pointer to the AppState as well, so a test can take the launch_file lock
  // directly while the command still sees the same state.
  void manage(std::optional<std::string> launch_file) {
    app_state_ = std::make_shared<AppState>(std::move(launch_file));
    state_.put(app_state_);
  }

  // handled_ is overwritten by every call, so a test must check it right after the call it
  // concerns.
  RecordedCall call(const std::string& command, shell::Json args = shell::Json::object()) {
    RecordedCall recorded(command, std::move(args), state_);
    handled_ = dispatch_command(recorded);
    return recorded;
  }

  // A result that is not an Error gives a marker text instead of throwing, so a wrong answer shows
  // as a readable mismatch; the answer count must also be exactly one.
  static std::string error_of(const RecordedCall& c) {
    EXPECT_EQ(c.answers, 1);
    auto* error = std::get_if<RecordedCall::Error>(&c.result);
    return error ? error->text : "<no error: answered a value>";
  }

  // Written in binary mode so that NULs and other raw bytes reach the disk unchanged. The path is
  // returned as UTF-8 text so it can go into a JSON argument.
  std::string scratch_file(const std::string& name, const std::string& content) {
    auto path = scratch_.path() / name;
    std::ofstream(path, std::ios::binary) << content;
    return forge::utf8(path);
  }

  forge::ScratchFolder scratch_{"zra-dispatch-test"};

  shell::StateMap state_;
  std::shared_ptr<AppState> app_state_;
  bool handled_ = false;
};

// Only the exact lower-case names are handled. Changed case, a trailing space or newline, a
// hyphen, camelCase or an empty name is left unhandled with no answer.
TEST_F(Dispatch, NamesAreMatchedExactly) {
  manage(std::nullopt);
  for (const char* name : {"Get_launch_file", "get_launch_file ", "GET_LAUNCH_FILE", "read-zra",
                           "prepare_zr\n", "", "getLaunchFile", "unknown"}) {
    auto c = call(name);
    EXPECT_FALSE(handled_) << '"' << name << '"';
    EXPECT_EQ(c.answers, 0) << "an unhandled call is left for the shell to answer";
  }
}

// Asking twice shows that answering does not use up or clear the launch file.
TEST_F(Dispatch, GetLaunchFileAnswersTheSamePathEveryTime) {
  manage("music/B.ZRB");
  for (int i = 0; i < 2; ++i) {
    auto c = call("get_launch_file");
    EXPECT_TRUE(handled_);
    ASSERT_EQ(c.answers, 1);
    EXPECT_EQ(std::get<shell::Json>(c.result), "music/B.ZRB");
  }
}

TEST_F(Dispatch, GetLaunchFileWithoutOneAnswersNull) {
  manage(std::nullopt);
  auto c = call("get_launch_file");
  ASSERT_EQ(c.answers, 1);
  EXPECT_TRUE(std::get<shell::Json>(c.result).is_null());
}

// The guard is destroyed during unwinding while the exception is live. After such a failed holder,
// the command answers null instead of "song.zra".
TEST_F(Dispatch, GetLaunchFileAfterAFailedHolderAnswersNull) {
  manage("song.zra");
  try {
    auto guard = app_state_->launch_file.lock();
    throw std::runtime_error("failed while holding the lock");
  } catch (const std::runtime_error&) {
  }
  auto c = call("get_launch_file");
  ASSERT_EQ(c.answers, 1);
  EXPECT_TRUE(std::get<shell::Json>(c.result).is_null());
}

// Covers a missing key, a path of the wrong type (integer, null, float) and a misnamed key. Every
// error must name both "path" and the command.
TEST_F(Dispatch, ArgumentErrorsNameTheArgumentAndTheCommand) {
  manage(std::nullopt);
  const std::pair<const char*, shell::Json> cases[] = {
      {"read_zra", shell::Json::object()},
      {"read_zra", {{"path", 7}}},
      {"read_zra", {{"path", nullptr}}},
      {"prepare_zr", shell::Json::object()},
      {"prepare_zr", {{"path", 1.5}}},
      {"prepare_zr", {{"file", "song.zra"}}},
  };
  for (const auto& [command, args] : cases) {
    auto c = call(command, args);
    EXPECT_TRUE(handled_);
    auto error = error_of(c);
    EXPECT_NE(error.find("path"), std::string::npos) << error;
    EXPECT_NE(error.find(command), std::string::npos) << error;
  }
}

TEST_F(Dispatch, ReadZraAnswersTheWholeFileAsBytes) {
  manage(std::nullopt);
  // The length 13 takes the 12 written characters plus the literal's closing NUL, so an embedded
  // NUL and a trailing NUL both have to survive the read.
  const std::string content("ZRA\0\x01\x02 bytes", 13);
  auto c = call("read_zra", {{"path", scratch_file("whole.zra", content)}});
  ASSERT_EQ(c.answers, 1);
  auto& bytes = std::get<std::vector<std::uint8_t>>(c.result);
  EXPECT_EQ(std::string(bytes.begin(), bytes.end()), content);
}

TEST_F(Dispatch, ReadZraOfAnEmptyFileAnswersNoBytes) {
  manage(std::nullopt);
  auto c = call("read_zra", {{"path", scratch_file("empty.zra", "")}});
  ASSERT_EQ(c.answers, 1);
  EXPECT_TRUE(std::get<std::vector<std::uint8_t>>(c.result).empty());
}

// A missing parent folder gives kFolderNotFound rather than file-not-found. The text is "failed to
// read ", then the path as given, then the system's description.
TEST_F(Dispatch, ReadZraOfAMissingFileTellsThePathAndTheSystemError) {
  manage(std::nullopt);
  const std::string path = "/no/such/folder/song.zra";
  auto c = call("read_zra", {{"path", path}});
  EXPECT_EQ(error_of(c), "failed to read /no/such/folder/song.zra: " +
                            IoError::os(forge::kFolderNotFound).describe());
}

TEST_F(Dispatch, ReadZraOfAFolderTellsTheSystemError) {
  manage(std::nullopt);
  const std::string folder = forge::utf8(scratch_.path());
  auto c = call("read_zra", {{"path", folder}});
  EXPECT_EQ(error_of(c), "failed to read " + folder + ": " +
                             IoError::os(forge::kReadingAFolder).describe());
}

// The TMPDIR override makes the extracted media land inside the scratch folder. The record's keys
// must come out in this fixed order, and the raw JSON text must carry meta with its keys in the
// order they were written.
TEST_F(Dispatch, PrepareZrAnswersTheRecordWithItsKeysInOrder) {
  manage(std::nullopt);
  forge::TmpdirOverride tmpdir(scratch_.path());
  forge::Container container;
  container.meta = forge::text(R"({"title":"T","artist":"A","chorusSections":[]})");
  container.media = forge::text("media bytes");
  const auto path = forge::utf8(scratch_.path() / "song.zra");
  forge::write_file(path, container.bytes());
  auto c = call("prepare_zr", {{"path", path}});

  ASSERT_EQ(c.answers, 1);
  const auto& record = std::get<shell::Json>(c.result);
  std::vector<std::string> keys;
  for (const auto& item : record.items()) keys.push_back(item.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"isVideo", "audioMime", "loopStart", "loopEnd",
                                            "crossfadeMs", "meta", "lyrics", "sparks",
                                            "mediaPath"}));
  EXPECT_NE(c.json_text.find(R"("meta":{"title":"T","artist":"A","chorusSections":[]})"),
            std::string::npos)
      << c.json_text;
}

// A failure to open is prefixed "open failed: ". Sixty-four 'x' bytes open fine but are refused as
// not being a container.
TEST_F(Dispatch, PrepareZrFailuresAnswerTheirText) {
  manage(std::nullopt);
  EXPECT_EQ(error_of(call("prepare_zr", {{"path", "/no/such/song.zra"}})),
            "open failed: " + IoError::os(forge::kFolderNotFound).describe());
  EXPECT_EQ(error_of(call("prepare_zr",
                          {{"path", scratch_file("plain.zra", std::string(64, 'x'))}})),
            "not a ZRA/ZRB file");
}

}  // namespace
}  // namespace zra
