#include "discord_ipc.h"

#include <gtest/gtest.h>

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>

#include "discord_sandbox.h"
#include "platform/ipc_channel.h"

namespace zra {
namespace {

using Mode = fake::FakeDiscord::Mode;

std::string repeat(std::string_view piece, int times) {
  std::string text;
  for (int i = 0; i < times; ++i) text += piece;
  return text;
}

TEST(FitActivityText, KeepsWhatDiscordTakesAndFitsTheRest) {
  const std::string emoji = "\xF0\x9F\x8E\xB5";  // one character, two UTF-16 units
  const std::string kana = "\xE3\x81\x82";        // one character, one unit
  const struct {
    std::string text, suffix, fitted;
  } cases[] = {
      {"ab", "", "ab"},
      {"   ", "", "   "},
      {"A", "", "A "},
      {" ", "", "  "},
      {"", "", "  "},
      {kana, "", kana + " "},
      {emoji, "", emoji},
      {repeat("x", 128), "", repeat("x", 128)},
      {repeat("x", 200), "", repeat("x", 128)},
      {repeat(kana, 200), "", repeat(kana, 128)},
      // The emoji that would take units 128 and 129 is left out whole.
      {repeat("x", 127) + emoji, "", repeat("x", 127)},
      {repeat("x", 126) + emoji + "y", "", repeat("x", 126) + emoji},
      {"A", " \xE2\x80\x94 Paused", "A \xE2\x80\x94 Paused"},
      {repeat("n", 130), " \xE2\x80\x94 Paused", repeat("n", 119) + " \xE2\x80\x94 Paused"},
  };
  for (const auto& c : cases) EXPECT_EQ(fit_activity_text(c.text, c.suffix), c.fitted) << c.text;
}

TEST(DiscordIpcPlaces, FollowTheFirstTemporaryFolderThatIsSet) {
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

class DiscordIpc : public forge::DiscordSandbox {
 protected:
  DiscordIpcClient connected(const std::string& id = "1234") {
    auto client = DiscordIpcClient::create(id);
    EXPECT_TRUE(client.has_value());
    auto connection = client->connect();
    EXPECT_TRUE(connection.has_value()) << connection.error();
    return std::move(*client);
  }

  static Activity song(const std::string& title = "Song") {
    return Activity{title, "Artist", ActivityTimestamps{1700000000, 1700000180}, "zra_logo", 2};
  }
};

TEST_F(DiscordIpc, SetsAndClearsTheActivityOverOneConnection) {
  auto client = connected("424242");
  ASSERT_TRUE(client.set_activity(song()));
  EXPECT_EQ(shown(), nlohmann::json::parse(R"({"details":"Song","state":"Artist",
      "timestamps":{"start":1700000000,"end":1700000180},"assets":{"large_image":"zra_logo"},"type":2})"));
  Activity paused{"Song", "Artist - Paused", std::nullopt, "zra_logo", 2};
  ASSERT_TRUE(client.set_activity(paused));
  EXPECT_FALSE(shown().contains("timestamps"));
  ASSERT_TRUE(client.clear_activity());
  EXPECT_TRUE(shown().is_null());

  EXPECT_EQ(server.connections(), 1);
  EXPECT_EQ(server.handshakes(), std::vector<std::string>{"424242"});
  auto requests = server.requests();
  ASSERT_EQ(requests.size(), 3u);
  EXPECT_TRUE(requests[2].activity.is_null());
}

TEST_F(DiscordIpc, AnswersPingsAndWaitsForTheAnswerWithItsOwnNonce) {
  server.set_mode(Mode::Chatty);
  auto client = connected();
  for (const char* title : {"one", "two"}) {
    auto set = client.set_activity(song(title));
    ASSERT_TRUE(set) << set.error();
    EXPECT_EQ(shown()["details"], title);
  }
  EXPECT_TRUE(client.clear_activity());
}

TEST_F(DiscordIpc, ConnectsOnlyOnceDiscordIsReady) {
  const struct {
    Mode mode;
    std::string error;
  } cases[] = {
      {Mode::RefuseHandshake, "Discord closed the connection: Invalid Client ID (4000)"},
      {Mode::StallHandshake, "reading from Discord failed: Connection timed out (os error 110)"},
  };
  for (const auto& c : cases) {
    server.set_mode(c.mode);
    auto client = DiscordIpcClient::create("1234");
    ASSERT_TRUE(client);
    auto connection = client->connect();
    ASSERT_FALSE(connection);
    EXPECT_EQ(connection.error(), c.error);
  }
}

TEST_F(DiscordIpc, WithoutDiscordConnectFails) {
  server.stop();
  auto client = DiscordIpcClient::create("1234");
  ASSERT_TRUE(client);
  auto connection = client->connect();
  ASSERT_FALSE(connection);
  EXPECT_EQ(connection.error(), "Discord is not running: no IPC endpoint to connect to");
}

TEST_F(DiscordIpc, EveryBrokenAnswerIsAFailureThatStays) {
  const struct {
    Mode mode;
    std::string error;
  } cases[] = {
      {Mode::AnswerError, "Discord refused the request: refused for the test (5000)"},
      {Mode::CloseOnRequest, "Discord closed the connection: going away (1000)"},
      {Mode::HangUpOnRequest, "Discord closed the connection"},
      {Mode::OversizedAnswer, "Discord sent an oversized frame of 1048576 bytes"},
      {Mode::MalformedAnswer, "Discord sent a malformed frame"},
      {Mode::StallAnswers, "reading from Discord failed: Connection timed out (os error 110)"},
  };
  for (const auto& c : cases) {
    server.set_mode(Mode::Answer);
    auto client = connected();
    server.set_mode(c.mode);
    auto set = client.set_activity(song());
    ASSERT_FALSE(set);
    EXPECT_EQ(set.error(), c.error);
    const auto sent = server.requests().size();
    server.set_mode(Mode::Answer);
    auto again = client.clear_activity();
    if (c.mode == Mode::AnswerError) {
      // A refusal leaves the connection as it was.
      EXPECT_TRUE(again) << again.error();
    } else {
      ASSERT_FALSE(again);
      EXPECT_EQ(again.error(), c.error) << "a broken connection is not used again";
      EXPECT_EQ(server.requests().size(), sent);
    }
  }
}

TEST_F(DiscordIpc, TakesTheFirstPlaceThatAnswers) {
  server.stop();
  // A socket file with nobody behind it, as a crashed Discord leaves it.
  const auto stale = runtime.path() / "discord-ipc-0";
  int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::strncpy(address.sun_path, stale.c_str(), sizeof address.sun_path - 1);
  ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  ::close(fd);

  fake::FakeDiscord snap(runtime.path() / "snap.discord" / "discord-ipc-0");
  fake::FakeDiscord later(runtime.path() / "snap.discord-canary" / "discord-ipc-3");
  snap.start();
  later.start();
  auto client = connected();
  EXPECT_TRUE(client.set_activity(song()));
  EXPECT_EQ(snap.handshakes().size(), 1u);
  EXPECT_EQ(later.connections(), 0);
  EXPECT_EQ(snap.violations(), std::vector<std::string>{});
}

TEST_F(DiscordIpc, AnIdTooLongForAHandshakeCannotMakeAClient) {
  EXPECT_TRUE(DiscordIpcClient::create(std::string(60 * 1024, '7')));
  auto client = DiscordIpcClient::create(std::string(DiscordIpcClient::kMaxPayload, '7'));
  ASSERT_FALSE(client);
  EXPECT_EQ(client.error(), "the application id is too long for Discord's handshake");
}

TEST_F(DiscordIpc, AnUnconnectedClientSendsNothing) {
  auto client = DiscordIpcClient::create("1234");
  ASSERT_TRUE(client);
  auto set = client->set_activity(song());
  ASSERT_FALSE(set);
  EXPECT_EQ(set.error(), "not connected to Discord");
  EXPECT_EQ(server.connections(), 0);
}

}  // namespace
}  // namespace zra
