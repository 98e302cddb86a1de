#include "second_launch.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace zra {
namespace {

// Writes down, in order, what the callback asked of the application and its window.
class FakeApp final : public shell::AppHandle {
 public:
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
    return has_main && label == "main" ? &window_ : nullptr;
  }

  std::vector<std::string> calls;
  bool has_main = true;
  bool emit_works = true;
  bool focus_works = true;

 private:
  FakeWindow window_{*this};
};

using Calls = std::vector<std::string>;

TEST(SecondLaunch, SendsTheFirstContainerAmongTheArgumentsThenAsksForTheFocus) {
  struct Case {
    const char* what;
    std::vector<std::string> args;
    Calls calls;
  };
  const Calls focus_only = {"get_window main", "focus main"};
  const std::string invalid_utf8 = "bad\xff.zra";
  const Case cases[] = {
      {"no arguments at all", {}, focus_only},
      {"only the program path", {"/usr/bin/zra-player"}, focus_only},
      {"the program path is never taken", {"/opt/player.zra"}, focus_only},
      {"nothing passes the test", {"zra-player", "notes.txt", "song.mp3"}, focus_only},
      {"the container after a text file, exactly as written",
       {"zra-player", "notes.txt", "B.ZRB"},
       {"emit open-file \"B.ZRB\"", "get_window main", "focus main"}},
      {"only the first of two containers",
       {"zra-player", "a.zra", "b.zrb"},
       {"emit open-file \"a.zra\"", "get_window main", "focus main"}},
      {"a relative path goes as it is",
       {"zra-player", "../songs/x.zra"},
       {"emit open-file \"../songs/x.zra\"", "get_window main", "focus main"}},
      {"an argument that is not valid UTF-8 is skipped",
       {"zra-player", invalid_utf8, "ok.zra"},
       {"emit open-file \"ok.zra\"", "get_window main", "focus main"}},
  };
  for (const auto& c : cases) {
    FakeApp app;
    on_second_launch(app, c.args, "/somewhere/else");
    EXPECT_EQ(app.calls, c.calls) << c.what;
  }
}

TEST(SecondLaunch, IgnoresTheWorkingDirectory) {
  FakeApp here, there;
  on_second_launch(here, {"zra-player", "x.zra"}, "/home/a");
  on_second_launch(there, {"zra-player", "x.zra"}, "");
  EXPECT_EQ(here.calls, there.calls);
  EXPECT_EQ(here.calls.front(), "emit open-file \"x.zra\"");
}

TEST(SecondLaunch, FailuresOfTheShellAreIgnored) {
  FakeApp failing;
  failing.emit_works = false;
  failing.focus_works = false;
  on_second_launch(failing, {"zra-player", "x.zra"}, "/");
  EXPECT_EQ(failing.calls, (Calls{"emit open-file \"x.zra\"", "get_window main", "focus main"}));

  FakeApp windowless;
  windowless.has_main = false;
  on_second_launch(windowless, {"zra-player", "x.zra"}, "/");
  EXPECT_EQ(windowless.calls, (Calls{"emit open-file \"x.zra\"", "get_window main"}));
}

}  // namespace
}  // namespace zra
