// The commands given what a hostile file or a careless user may hand them: FIFOs, devices, files
// that grow while they are read, sections that claim gigabytes, other users' entries in a shared
// temporary folder and a relative TMPDIR.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <future>
#include <memory>
#include <thread>

#include "allocation_probe.h"
#include "app_state.h"
#include "container_reader.h"
#include "dispatch.h"
#include "forge.h"
#include "recorded_call.h"
#include "scratch.h"
#include "track_preparation.h"

namespace zra {
namespace {

namespace fs = std::filesystem;
using forge::Bytes;
using forge::Container;
using forge::RecordedCall;

// The answer of one command, run on a thread of its own so that a command that never ends
// fails the test instead of hanging it. On such a failure the thread is left behind, holding
// only what it was given.
std::optional<RecordedCall::Answer> answer_of(std::string command, std::string path) {
  auto job = std::make_shared<std::packaged_task<RecordedCall::Answer()>>([command, path] {
    shell::StateMap state;
    state.put(std::make_shared<AppState>(std::nullopt));
    RecordedCall call(command, {{"path", path}}, state);
    dispatch_command(call);
    return call.result;
  });
  auto answer = job->get_future();
  std::thread([job] { (*job)(); }).detach();
  if (answer.wait_for(std::chrono::seconds(30)) != std::future_status::ready) return std::nullopt;
  return answer.get();
}

std::string error_text(const std::optional<RecordedCall::Answer>& answer) {
  if (!answer) return "<no answer within 30 s>";
  auto* error = std::get_if<RecordedCall::Error>(&*answer);
  return error ? error->text : "<answered a value>";
}

// Appends `chunk` to a file each time someone reads it, as another program might while it is
// read, up to `times` times.
class AppendOnRead {
 public:
  AppendOnRead(const std::string& path, Bytes chunk, int times) : path_(path), chunk_(std::move(chunk)) {
    notify_ = inotify_init1(IN_CLOEXEC);
    if (notify_ < 0 || inotify_add_watch(notify_, path.c_str(), IN_ACCESS) < 0 || pipe(stop_) != 0)
      std::abort();
    thread_ = std::thread([this, times] { run(times); });
  }
  ~AppendOnRead() {
    if (write(stop_[1], "x", 1) != 1) std::abort();
    thread_.join();
    for (int fd : {notify_, stop_[0], stop_[1]}) close(fd);
  }
  int appended() const { return appended_; }

 private:
  void run(int times) {
    while (appended_ < times) {
      pollfd fds[2] = {{notify_, POLLIN, 0}, {stop_[0], POLLIN, 0}};
      if (poll(fds, 2, -1) < 0 || (fds[1].revents & POLLIN)) return;
      char events[4096];
      if (read(notify_, events, sizeof events) <= 0) return;
      int fd = open(path_.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
      if (fd < 0 || write(fd, chunk_.data(), chunk_.size()) != static_cast<ssize_t>(chunk_.size()))
        std::abort();
      close(fd);
      ++appended_;
    }
  }

  std::string path_;
  Bytes chunk_;
  int notify_ = -1;
  int stop_[2] = {-1, -1};
  std::atomic<int> appended_{0};
  std::thread thread_;
};

class HostileInput : public ::testing::Test {
 protected:
  HostileInput() { fs::create_directory(temp_); }

  std::string file(const std::string& name, const Bytes& bytes) {
    const std::string path = (root_ / name).string();
    forge::write_file(path, bytes);
    return path;
  }
  // A file of `size` bytes that holds `start` and then nothing on disk.
  std::string sparse_file(const std::string& name, const Bytes& start, std::uint64_t size) {
    const std::string path = file(name, start);
    if (truncate(path.c_str(), static_cast<off_t>(size)) != 0) std::abort();
    return path;
  }
  std::vector<std::string> media_files() const {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(temp_))
      if (entry.path().filename().string().starts_with("zra-media-")) names.push_back(entry.path().filename());
    std::sort(names.begin(), names.end());
    return names;
  }
  // An extracted file of an earlier preparation, which a refused one must leave alone.
  std::string earlier_media() {
    Container c;
    c.media = forge::text("earlier");
    auto record = prepare_track(file("earlier.zra", c.bytes()));
    if (!record) std::abort();
    return record->media_path;
  }

  forge::ScratchFolder scratch_{"zra-hostile-test"};
  const fs::path root_ = scratch_.path();
  const fs::path temp_ = root_ / "temp";
  forge::TmpdirOverride tmpdir_{temp_};
};

TEST_F(HostileInput, WhatIsNotARegularFileIsRefusedAtOnce) {
  Container c;
  c.media = forge::text("media");
  // A FIFO nobody writes to, one that holds a whole container while its writer stays, and the
  // devices that never end or hold nothing.
  const std::string silent = (root_ / "silent.zra").string();
  const std::string fed = (root_ / "fed.zra").string();
  ASSERT_EQ(mkfifo(silent.c_str(), 0600), 0);
  ASSERT_EQ(mkfifo(fed.c_str(), 0600), 0);
  const int writer = open(fed.c_str(), O_RDWR | O_CLOEXEC);  // Linux opens a FIFO so at once
  ASSERT_GE(writer, 0);
  const Bytes bytes = c.bytes();
  ASSERT_EQ(write(writer, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
  const std::string earlier = earlier_media();

  for (const std::string& path : {silent, fed, std::string("/dev/zero"), std::string("/dev/null")}) {
    EXPECT_EQ(error_text(answer_of("read_zra", path)), "failed to read " + path + ": not a regular file");
    EXPECT_EQ(error_text(answer_of("prepare_zr", path)), "open failed: not a regular file") << path;
    EXPECT_EQ(media_files(), std::vector<std::string>{fs::path(earlier).filename()}) << path;
  }
  close(writer);
}

TEST_F(HostileInput, AFileEndsWhereItEndedWhenOpened) {
  const std::string grown = file("grown", forge::text("abc"));
  const std::string shrunk = file("shrunk", forge::text("0123456789"));
  auto reading = platform::open_for_reading(grown);
  auto shrinking = platform::open_for_reading(shrunk);
  ASSERT_TRUE(reading && shrinking);
  {
    std::ofstream(grown, std::ios::app) << "defgh";
  }
  ASSERT_EQ(truncate(shrunk.c_str(), 4), 0);

  EXPECT_EQ(reading->remaining().value(), 3u);
  std::uint8_t buffer[16];
  EXPECT_EQ(reading->read_some(buffer).value(), 3u);
  EXPECT_EQ(std::string(buffer, buffer + 3), "abc");
  EXPECT_EQ(reading->read_some(buffer).value(), 0u);
  EXPECT_EQ(reading->remaining().value(), 0u);
  EXPECT_EQ(shrinking->remaining().value(), 4u);

  // The copy inside the kernel stops there too.
  auto again = platform::open_for_reading(grown);
  ASSERT_TRUE(again);
  {
    std::ofstream(grown, std::ios::app) << "ijk";
  }
  auto to = platform::create_new_private((root_ / "copy").string());
  ASSERT_TRUE(to);
  std::uint64_t copied = 0;
  for (;;) {
    auto some = again->copy_some_to(*to, 100);
    ASSERT_TRUE(some);
    if (!*some) GTEST_SKIP() << "no copy inside the kernel here";
    if (**some == 0) break;
    copied += **some;
  }
  EXPECT_EQ(copied, 8u);
}

TEST_F(HostileInput, ReadZraOfAFileAppendedToWhileReadAnswersWhatItHeldWhenOpened) {
  const Bytes held = forge::pattern(4 * kCopyPiece);
  const std::string path = file("growing.zra", held);
  AppendOnRead growing(path, forge::pattern(64 * 1024, 2), 64);
  auto answer = answer_of("read_zra", path);
  ASSERT_TRUE(answer) << "no answer within 30 s";
  auto* bytes = std::get_if<std::vector<std::uint8_t>>(&*answer);
  ASSERT_TRUE(bytes) << error_text(answer);
  EXPECT_EQ(*bytes, held);
  EXPECT_GT(growing.appended(), 0) << "the file did not grow while it was read";
}

TEST_F(HostileInput, PrepareZrOfAContainerCompletedWhileReadStopsAtItsEndWhenOpened) {
  // The media section is cut when the file is opened; another program writes the rest meanwhile.
  Container c;
  c.media = forge::pattern(3 * kCopyPiece);
  c.sparks = forge::floats({1.5f});
  const Bytes whole = c.bytes();
  const std::size_t cut = whole.size() - kCopyPiece;
  const std::string path = file("completed.zra", Bytes(whole.begin(), whole.begin() + static_cast<long>(cut)));
  AppendOnRead growing(path, Bytes(whole.begin() + static_cast<long>(cut), whole.end()), 1);
  auto answer = answer_of("prepare_zr", path);
  EXPECT_EQ(error_text(answer), "failed to fill whole buffer");
}

TEST_F(HostileInput, SparseSectionsClaimingGigabytesAreRefusedWithoutTheMemory) {
  constexpr std::uint32_t kHuge = 0xFFFFFFFFu;
  struct Case {
    const char* what;
    std::optional<std::uint32_t> Container::*length;
    std::string error;
  };
  const Case cases[] = {
      {"metadata", &Container::meta_len, "metadata section too large (4294967295 bytes, at most 1048576)"},
      {"lyrics", &Container::lyrics_len, "lyric section too large (4294967295 bytes, at most 1048576)"},
      {"sparks", &Container::spark_data_len, "spark section too large (4294967295 bytes, at most 1048576)"},
  };
  const std::string earlier = earlier_media();
  for (const auto& c : cases) {
    Container container;
    container.*c.length = kHuge;
    const Bytes header = container.header();
    // Every section is there, the huge one as a hole on disk.
    const std::string path = sparse_file(std::string(c.what) + ".zra", header, kHeaderSize + std::uint64_t{kHuge});
    {
      probe::MemoryCeiling ceiling(64 << 20);
      probe::reset();
      EXPECT_EQ(error_text(answer_of("prepare_zr", path)), c.error);
      EXPECT_LT(probe::peak_live_bytes(), std::size_t{1} << 20) << c.what;
    }
    EXPECT_EQ(media_files(), std::vector<std::string>{fs::path(earlier).filename()}) << c.what;
  }
}

// Sections at their limits, each written so that its parsed form is as large as it can be
// (about 36, 85 and 14 MB here for the metadata, lyrics and sparks).
TEST_F(HostileInput, SectionsAtTheirLimitsTakeBoundedMemory) {
  Container meta;
  meta.meta = forge::text("[");
  while (meta.meta.size() + 3 < kMaxMetadataBytes) meta.meta.insert(meta.meta.end(), {'[', ']', ','});
  meta.meta.back() = ']';
  meta.meta.resize(kMaxMetadataBytes, ' ');
  Container lyrics;
  lyrics.lyrics = forge::lyrics(std::vector<forge::Lyric>((kMaxLyricsBytes - 4) / 6, {0.5f, ""}));
  Container sparks;
  sparks.sparks = forge::floats(std::vector<float>(kMaxSparkBytes / 4, 1.25f));

  for (const auto& [what, c] : {std::pair{"metadata", meta}, std::pair{"lyrics", lyrics}, std::pair{"sparks", sparks}}) {
    const std::string path = file(std::string(what) + ".zra", c.bytes());
    probe::MemoryCeiling ceiling(128 << 20);
    // What the command holds: the record, then its text.
    auto record = prepare_zr(path);
    ASSERT_TRUE(record) << what << ": " << record.error();
    EXPECT_FALSE(to_json_text(*record).empty()) << what;
  }
}

TEST_F(HostileInput, CleanUpLeavesOtherUsersEntries) {
  if (geteuid() != 0) GTEST_SKIP() << "only root can give a file to another user";
  constexpr uid_t kOther = 65534;
  const fs::path theirs = temp_ / "zra-media-theirs.mp3";
  const fs::path their_link = temp_ / "zra-media-their-link";
  const fs::path ours = temp_ / "zra-media-ours.mp3";
  forge::write_file(theirs.string(), forge::text("theirs"));
  forge::write_file(ours.string(), forge::text("ours"));
  fs::create_symlink(ours, their_link);
  ASSERT_EQ(chown(theirs.c_str(), kOther, kOther), 0);
  ASSERT_EQ(lchown(their_link.c_str(), kOther, kOther), 0);

  Container c;
  c.media = forge::text("new");
  auto record = prepare_track(file("new.zra", c.bytes()));
  ASSERT_TRUE(record) << record.error();
  std::vector<std::string> kept = {"zra-media-their-link", "zra-media-theirs.mp3",
                                   fs::path(record->media_path).filename()};
  std::sort(kept.begin(), kept.end());
  EXPECT_EQ(media_files(), kept);
  EXPECT_EQ(forge::read_file(theirs.string()), forge::text("theirs"));
}

TEST_F(HostileInput, ARelativeTmpdirGivesAnAbsoluteMediaPath) {
  const fs::path saved = fs::current_path();
  fs::current_path(root_);
  setenv("TMPDIR", "temp", 1);
  Container c;
  c.media = forge::text("m");
  auto record = prepare_track(file("relative.zra", c.bytes()));
  fs::current_path(saved);
  ASSERT_TRUE(record) << record.error();
  EXPECT_EQ(fs::path(record->media_path).parent_path(), temp_);
  EXPECT_EQ(forge::read_file(record->media_path), c.media);
}

}  // namespace
}  // namespace zra
