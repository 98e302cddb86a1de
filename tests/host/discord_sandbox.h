// The fake Discord listening at the first place a client looks (in a private runtime folder on
// Linux; Windows has one place for the machine, private to the test's Wine prefix), and the
// presence variable unset; the server's violations fail the test.
#pragma once

#include <gtest/gtest.h>

#include "fake_discord.h"
#include "scratch.h"

namespace zra::forge {

class DiscordSandbox : public ::testing::Test {
 protected:
  DiscordSandbox() : server(discord_ipc_place(runtime.path(), 0)) {}
  void SetUp() override { server.start(); }
  void TearDown() override {
    server.stop();
    EXPECT_EQ(server.violations(), std::vector<std::string>{});
  }

  // The server's record of what shows, as plain JSON to compare with.
  nlohmann::json shown() { return nlohmann::json::parse(server.shown().dump()); }

  ScratchFolder runtime{"discord-runtime"};
  EnvironmentOverride runtime_dir{"XDG_RUNTIME_DIR", utf8(runtime.path())};
  EnvironmentOverride client_id{"ZRA_DISCORD_CLIENT_ID", std::nullopt};
  fake::FakeDiscord server;
};

}  // namespace zra::forge
