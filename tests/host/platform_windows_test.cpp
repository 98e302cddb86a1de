// What the platform module does on Windows alone.
#include <gtest/gtest.h>

#include <windows.h>
#include <aclapi.h>

#include <filesystem>
#include <memory>

#include "io_error.h"
#include "platform/file.h"
#include "platform/ipc_channel.h"
#include "platform/platform.h"
#include "platform/windows_text.h"
#include "prepare_fixture.h"

namespace zra {
namespace {

namespace fs = std::filesystem;

// For each of three common codes the text must be the system's message followed by " (os error
// N)"; the ASSERT_GT makes sure some message sits before that tail.
TEST(WindowsIoError, TellsTheSystemsTextWithTheCode) {
  for (int code : {ERROR_FILE_NOT_FOUND, ERROR_ACCESS_DENIED, ERROR_SHARING_VIOLATION}) {
    const std::string text = IoError::os(code).describe();
    const std::string tail = " (os error " + std::to_string(code) + ")";
    ASSERT_GT(text.size(), tail.size());
    EXPECT_TRUE(text.ends_with(tail)) << text;
    // The system's line break is gone; its words (Wine's differ from Windows') stay.
    EXPECT_EQ(text.find_first_of("\r\n"), std::string::npos) << text;
  }
  ::SetLastError(ERROR_ACCESS_DENIED);
  // last_os_error reads the calling thread's last error, just set above; ERROR_ACCESS_DENIED is 5,
  // so both texts must match.
  EXPECT_EQ(IoError::last_os_error().describe(), IoError::os(5).describe());
  EXPECT_TRUE(IoError::out_of_memory().describe().ends_with(" (os error 8)"));
  // A code the system has no words for.
  EXPECT_EQ(IoError::os(0x2FFFFFFF).describe(), "Unknown error 805306367 (os error 805306367)");
}

// Starts the probe beside this program with a command line of the test's own and gives what it
// printed: the launch file it found, or "<none>".
std::string launch_file_of(const std::wstring& command_line) {
  // The probe is looked up next to the running test binary, under the file name
  // ZRA_LAUNCH_FILE_PROBE gives.
  wchar_t self[MAX_PATH];
  ::GetModuleFileNameW(nullptr, self, MAX_PATH);
  const std::wstring probe = (fs::path(self).parent_path() / ZRA_LAUNCH_FILE_PROBE).native();

  // The pipe handles are made inheritable so the child can take the write end as its output; the
  // read end loses inheritance right after, so only the parent holds it.
  SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
  HANDLE read_end = nullptr, write_end = nullptr;
  EXPECT_TRUE(::CreatePipe(&read_end, &write_end, &inherit, 0));
  ::SetHandleInformation(read_end, HANDLE_FLAG_INHERIT, 0);
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdOutput = write_end;
  startup.hStdError = ::GetStdHandle(STD_ERROR_HANDLE);
  PROCESS_INFORMATION process{};
  std::wstring line = command_line;
  // The program to run is named on its own, so the first token of the command line, such as
  // "C:\opt\player.zra", is only what the probe sees as its own path.
  const bool started = ::CreateProcessW(probe.c_str(), line.data(), nullptr, nullptr, TRUE, 0,
                                        nullptr, nullptr, &startup, &process);
  ::CloseHandle(write_end);
  // The parent's copy of the write end is already closed, so the read loop below ends once the
  // child exits and closes its inherited copy; if the launch failed, the first ReadFile ends it
  // and the result is empty.
  EXPECT_TRUE(started) << ::GetLastError();
  std::string out;
  char buffer[4096];
  DWORD got = 0;
  while (::ReadFile(read_end, buffer, sizeof buffer, &got, nullptr) && got > 0) out.append(buffer, got);
  ::CloseHandle(read_end);
  if (started) {
    ::WaitForSingleObject(process.hProcess, INFINITE);
    ::CloseHandle(process.hProcess);
    ::CloseHandle(process.hThread);
  }
  return out;
}

TEST(WindowsScanLaunchFile, ReadsTheWideCommandLine) {
  struct Case {
    const wchar_t* command_line;
    const char* launch_file;
  };
  const Case cases[] = {
      {L"zra-player.exe", "<none>"},
      {L"zra-player.exe notes.txt --flag", "<none>"},
      {L"zra-player.exe notes.txt B.ZRB c.zra", "B.ZRB"},
      // Outside the ANSI code page, quoted with a space, and the quotes taken off.
      {L"zra-player.exe \"C:\\My Music\\\u66f2 \U0001F3B5.ZRA\"", "C:\\My Music\\\xE6\x9B\xB2 \xF0\x9F\x8E\xB5.ZRA"},
      {L"zra-player.exe \u00c4\u00d6\u00dc.zRa", "\xC3\x84\xC3\x96\xC3\x9C.zRa"},
      // The program's own path is never taken.
      {L"C:\\opt\\player.zra", "<none>"},
      {L"C:\\opt\\player.zra x.zrb", "x.zrb"},
  };
  for (const auto& c : cases) EXPECT_EQ(launch_file_of(c.command_line), c.launch_file);
}

// The argument holding a lone surrogate cannot become UTF-8, so it is dropped although it ends in
// .zra, and the scan goes on to "good.zrb".
TEST(WindowsScanLaunchFile, SkipsAnArgumentThatIsNotUnicode) {
  std::wstring line = L"zra-player.exe ";
  line += static_cast<wchar_t>(0xD800);  // a lone surrogate: a legal argument, not text
  line += L".zra good.zrb";
  EXPECT_EQ(launch_file_of(line), "good.zrb");
}

class WindowsFileTest : public PrepareTestBase, public ::testing::Test {};

// The temporary folder may be shared (TMP can point anywhere): the media file lets in its user,
// and no one but the system itself, whatever the folder would pass on.
TEST_F(WindowsFileTest, TheMediaFileIsTheUsersAlone) {
  forge::Container c;
  c.media = forge::text("m");
  // prepare_ok writes the container under root_ and extracts its media into the test's own
  // temporary folder.
  const std::string path = prepare_ok(c.bytes()).media_path;

  PACL dacl = nullptr;
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  // Only the access list is asked for; dacl points into descriptor, which the system allocates and
  // owned releases with LocalFree.
  ASSERT_EQ(::GetNamedSecurityInfoW(platform::to_wide(path).c_str(), SE_FILE_OBJECT,
                                    DACL_SECURITY_INFORMATION, nullptr, nullptr, &dacl, nullptr,
                                    &descriptor),
            ERROR_SUCCESS);
  std::unique_ptr<void, decltype(&::LocalFree)> owned(descriptor, &::LocalFree);
  ASSERT_NE(dacl, nullptr) << "no access list lets everyone in";

  HANDLE token = nullptr;
  ASSERT_TRUE(::OpenProcessToken(::GetCurrentProcess(), TOKEN_QUERY, &token));
  // The 256 bytes are taken as room for the TOKEN_USER and its SID; me points into this buffer, so
  // the buffer must outlive every use of me.
  std::vector<std::uint8_t> user(256);
  DWORD size = 0;
  ASSERT_TRUE(::GetTokenInformation(token, TokenUser, user.data(), user.size(), &size));
  ::CloseHandle(token);
  const PSID me = reinterpret_cast<TOKEN_USER*>(user.data())->User.Sid;
  std::uint8_t system_sid[SECURITY_MAX_SID_SIZE];
  DWORD sid_size = sizeof system_sid;
  ASSERT_TRUE(::CreateWellKnownSid(WinLocalSystemSid, nullptr, system_sid, &sid_size));

  bool user_has_all = false;
  // Only access-allowed entries are checked, and each must name the user or the local system
  // account; other entry types are skipped.
  for (DWORD i = 0; i < dacl->AceCount; ++i) {
    ACCESS_ALLOWED_ACE* ace = nullptr;
    ASSERT_TRUE(::GetAce(dacl, i, reinterpret_cast<void**>(&ace)));
    if (ace->Header.AceType != ACCESS_ALLOWED_ACE_TYPE) continue;
    const PSID who = &ace->SidStart;
    EXPECT_TRUE(::EqualSid(who, me) || ::EqualSid(who, system_sid)) << "entry " << i << " lets in someone else";
    // The user's entry must carry every bit of FILE_ALL_ACCESS; if several entries name the user,
    // the last one decides.
    if (::EqualSid(who, me)) user_has_all = (ace->Mask & FILE_ALL_ACCESS) == FILE_ALL_ACCESS;
  }
  EXPECT_TRUE(user_has_all);
}

// While file is open, a second open for reading must fail with a sharing violation even though it
// offers every share mode itself, so the handle from create_new_private shares nothing with
// readers.
TEST_F(WindowsFileTest, NoOneElseOpensTheMediaFileWhileItIsWritten) {
  const std::string path = forge::utf8(temp_ / "zra-media-1.mp3");
  auto file = platform::create_new_private(path);
  ASSERT_TRUE(file);
  HANDLE other = ::CreateFileW(platform::to_wide(path).c_str(), GENERIC_READ,
                               FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                               OPEN_EXISTING, 0, nullptr);
  EXPECT_EQ(other, INVALID_HANDLE_VALUE);
  EXPECT_EQ(::GetLastError(), static_cast<DWORD>(ERROR_SHARING_VIOLATION));
  if (other != INVALID_HANDLE_VALUE) ::CloseHandle(other);
}

// The reverse of the test above: the reader's handle must share writing and deleting, so another
// handle may rewrite or remove the container while it is read.
TEST_F(WindowsFileTest, TheContainerMayBeWrittenAndDeletedWhileItIsRead) {
  const std::string path = container(forge::Container{}.bytes());
  auto file = platform::open_for_reading(path);
  ASSERT_TRUE(file);
  HANDLE writer = ::CreateFileW(platform::to_wide(path).c_str(), GENERIC_WRITE,
                                FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                OPEN_EXISTING, 0, nullptr);
  EXPECT_NE(writer, INVALID_HANDLE_VALUE) << ::GetLastError();
  if (writer != INVALID_HANDLE_VALUE) ::CloseHandle(writer);
  EXPECT_TRUE(::DeleteFileW(platform::to_wide(path).c_str())) << ::GetLastError();
}

// The relative path is 200 + 1 + 200 + 4 = 405 characters, past MAX_PATH's 260, and must still be
// found under the working folder.
TEST_F(WindowsFileTest, ALongRelativePathIsTakenFromTheWorkingFolder) {
  const std::string long_name(200, 'n');
  const std::string relative = long_name + "\\" + long_name + ".zra";
  fs::create_directories(forge::fs_path(forge::utf8(root_ / long_name)));
  forge::write_file(forge::utf8(root_ / relative), forge::Container{}.bytes());
  // The working folder is process-wide; it is restored before any ASSERT can end the test, so
  // later tests never run inside root_.
  wchar_t saved[MAX_PATH];
  ::GetCurrentDirectoryW(MAX_PATH, saved);
  ASSERT_TRUE(::SetCurrentDirectoryW(root_.c_str()));
  auto file = platform::open_for_reading(relative);
  // Nothing named missing exists on disk, so this opens only when "missing\.." is folded away as
  // text before the lookup.
  auto through_dot_dot = platform::open_for_reading(long_name + "\\missing\\..\\" + long_name + ".zra");
  ::SetCurrentDirectoryW(saved);
  ASSERT_TRUE(file) << file.error().describe();
  EXPECT_EQ(file->remaining().value(), forge::Container{}.bytes().size());
  EXPECT_TRUE(through_dot_dot) << "the \\\\?\\ form takes no \"..\"; the path is normalised first";
}

// An absolute TMP folder comes back with one trailing backslash; a relative one is first joined to
// the current working folder.
TEST(WindowsTempFolder, IsTheFolderOfTmpMadeAbsoluteWithTheSeparatorAtTheEnd) {
  forge::ScratchFolder scratch("zra-temp-\xE6\x9B\xB2");
  forge::TmpdirOverride tmpdir(scratch.path());
  EXPECT_EQ(platform::temp_folder().value(), forge::utf8(scratch.path()) + "\\");
  tmpdir.set("relative\\temp");
  EXPECT_EQ(platform::temp_folder().value(), forge::utf8(fs::current_path() / "relative" / "temp") + "\\");
}

// absolute_path joins path to folder by the system's rules for drives and shares, keeping ".." and
// forward slashes as written and not doubling a trailing separator; C:\music with \x\a.zra takes
// the drive's root and gives C:\x\a.zra. It yields nothing when the answer rests on an unknown
// working folder: an empty or relative folder with a relative path, or a drive-relative path on
// another drive.
TEST(WindowsAbsolutePath, FollowsTheSystemsDrivesAndShares) {
  const struct {
    const char* folder;
    const char* path;
    std::optional<std::string> absolute;
  } cases[] = {
      {R"(C:\music)", "a.zra", R"(C:\music\a.zra)"},
      {R"(C:\music\)", "a.zra", R"(C:\music\a.zra)"},
      {R"(C:\music)", R"(..\b\a.zra)", R"(C:\music\..\b\a.zra)"},
      {R"(C:\music)", R"(D:\x\a.zra)", R"(D:\x\a.zra)"},
      {R"(C:\music)", "D:/x/a.zra", "D:/x/a.zra"},
      {R"(C:\music)", R"(\\server\share\a.zra)", R"(\\server\share\a.zra)"},
      {"", R"(\\server\share\a.zra)", R"(\\server\share\a.zra)"},
      {R"(C:\music)", R"(\\?\C:\long\a.zra)", R"(\\?\C:\long\a.zra)"},
      // Rooted without a drive: the root of the folder's drive or share.
      {R"(C:\music)", R"(\x\a.zra)", R"(C:\x\a.zra)"},
      {R"(\\server\share\music)", R"(\a.zra)", R"(\\server\share\a.zra)"},
      // A drive without a root: that drive's working folder, known only when it is the folder's.
      {R"(C:\music)", "C:a.zra", R"(C:\music\a.zra)"},
      {R"(D:\music)", "C:a.zra", std::nullopt},
      {"C:\\m\xE6\x9B\xB2", "\xE6\x9B\xB2.zra", "C:\\m\xE6\x9B\xB2\\\xE6\x9B\xB2.zra"},
      {"", "a.zra", std::nullopt},
      {"music", "a.zra", std::nullopt},
  };
  for (const auto& c : cases)
    EXPECT_EQ(platform::absolute_path(c.folder, c.path), c.absolute) << c.folder << " + " << c.path;
}

// A named pipe and the NUL device are not regular files: prepare_track must fail with the
// not_regular_file description, leave the count of open files unchanged, and add no media file
// beside the one made earlier.
TEST_F(WindowsFileTest, APipeOrADeviceIsNoContainer) {
  const std::string pipe = R"(\\.\pipe\zra-not-a-container)";
  HANDLE server = ::CreateNamedPipeW(platform::to_wide(pipe).c_str(), PIPE_ACCESS_DUPLEX, PIPE_TYPE_BYTE, 1, 4096,
                                     4096, 0, nullptr);
  ASSERT_NE(server, INVALID_HANDLE_VALUE);
  const std::string earlier = prepare_ok(forge::Container{}.bytes()).media_path;
  for (const std::string& path : {pipe, std::string("NUL"), std::string(R"(\\.\NUL)")}) {
    const int before = forge::open_files();
    auto record = prepare_track(path);
    ASSERT_FALSE(record) << path;
    EXPECT_EQ(record.error(), "open failed: " + IoError::not_regular_file().describe()) << path;
    EXPECT_EQ(forge::open_files(), before) << path;
    EXPECT_EQ(media_files(), std::vector<std::string>{forge::utf8(forge::fs_path(earlier).filename())});
  }
  ::CloseHandle(server);
}

TEST_F(WindowsFileTest, OwnFilesAndFoldersAreTheUsers) {
  const std::string file = container(forge::Container{}.bytes());
  EXPECT_TRUE(platform::owned_by_current_user(file));
  EXPECT_TRUE(platform::owned_by_current_user(forge::utf8(temp_)));
  EXPECT_FALSE(platform::owned_by_current_user(forge::utf8(root_ / "missing")));
}

// GetTempPathW promises no more than 260 characters; Wine fails a longer folder.
TEST_F(WindowsFileTest, ATemporaryFolderTooLongForTheSystemFailsThePreparation) {
  // The folder grows by 61 characters at a time until past 300; from a 40-character root it goes
  // 101, 162, 223, 284, 345.
  std::string folder = forge::utf8(root_);
  while (folder.size() <= 300) folder += "\\" + std::string(60, 't');
  fs::create_directories(forge::fs_path(folder));
  tmpdir_.set(forge::fs_path(folder));
  auto temp = platform::temp_folder();
  const std::string path = container(forge::Container{}.bytes());
  auto record = prepare_track(path);
  // Either outcome passes: if the system hands back the long folder, the media must land inside
  // it; if not, temp_folder fails with ERROR_FILENAME_EXCED_RANGE and prepare_track gives that
  // same description as its error.
  if (temp) {
    EXPECT_EQ(*temp, folder + "\\");
    ASSERT_TRUE(record) << record.error();
    EXPECT_TRUE(record->media_path.starts_with(*temp));
  } else {
    EXPECT_EQ(temp.error().describe(), IoError::os(ERROR_FILENAME_EXCED_RANGE).describe());
    ASSERT_FALSE(record);
    EXPECT_EQ(record.error(), temp.error().describe());
  }
}

// TMP and XDG_RUNTIME_DIR are set to other folders to show they play no part: the places are the
// ten machine-wide pipes discord-ipc-0 to discord-ipc-9.
TEST(WindowsDiscordIpcPlaces, AreTheTenPipesOfTheMachine) {
  forge::EnvironmentOverride tmp("TMP", "C:\\elsewhere"), xdg("XDG_RUNTIME_DIR", "C:\\run");
  const auto places = platform::discord_ipc_places();
  ASSERT_EQ(places.size(), 10u);
  for (int i = 0; i < 10; ++i) EXPECT_EQ(places[i], R"(\\?\pipe\discord-ipc-)" + std::to_string(i));
}

TEST(WindowsThread, RunsTheJobOnANamedThreadWithTheStackAsked) {
  ULONG_PTR low = 0, high = 0;
  DWORD thread = 0;
  std::wstring name;
  // The job records the stack bounds, thread id and description it sees; they are read only after
  // run_on_thread returns, which it must do once the job has finished.
  auto error = platform::run_on_thread("build-context", 8 * 1024 * 1024, [&] {
    ::GetCurrentThreadStackLimits(&low, &high);
    thread = ::GetCurrentThreadId();
    using GetThreadDescription = HRESULT(WINAPI*)(HANDLE, wchar_t**);
    auto get = reinterpret_cast<GetThreadDescription>(reinterpret_cast<void*>(
        ::GetProcAddress(::GetModuleHandleW(L"kernel32.dll"), "GetThreadDescription")));
    wchar_t* description = nullptr;
    if (get && SUCCEEDED(get(::GetCurrentThread(), &description))) {
      name = description;
      ::LocalFree(description);
    }
  });
  EXPECT_EQ(error, std::nullopt);
  EXPECT_NE(thread, ::GetCurrentThreadId());
  EXPECT_GE(high - low, 8u * 1024 * 1024);
  EXPECT_EQ(name, L"build-context");
}

}  // namespace
}  // namespace zra
