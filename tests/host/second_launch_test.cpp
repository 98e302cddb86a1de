/*
 * Drives on_second_launch with a fake application handle that records every call it receives. Each
 * case checks two things: the lines returned to be told, and the exact ordered list of calls made
 * on the app and its main window. The cases cover which argument is taken as the file to open and
 * how a relative path is joined to the later start's working directory. They also cover that a
 * failing emit, a failing focus or a missing window leaves the returned lines empty and cuts
 * nothing short before it.
 */
#include "second_launch.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "platform/file.h"
#include "quoted_text.h"

namespace zra {
namespace {

// Writes down, in order, what the callback asked of the application and its window.
class FakeApp final : public shell::AppHandle {
 public:
  // Logs each focus request into the owning FakeApp's call list, so window calls interleave in
  // order with emit and get_window; focus_works decides what it returns.
  class FakeWindow final : public shell::Window {
   public:
    explicit FakeWindow(FakeApp& app) : app_(app) {}
    const std::string& label() const override { return label_; }
    bool set_focus() override {
      app_.calls.push_back("focus main");
      return app_.focus_works;
    }

   private:
    FakeApp& app_;
    std::string label_ = "main";
  };

  bool emit(const std::string& event, const shell::Json& payload) override {
    calls.push_back("emit " + event + " " + payload.dump());
    return emit_works;
  }
  shell::Window* get_window(const std::string& label) override {
    calls.push_back("get_window " + label);
    // Only the label "main" finds a window, and only while has_main holds; any other label, or a
    // windowless app, gets null.
    return has_main && label == "main" ? &window_ : nullptr;
  }

  std::vector<std::string> calls;
  bool has_main = true;
  bool emit_works = true;
  bool focus_works = true;

 private:
  // The window keeps a reference to this app and writes into its calls.
  FakeWindow window_{*this};
};

using Calls = std::vector<std::string>;
using Lines = std::vector<std::string>;

// An absolute folder on every system, as a later start's working directory.
std::string working_folder() { return platform::temp_folder().value(); }

// The calls expected when a file is opened: one open-file event whose payload is the path dumped
// as a JSON string, then a lookup of the main window and a request for its focus. For example, a
// path /tmp/a.zra expects the emit line ending in "/tmp/a.zra" in quotes, then get_window main,
// then focus main.
Calls opens(const std::string& path) {
  return {"emit open-file " + shell::Json(path).dump(), "get_window main", "focus main"};
}

// What every case that opens nothing expects: the window is still looked up and the focus still
// asked for.
const Calls focus_only = {"get_window main", "focus main"};

TEST(SecondLaunch, SendsTheFirstContainerAmongTheArgumentsThenAsksForTheFocus) {
  struct Case {
    const char* what;
    std::vector<std::string> args;
    Calls calls;
    Lines told;
  };
  const std::string cwd = working_folder();
  // Relative arguments are expected joined to cwd as written, so "B.ZRB" becomes join_path(cwd,
  // "B.ZRB") with its upper-case extension unchanged.
  const auto in_cwd = [&](const char* name) { return opens(platform::join_path(cwd, name)); };
  const std::string invalid_utf8 = "bad\xff.zra";
  const std::string lone_surrogate = "x\xED\xA0\x80.zrb";  // WTF-8; never valid UTF-8
  const Case cases[] = {
      {"no arguments at all", {}, focus_only, {}},
      {"only the program path", {"/usr/bin/zra-player"}, focus_only, {}},
      {"the program path is never taken", {"/opt/player.zra"}, focus_only, {}},
      {"nor is one that is not valid UTF-8", {"/opt/bad\xff"}, focus_only, {}},
      {"nothing passes the test", {"zra-player", "notes.txt", "song.mp3"}, focus_only, {}},
      {"the container after a text file, as written",
       {"zra-player", "notes.txt", "B.ZRB"},
       in_cwd("B.ZRB"),
       {}},
      {"only the first of two containers", {"zra-player", "a.zra", "b.zrb"}, in_cwd("a.zra"), {}},
      {"an argument that is not valid UTF-8 is skipped, and told",
       {"zra-player", invalid_utf8, "ok.zra"},
       in_cwd("ok.zra"),
       {R"(argument "bad\xFF.zra" skipped: not valid UTF-8)"}},
      {"each of them, when no container is left",
       {"zra-player", invalid_utf8, "notes.txt", lone_surrogate},
       focus_only,
       {R"(argument "bad\xFF.zra" skipped: not valid UTF-8)",
        R"(argument "x\xED\xA0\x80.zrb" skipped: not valid UTF-8)"}},
      {"but not one after the container, which is never looked at",
       {"zra-player", "ok.zra", invalid_utf8},
       in_cwd("ok.zra"),
       {}},
  };
  // A fresh FakeApp per case keeps the call lists of the cases apart.
  for (const auto& c : cases) {
    FakeApp app;
    EXPECT_EQ(on_second_launch(app, c.args, cwd), c.told) << c.what;
    EXPECT_EQ(app.calls, c.calls) << c.what;
  }
}

// A relative path names a file of the later start's working directory, never this instance's;
// when that start could not read its folder (it was removed), no file is opened, whatever "/"
// or this instance's folder holds under that name.
TEST(SecondLaunch, TakesARelativePathFromTheLaterStartsWorkingDirectory) {
  struct Case {
    const char* what;
    std::optional<std::string> cwd;
    std::string arg;
    Calls calls;
    Lines told;
  };
  const std::string cwd = working_folder();
  // Built from cwd, so it is absolute on every system without naming a root.
  const std::string absolute = platform::join_path(platform::join_path(cwd, "elsewhere"), "x.zra");
  const std::string lone_surrogate = "\xED\xA0\x80";  // WTF-8; never valid UTF-8
  // Joining a lone surrogate makes a folder path that is not valid UTF-8; the last case uses it as
  // the working directory.
  const std::string invalid_folder = platform::join_path(cwd, lone_surrogate);
  const std::string unknown_folder =
      R"("home/me/music/t.zra" not opened: the working directory could not be read)";
  const Case cases[] = {
      {"a name in that folder", cwd, "song.zra", opens(platform::join_path(cwd, "song.zra")), {}},
      {"a path up and down from it, unchanged", cwd, "../songs/x.zra",
       opens(platform::join_path(cwd, "../songs/x.zra")), {}},
      {"an absolute path stays as it is", cwd, absolute, opens(absolute), {}},
      {"an absolute path needs no working directory", std::nullopt, absolute, opens(absolute), {}},
      {"a relative path from a folder that could not be read is not opened", std::nullopt,
       "home/me/music/t.zra", focus_only, {unknown_folder}},
      {"nor one with an empty working directory", "", "x.zra", focus_only,
       {R"("x.zra" not opened: the folder it is relative to is unknown)"}},
      {"nor one with a relative working directory", "music", "x.zra", focus_only,
       {R"("x.zra" not opened: the folder it is relative to is unknown)"}},
      {"nor one that the folder makes invalid text", invalid_folder, "x.zra", focus_only,
       {R"("x.zra" not opened: the working directory )" + quoted_text(invalid_folder) +
        " is not valid UTF-8"}},
  };
  for (const auto& c : cases) {
    FakeApp app;
    // The program path comes first, as in a real argument list, so c.arg is the only argument that
    // can be taken.
    EXPECT_EQ(on_second_launch(app, {"zra-player", c.arg}, c.cwd), c.told) << c.what;
    EXPECT_EQ(app.calls, c.calls) << c.what;
  }
}

TEST(SecondLaunch, FailuresOfTheShellAreIgnored) {
  const std::string cwd = working_folder();
  const Calls sent = opens(platform::join_path(cwd, "x.zra"));
  FakeApp failing;
  failing.emit_works = false;
  failing.focus_works = false;
  // With emit and focus both failing, every call is still made in order and nothing is told.
  EXPECT_EQ(on_second_launch(failing, {"zra-player", "x.zra"}, cwd), Lines{});
  EXPECT_EQ(failing.calls, sent);

  FakeApp windowless;
  windowless.has_main = false;
  EXPECT_EQ(on_second_launch(windowless, {"zra-player", "x.zra"}, cwd), Lines{});
  // Without a main window the sequence stops after the lookup, and no focus is requested.
  EXPECT_EQ(windowless.calls, (Calls{sent[0], sent[1]}));
}

}  // namespace
}  // namespace zra
