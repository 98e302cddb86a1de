/*
 * Tests the Discord IPC client against a fake Discord run by the DiscordSandbox fixture. The fake
 * records connections, handshakes and requests and shows the last activity set. A client is made
 * by create, which refuses an over-long id, and connect then does the handshake. set_activity and
 * clear_activity send requests over that one connection. Server modes make the fake refuse, stall,
 * close or garble. The tests check the exact error strings and that a broken connection is not
 * used again unless it was only a refusal.
 */
#include "discord_ipc.h"

#include <gtest/gtest.h>

#include "discord_sandbox.h"
#include "io_error.h"
#include "platform/ipc_channel.h"

namespace zra {
namespace {

using Mode = fake::FakeDiscord::Mode;

std::string repeat(std::string_view piece, int times) {
  std::string text;
  for (int i = 0; i < times; ++i) text += piece;
  return text;
}

// Text is cut to 128 UTF-16 units without splitting a character, and a result under two units is
// padded with spaces to two. With a suffix the whole stays at 128 units: 119 n plus the 9-unit " —
// Paused".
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

class DiscordIpc : public forge::DiscordSandbox {
 protected:
  // Creates and connects a client, recording a test failure if either step fails.
  DiscordIpcClient connected(const std::string& id = "1234") {
    auto client = DiscordIpcClient::create(id);
    EXPECT_TRUE(client.has_value());
    auto connection = client->connect();
    EXPECT_TRUE(connection.has_value()) << connection.error();
    return std::move(*client);
  }

  static Activity song(const std::string& title = "Song") {
    // Start and end stamps 180 seconds apart, with the logo image and activity type 2.
    return Activity{title, "Artist", ActivityTimestamps{1700000000, 1700000180}, "zra_logo", 2};
  }
};

TEST_F(DiscordIpc, SetsAndClearsTheActivityOverOneConnection) {
  auto client = connected("424242");
  ASSERT_TRUE(client.set_activity(song()));
  EXPECT_EQ(shown(), nlohmann::json::parse(R"({"details":"Song","state":"Artist",
      "timestamps":{"start":1700000000,"end":1700000180},"assets":{"large_image":"zra_logo"},"type":2})"));
  // Without timestamps, the shown activity carries none.
  Activity paused{"Song", "Artist - Paused", std::nullopt, "zra_logo", 2};
  ASSERT_TRUE(client.set_activity(paused));
  EXPECT_FALSE(shown().contains("timestamps"));
  ASSERT_TRUE(client.clear_activity());
  // Clearing sends a request whose activity is null, as the third request below shows.
  EXPECT_TRUE(shown().is_null());

  // All three requests went over one connection, after one handshake carrying the given id.
  EXPECT_EQ(server.connections(), 1);
  EXPECT_EQ(server.handshakes(), std::vector<std::string>{"424242"});
  auto requests = server.requests();
  ASSERT_EQ(requests.size(), 3u);
  EXPECT_TRUE(requests[2].activity.is_null());
}

TEST_F(DiscordIpc, AnswersPingsAndWaitsForTheAnswerWithItsOwnNonce) {
  // In Chatty mode both sets and the clear must still succeed and show the title just sent.
  server.set_mode(Mode::Chatty);
  auto client = connected();
  for (const char* title : {"one", "two"}) {
    auto set = client.set_activity(song(title));
    ASSERT_TRUE(set) << set.error();
    EXPECT_EQ(shown()["details"], title);
  }
  EXPECT_TRUE(client.clear_activity());
}

// The text an operating-system timeout describes as, which the stalled cases expect after their
// prefix.
std::string timed_out() { return IoError::os(forge::kTimedOut).describe(); }

TEST_F(DiscordIpc, ConnectsOnlyOnceDiscordIsReady) {
  const struct {
    Mode mode;
    std::string error;
  } cases[] = {
      {Mode::RefuseHandshake, "Discord closed the connection: Invalid Client ID (4000)"},
      {Mode::StallHandshake, "reading from Discord failed: " + timed_out()},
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
      {Mode::StallAnswers, "reading from Discord failed: " + timed_out()},
  };
  for (const auto& c : cases) {
    // Each case starts from a healthy connection, then breaks the fake for one request.
    server.set_mode(Mode::Answer);
    auto client = connected();
    server.set_mode(c.mode);
    auto set = client.set_activity(song());
    ASSERT_FALSE(set);
    EXPECT_EQ(set.error(), c.error);
    const auto sent = server.requests().size();
    // The fake answers again, so a second failure can only come from the client keeping its broken
    // state.
    server.set_mode(Mode::Answer);
    auto again = client.clear_activity();
    if (c.mode == Mode::AnswerError) {
      // A refusal leaves the connection as it was.
      EXPECT_TRUE(again) << again.error();
    } else {
      ASSERT_FALSE(again);
      EXPECT_EQ(again.error(), c.error) << "a broken connection is not used again";
      // No new request reached the server, so the broken connection was not written to.
      EXPECT_EQ(server.requests().size(), sent);
    }
  }
}

TEST_F(DiscordIpc, TakesTheFirstPlaceThatAnswers) {
  server.stop();
  // Fakes listen only at places 3 and 5; the client must connect at 3 and never reach 5.
  fake::FakeDiscord third(forge::discord_ipc_place(runtime.path(), 3));
  fake::FakeDiscord fifth(forge::discord_ipc_place(runtime.path(), 5));
  third.start();
  fifth.start();
  auto client = connected();
  EXPECT_TRUE(client.set_activity(song()));
  EXPECT_EQ(third.handshakes().size(), 1u);
  EXPECT_EQ(fifth.connections(), 0);
  // The fake at place 3 saw no breach of the protocol.
  EXPECT_EQ(third.violations(), std::vector<std::string>{});
}

// Discord quits and starts again: a client of the old one fails, and a new client connects to
// the new one at the same place.
TEST_F(DiscordIpc, ReconnectsOnceDiscordIsBack) {
  auto client = connected();
  ASSERT_TRUE(client.set_activity(song("before")));
  server.stop();
  auto lost = client.set_activity(song("while gone"));
  ASSERT_FALSE(lost);
  // A fresh client also fails while no fake is listening.
  auto nobody = DiscordIpcClient::create("1234")->connect();
  ASSERT_FALSE(nobody);
  EXPECT_EQ(nobody.error(), "Discord is not running: no IPC endpoint to connect to");
  server.start();
  auto again = connected();
  ASSERT_TRUE(again.set_activity(song("after")));
  EXPECT_EQ(shown()["details"], "after");
  // Two handshakes: one from the first client and one from the new client.
  EXPECT_EQ(server.handshakes().size(), 2u);
}

TEST_F(DiscordIpc, AnIdTooLongForAHandshakeCannotMakeAClient) {
  // A 60 KiB id still fits, but an id of kMaxPayload bytes leaves no room for the rest of the
  // handshake.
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
  // Without connect, set_activity fails and opens no connection.
  EXPECT_EQ(server.connections(), 0);
}

}  // namespace
}  // namespace zra
