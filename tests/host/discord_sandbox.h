// A private runtime folder with the fake Discord listening at the first place a client looks,
// and the presence variable unset; the server's violations fail the test.
#pragma once

#include <gtest/gtest.h>

#include "fake_discord.h"
#include "scratch.h"

namespace zra::forge {

class DiscordSandbox : public ::testing::Test {
 protected:
  DiscordSandbox() : server(runtime.path() / "discord-ipc-0") {}
  void SetUp() override { server.start(); }
  void TearDown() override {
    server.stop();
    EXPECT_EQ(server.violations(), std::vector<std::string>{});
  }

  // The server's record of what shows, as plain JSON to compare with.
  nlohmann::json shown() { return nlohmann::json::parse(server.shown().dump()); }

  ScratchFolder runtime{"discord-runtime"};
  EnvironmentOverride runtime_dir{"XDG_RUNTIME_DIR", runtime.path().string()};
  EnvironmentOverride client_id{"ZRA_DISCORD_CLIENT_ID", std::nullopt};
  fake::FakeDiscord server;
};

}  // namespace zra::forge
