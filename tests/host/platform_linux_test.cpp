// What the platform module does on Linux alone.
#include <gtest/gtest.h>

#include <pthread.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>

#include <sys/socket.h>
#include <sys/un.h>

#include <cstring>

#include "discord_ipc.h"
#include "discord_sandbox.h"
#include "launch_file.h"
#include "platform/file.h"
#include "platform/ipc_channel.h"
#include "platform/platform.h"
#include "prepare_fixture.h"

namespace zra {
namespace {

namespace fs = std::filesystem;
using forge::Container;

// The code in parentheses is the errno value itself, e.g. ENOENT gives 2. last_os_error reads
// errno when it is called, so setting ENOSPC just before gives 28.
TEST(LinuxIoError, TellsTheSystemsText) {
  EXPECT_EQ(IoError::os(ENOENT).describe(), "No such file or directory (os error 2)");
  EXPECT_EQ(IoError::os(EACCES).describe(), "Permission denied (os error 13)");
  EXPECT_EQ(IoError::out_of_memory().describe(), "Cannot allocate memory (os error 12)");
  errno = ENOSPC;
  EXPECT_EQ(IoError::last_os_error().describe(), "No space left on device (os error 28)");
}

// The strings are taken by value so that their data() gives mutable char* pointers that stay valid
// for the whole scan.
std::optional<std::string> scan(std::vector<std::string> args) {
  std::vector<char*> argv;
  for (auto& arg : args) argv.push_back(arg.data());
  return scan_launch_file(static_cast<int>(argv.size()), argv.data());
}

TEST(LinuxScanLaunchFile, TakesTheFirstPassingArgumentAsWritten) {
  EXPECT_EQ(scan({"/usr/bin/zra-player"}), std::nullopt);
  EXPECT_EQ(scan({"/usr/bin/zra-player", "notes.txt", "--flag"}), std::nullopt);
  EXPECT_EQ(scan({"/usr/bin/zra-player", "notes.txt", "B.ZRB", "c.zra"}), "B.ZRB");
  EXPECT_EQ(scan({"/usr/bin/zra-player", "a.zra", "b.zra"}), "a.zra");
}

// argv[0] is skipped even when it ends in ".zra"; only what follows it is searched.
TEST(LinuxScanLaunchFile, NeverTakesTheProgramPath) {
  EXPECT_EQ(scan({"/opt/player.zra"}), std::nullopt);
  EXPECT_EQ(scan({"/opt/player.zra", "x.zrb"}), "x.zrb");
}

TEST(LinuxScanLaunchFile, SkipsArgumentsThatAreNotUnicode) {
  const std::string latin1_name = "caf\xe9.zra";  // Latin-1, not UTF-8
  EXPECT_EQ(scan({"zra-player", latin1_name}), std::nullopt);
  EXPECT_EQ(scan({"zra-player", latin1_name, "good.zra"}), "good.zra");
  EXPECT_EQ(scan({"zra-player", "\xff\xfe", "caf\xc3\xa9.ZRA"}), "caf\xc3\xa9.ZRA");
}

// A count of zero with a null vector answers nothing rather than reading argv.
TEST(LinuxScanLaunchFile, HandlesAnEmptyArgumentVector) {
  EXPECT_EQ(scan_launch_file(0, nullptr), std::nullopt);
}

// An absolute TMPDIR is used as it is and a relative one is put under the current folder. An empty
// or unset TMPDIR falls back to "/tmp". join_path adds a "/" only when the folder lacks one.
TEST(LinuxTempFolder, FollowsTmpdirMadeAbsoluteAndFallsBackToTmp) {
  forge::TmpdirOverride tmpdir("/some/where");
  EXPECT_EQ(platform::temp_folder(), "/some/where");
  forge::set_env("TMPDIR", "some/where");
  EXPECT_EQ(platform::temp_folder(), (fs::current_path() / "some/where").string());
  forge::set_env("TMPDIR", "");
  EXPECT_EQ(platform::temp_folder(), "/tmp");
  forge::set_env("TMPDIR", std::nullopt);
  EXPECT_EQ(platform::temp_folder(), "/tmp");
  EXPECT_EQ(platform::join_path("/a/", "b"), "/a/b");
  EXPECT_EQ(platform::join_path("/a", "b"), "/a/b");
}

// A relative path is joined without normalising, so ".." and "." stay. An absolute path is
// returned as it is, even with an empty folder. An empty or relative folder with a relative path
// answers nullopt.
TEST(LinuxAbsolutePath, PutsARelativePathUnderTheFolder) {
  const struct {
    const char* folder;
    const char* path;
    std::optional<std::string> absolute;
  } cases[] = {
      {"/home/u", "a.zra", "/home/u/a.zra"},
      {"/home/u/", "a.zra", "/home/u/a.zra"},
      {"/home/u", "../b/./a.zra", "/home/u/../b/./a.zra"},
      {"/home/u", "/srv/a.zra", "/srv/a.zra"},
      {"", "/srv/a.zra", "/srv/a.zra"},
      {"/home/u", "C:\\a.zra", "/home/u/C:\\a.zra"},  // only "/" separates here
      {"/home/caf\xe9", "a.zra", "/home/caf\xe9/a.zra"},  // bytes, kept as they are
      {"", "a.zra", std::nullopt},
      {"music", "a.zra", std::nullopt},
  };
  for (const auto& c : cases)
    EXPECT_EQ(platform::absolute_path(c.folder, c.path), c.absolute) << c.folder << " + " << c.path;
}

// The stack check uses at least rather than equal, since the thread may get more than asked. A
// nullopt error together with the changed thread id shows the job ran on a new thread.
TEST(LinuxThread, RunsTheJobOnANamedThreadWithTheStackAsked) {
  std::size_t stack = 0;
  char name[16] = {};
  pthread_t caller = pthread_self();
  bool elsewhere = false;
  auto error = platform::run_on_thread("build-context-thread", 8 * 1024 * 1024, [&] {
    pthread_attr_t attributes;
    pthread_getattr_np(pthread_self(), &attributes);
    pthread_attr_getstacksize(&attributes, &stack);
    pthread_attr_destroy(&attributes);
    pthread_getname_np(pthread_self(), name, sizeof name);
    elsewhere = !pthread_equal(caller, pthread_self());
  });
  EXPECT_EQ(error, std::nullopt);
  EXPECT_TRUE(elsewhere);
  EXPECT_GE(stack, 8u * 1024 * 1024);
  EXPECT_STREQ(name, "build-context-t");  // Linux keeps 15 bytes of a name
}

// Joins the preparation helpers of PrepareTestBase with gtest's Test so that TEST_F can use them.
class LinuxPrepareTest : public PrepareTestBase, public ::testing::Test {};

// The extracted media file has mode 0600. A dangling link at the name counts as an existing name:
// creation fails with EEXIST (17), and the link's target is not created.
TEST_F(LinuxPrepareTest, TheMediaFileIsTheUsersAloneAndALinkIsNeverFollowed) {
  Container c;
  c.media = forge::text("m");
  const std::string path = prepare_ok(c.bytes()).media_path;
  struct stat info;
  ASSERT_EQ(stat(path.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600u);

  // A link planted at the name, pointing at a file that does not exist yet, must not be followed.
  const std::string planted = forge::utf8(temp_ / "planted");
  const std::string target = forge::utf8(root_ / "target");
  ASSERT_EQ(symlink(target.c_str(), planted.c_str()), 0);
  auto made = platform::create_new_private(planted);
  ASSERT_FALSE(made);
  EXPECT_EQ(made.error().describe(), "File exists (os error 17)");
  EXPECT_FALSE(fs::exists(target));
}

// A link carrying the media prefix is removed by clean-up while the file it points at keeps its
// content. Afterwards only the new media file is left.
TEST_F(LinuxPrepareTest, CleanUpRemovesALinkAndNeverWhatItPointsAt) {
  fs::create_symlink(root_ / "link-target", temp_ / "zra-media-link");
  forge::write_file(forge::utf8(root_ / "link-target"), forge::text("target"));
  Container c;
  const std::string path = prepare_ok(c.bytes()).media_path;
  EXPECT_EQ(media_files(), std::vector<std::string>{fs::path(path).filename().string()});
  EXPECT_EQ(forge::read_file(forge::utf8(root_ / "link-target")), forge::text("target"));
}

// The container is written before the limit is set, so only the extraction is limited. A limit of
// 1.5 pieces lets the first piece's write through and stops the second. With SIGXFSZ ignored, that
// write fails with EFBIG (27) instead of killing the process. The limit and the handler are
// restored before any assertion, so a failure leaves neither changed.
TEST_F(LinuxPrepareTest, WriteFailureIsTheSystemError) {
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

// The folder's name holds a byte that is not UTF-8. The media_path text shows replacement bytes in
// its place, while the file itself is written in the real folder.
TEST_F(LinuxPrepareTest, MediaPathTextReplacesWhatIsNotUtf8) {
  const fs::path odd = root_ / "temp\xFF";
  fs::create_directory(odd);
  use_temp_folder(odd);
  Container c;
  c.media = forge::text("m");
  TrackRecord record = prepare_ok(c.bytes());
  const std::string shown = forge::utf8(root_ / "temp") + "\xEF\xBF\xBD/zra-media-";
  EXPECT_TRUE(record.media_path.starts_with(shown)) << record.media_path;
  std::vector<fs::path> written;
  for (const auto& entry : fs::directory_iterator(odd)) written.push_back(entry.path());
  ASSERT_EQ(written.size(), 1u);
  EXPECT_EQ(forge::read_file(written[0].string()), c.media);
}

// The base is the first of XDG_RUNTIME_DIR, TMPDIR, TMP and TEMP that is set and not empty, else
// "/tmp", with a trailing "/" dropped. The indices checked show 50 places: five folders with ten
// numbers each, 0 to 9, in order.
TEST(LinuxDiscordIpcPlaces, FollowTheFirstTemporaryFolderThatIsSet) {
  forge::EnvironmentOverride xdg("XDG_RUNTIME_DIR", std::nullopt), tmpdir("TMPDIR", std::nullopt),
      tmp("TMP", std::nullopt), temp("TEMP", std::nullopt);
  const struct {
    std::optional<std::string> xdg, tmpdir, tmp, temp;
    std::string base;
  } cases[] = {
      {"/run/user/1000", "/var/tmp", "/t", "/u", "/run/user/1000"},
      {std::nullopt, "/var/tmp/", "/t", "/u", "/var/tmp"},
      {"", "", std::nullopt, "/u", "/u"},
      {std::nullopt, std::nullopt, "/t", std::nullopt, "/t"},
      {std::nullopt, std::nullopt, std::nullopt, std::nullopt, "/tmp"},
  };
  for (const auto& c : cases) {
    xdg.set(c.xdg);
    tmpdir.set(c.tmpdir);
    tmp.set(c.tmp);
    temp.set(c.temp);
    auto places = platform::discord_ipc_places();
    ASSERT_EQ(places.size(), 50u);
    EXPECT_EQ(places[0], c.base + "/discord-ipc-0");
    EXPECT_EQ(places[9], c.base + "/discord-ipc-9");
    EXPECT_EQ(places[10], c.base + "/app/com.discordapp.Discord/discord-ipc-0");
    EXPECT_EQ(places[20], c.base + "/.flatpak/com.discordapp.Discord/xdg-run/discord-ipc-0");
    EXPECT_EQ(places[30], c.base + "/snap.discord/discord-ipc-0");
    EXPECT_EQ(places[49], c.base + "/snap.discord-canary/discord-ipc-9");
  }
}

using LinuxDiscordIpc = forge::DiscordSandbox;

// Stopping the fixture's server first frees discord-ipc-0 under the runtime folder.
TEST_F(LinuxDiscordIpc, SkipsAStaleSocketAndLooksInTheSnapFolders) {
  server.stop();
  // A socket file with nobody behind it, as a crashed Discord leaves it.
  const auto stale = runtime.path() / "discord-ipc-0";
  int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  // The buffer was zeroed and at most size-1 bytes are copied, so the path stays NUL-terminated.
  std::strncpy(address.sun_path, stale.c_str(), sizeof address.sun_path - 1);
  ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  ::close(fd);

  // snap.discord/discord-ipc-0 (place 30) comes before snap.discord-canary/discord-ipc-3. Exactly
  // one handshake at the first and no connection to the second show the client stops at the first
  // live server after skipping the stale socket.
  fake::FakeDiscord snap((runtime.path() / "snap.discord" / "discord-ipc-0").string());
  fake::FakeDiscord later((runtime.path() / "snap.discord-canary" / "discord-ipc-3").string());
  snap.start();
  later.start();
  auto client = DiscordIpcClient::create("1234");
  ASSERT_TRUE(client);
  ASSERT_TRUE(client->connect());
  EXPECT_TRUE(client->set_activity(Activity{"Song", "Artist", std::nullopt, "zra_logo", 2}));
  EXPECT_EQ(snap.handshakes().size(), 1u);
  EXPECT_EQ(later.connections(), 0);
  EXPECT_EQ(snap.violations(), std::vector<std::string>{});
}

}  // namespace
}  // namespace zra
