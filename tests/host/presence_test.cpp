/*
 * Tests rpc_update and rpc_clear, which show or remove a Discord activity through a client kept in
 * AppState's locked presence field. They run against a fake Discord server from DiscordSandbox,
 * whose mode makes it answer, refuse, stall, freeze or hang up. The tests fix the activity built
 * from a PresenceUpdate and the fitting of its texts, and the choice of client id from the value
 * set through client_id. They also fix when a client is connected, kept, dropped or tried again,
 * the quiet time after a frozen Discord, the deadline that connecting and setting share, and the
 * failure of both commands once the lock is poisoned. PresenceDispatch runs the same commands
 * through dispatch_command with JSON arguments shaped as the page sends them.
 */
#include "presence_commands.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <stdexcept>
#include <thread>

#include "discord_sandbox.h"
#include "dispatch.h"
#include "io_error.h"
#include "recorded_call.h"

namespace zra {
namespace {

using Mode = fake::FakeDiscord::Mode;
using nlohmann::json;

PresenceUpdate playing(std::string title = "Song", std::string artist = "Artist") {
  // Playing, with start and end 180 seconds apart.
  return {std::move(title), std::move(artist), true, 1700000000, 1700000180};
}

class Presence : public forge::DiscordSandbox {
 protected:
  // Takes the presence lock for the check, so it must not be called while a command holds it.
  bool holds_client() { return state.presence.lock()->client.has_value(); }

  // As if the quiet time after a frozen Discord had run out.
  void end_quiet() { state.presence.lock()->quiet_until = {}; }

  // The exception is thrown while the lock guard is alive, so the lock is left poisoned, as
  // APoisonedLockFailsBothCommandsForGood expects.
  void poison() {
    try {
      auto presence = state.presence.lock();
      throw std::runtime_error("failed while holding the presence lock");
    } catch (const std::runtime_error&) {
    }
  }

  // Waits for a condition the server's thread brings about.
  template <class Probe>
  void wait_until(Probe probe) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!probe()) {
      // On timeout ASSERT_LT returns from wait_until only; the calling test then goes on and
      // reports its own failures.
      ASSERT_LT(std::chrono::steady_clock::now(), deadline) << "timed out";
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  }

  // A state with no launch file, as the nullopt argument gives.
  AppState state{std::nullopt};
};

TEST_F(Presence, TheFirstUpdateConnectsWithTheBuiltInIdAndLaterOnesReuseTheClient) {
  ASSERT_TRUE(rpc_update(state, playing("one")));
  ASSERT_TRUE(rpc_update(state, playing("two")));
  // With the sandbox's client id, the one handshake carries kDefaultDiscordClientId, and the
  // second update sends on the same connection.
  EXPECT_EQ(server.handshakes(), std::vector<std::string>{kDefaultDiscordClientId});
  EXPECT_EQ(server.connections(), 1);
  EXPECT_EQ(shown()["details"], "two");
  EXPECT_TRUE(holds_client());
}

TEST_F(Presence, TheActivityFollowsTheUpdate) {
  const struct {
    PresenceUpdate update;
    const char* activity;
  } cases[] = {
      {playing(), R"({"details":"Song","state":"Artist","timestamps":{"start":1700000000,"end":1700000180}})"},
      {{"Song", "Artist", true, std::nullopt, 1700000180}, R"({"details":"Song","state":"Artist"})"},
      {{"Song", "Artist", true, 1700000000, std::nullopt}, R"({"details":"Song","state":"Artist"})"},
      {{"Song", "Artist", false, 1700000000, 1700000180},
       R"({"details":"Song","state":"Artist — Paused"})"},
      {{"Song", "", false, 5, 6}, R"({"details":"Song","state":"Unknown — Paused"})"},
      {{"", "", true, std::nullopt, std::nullopt}, R"({"details":"Untitled","state":"Unknown"})"},
      {{"   ", "  ", true, std::nullopt, std::nullopt}, R"({"details":"   ","state":"  "})"},
      // Times go on as given: no test of sign, order or range.
      {{"Song", "Artist", true, 500, -3}, R"({"details":"Song","state":"Artist","timestamps":{"start":500,"end":-3}})"},
      {{"Song", "Artist", true, INT64_MIN, INT64_MAX},
       R"({"details":"Song","state":"Artist","timestamps":{"start":-9223372036854775808,"end":9223372036854775807}})"},
  };
  for (const auto& c : cases) {
    auto outcome = rpc_update(state, c.update);
    ASSERT_TRUE(outcome) << outcome.error();
    auto expected = json::parse(c.activity);
    // Every activity also carries the fixed logo asset and type 2.
    expected["assets"] = {{"large_image", "zra_logo"}};
    expected["type"] = 2;
    EXPECT_EQ(shown(), expected) << c.activity;
  }
}

TEST_F(Presence, TextsDiscordWouldRefuseAreFittedSoTheActivityStillShows) {
  // One kana character: three bytes in UTF-8 but a single character.
  const std::string kana = "\xE3\x81\x82";
  std::string long_title, long_artist;
  for (int i = 0; i < 300; ++i) long_title += kana;
  for (int i = 0; i < 150; ++i) long_artist += "a";
  const struct {
    PresenceUpdate update;
    std::string details, state;
  } cases[] = {
      {{"A", "B", true, std::nullopt, std::nullopt}, "A ", "B "},
      {{long_title, long_artist, true, std::nullopt, std::nullopt}, long_title.substr(0, 3 * 128),
       long_artist.substr(0, 128)},
      {{long_title, long_artist, false, std::nullopt, std::nullopt}, long_title.substr(0, 3 * 128),
       long_artist.substr(0, 119) + " \xE2\x80\x94 Paused"},
  };
  for (const auto& c : cases) {
    auto outcome = rpc_update(state, c.update);
    ASSERT_TRUE(outcome) << outcome.error();
    EXPECT_EQ(shown()["details"], c.details);
    EXPECT_EQ(shown()["state"], c.state);
  }
  EXPECT_EQ(server.connections(), 1) << "no update was refused, so the client was never dropped";
}

TEST_F(Presence, PresenceIsOffForAnEmptyIdOrThePlaceholder) {
  // Only these two exact values turn presence off; updates and clears then still report success.
  for (const char* off : {"", "YOUR_DISCORD_CLIENT_ID"}) {
    client_id.set(off);
    for (int i = 0; i < 2; ++i) EXPECT_TRUE(rpc_update(state, playing()));
    EXPECT_TRUE(rpc_clear(state));
  }
  EXPECT_EQ(server.connections(), 0);
  EXPECT_FALSE(holds_client());

  // Read anew by each update while no client is held.
  client_id.set("987654321");
  ASSERT_TRUE(rpc_update(state, playing()));
  EXPECT_EQ(server.handshakes(), std::vector<std::string>{"987654321"});
}

// Anything else goes to the handshake unchanged, blanks and small letters included; text that is
// not Unicode, or no value at all, falls back to kDefaultDiscordClientId.
TEST_F(Presence, AnyOtherValueIsTheIdExactlyAsGiven) {
  const struct {
    std::optional<std::string> value;
    std::string id;
  } cases[] = {
      {"your_discord_client_id", "your_discord_client_id"},
      {"YOUR_DISCORD_CLIENT_ID ", "YOUR_DISCORD_CLIENT_ID "},
      {" 42 ", " 42 "},
      {"not a number", "not a number"},
      {forge::kNotUnicodeText, kDefaultDiscordClientId},
      {std::nullopt, kDefaultDiscordClientId},
  };
  std::vector<std::string> expected;
  for (const auto& c : cases) {
    // A fresh state for each case, so each one connects and its handshake is recorded.
    AppState fresh{std::nullopt};
    client_id.set(c.value);
    ASSERT_TRUE(rpc_update(fresh, playing()));
    expected.push_back(c.id);
  }
  EXPECT_EQ(server.handshakes(), expected);
}

TEST_F(Presence, TheVariableIsNotReadWhileAClientIsHeld) {
  client_id.set("111");
  ASSERT_TRUE(rpc_update(state, playing("one")));
  // Once a client is held, the changed value goes unread: there is still only the handshake with
  // "111".
  client_id.set("");
  ASSERT_TRUE(rpc_update(state, playing("two")));
  EXPECT_EQ(server.handshakes(), std::vector<std::string>{"111"});
  EXPECT_EQ(shown()["details"], "two");
}

TEST_F(Presence, DiscordAbsentThenStarted) {
  server.stop();
  // With Discord absent the update still reports success, and no client is kept.
  EXPECT_TRUE(rpc_update(state, playing("unseen")));
  EXPECT_FALSE(holds_client());
  server.start();
  ASSERT_TRUE(rpc_update(state, playing("seen")));
  EXPECT_EQ(shown()["details"], "seen");
  // The unseen update was never queued: only the later one reached the server.
  EXPECT_EQ(server.requests().size(), 1u);
}

TEST_F(Presence, DiscordGoneWhileAClientIsHeld) {
  ASSERT_TRUE(rpc_update(state, playing("one")));
  server.stop();
  // The clear fails quietly, keeps the client and still reports success.
  EXPECT_TRUE(rpc_clear(state));
  EXPECT_TRUE(holds_client()) << "a failed clear keeps the client";

  // The write meets a closed socket: an error to report, never a signal that ends the program.
  auto failed = rpc_update(state, playing("two"));
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error(),
            "set_activity failed: writing to Discord failed: " + IoError::os(forge::kBrokenPipe).describe());
  EXPECT_FALSE(holds_client());

  server.start();
  ASSERT_TRUE(rpc_update(state, playing("three")));
  EXPECT_EQ(shown()["details"], "three");
  // Restarting the server lets the next update reconnect, which gives a second handshake.
  EXPECT_EQ(server.handshakes().size(), 2u);
}

TEST_F(Presence, ClearBeforeAnyUpdateDoesNothing) {
  client_id.set("222");
  // A clear with no client held opens no connection.
  EXPECT_TRUE(rpc_clear(state));
  EXPECT_EQ(server.connections(), 0);
  EXPECT_FALSE(holds_client());
}

TEST_F(Presence, ClearRemovesTheActivityAndKeepsTheClient) {
  ASSERT_TRUE(rpc_update(state, playing()));
  ASSERT_TRUE(rpc_clear(state));
  EXPECT_TRUE(shown().is_null());
  ASSERT_EQ(server.requests().size(), 2u);
  // The clear is sent as a second request carrying a null activity.
  EXPECT_TRUE(server.requests()[1].activity.is_null());
  EXPECT_TRUE(holds_client());
}

TEST_F(Presence, UnreachableDiscordIsSilentAndTriedAgain) {
  // Both a refused and an unanswered handshake report success and keep no client.
  for (Mode mode : {Mode::RefuseHandshake, Mode::StallHandshake}) {
    server.set_mode(mode);
    EXPECT_TRUE(rpc_update(state, playing()));
    EXPECT_FALSE(holds_client());
  }
  // The handshake left unanswered is the last: Discord is left alone for a while, then tried.
  end_quiet();
  server.set_mode(Mode::Answer);
  ASSERT_TRUE(rpc_update(state, playing("at last")));
  EXPECT_EQ(shown()["details"], "at last");
  // Three handshakes: the refused one, the unanswered one, and the last one, which succeeds.
  EXPECT_EQ(server.handshakes().size(), 3u);
}

TEST_F(Presence, ADiscordThatRefusesOrHangsUpIsTriedAgainByTheVeryNextUpdate) {
  for (Mode mode : {Mode::RefuseHandshake, Mode::HangUpOnRequest, Mode::AnswerError}) {
    AppState fresh{std::nullopt};
    server.set_mode(mode);
    (void)rpc_update(fresh, playing());
    server.set_mode(Mode::Answer);
    const auto handshakes = server.handshakes().size();
    ASSERT_TRUE(rpc_update(fresh, playing("next")));
    // No quiet time follows these failures: the very next update shakes hands again.
    EXPECT_EQ(server.handshakes().size(), handshakes + 1);
    EXPECT_EQ(shown()["details"], "next");
  }
}

TEST_F(Presence, AFrozenDiscordIsLeftAloneUntilTheQuietTimeEnds) {
  const std::string timed_out =
      "set_activity failed: reading from Discord failed: " + IoError::os(forge::kTimedOut).describe();
  const struct {
    const char* what;
    bool held_before;  // a client was connected when Discord froze
    Mode mode;
    std::optional<std::string> error;  // the first update's answer, repeated until the quiet ends
  } cases[] = {
      {"the handshake never answered", false, Mode::StallHandshake, std::nullopt},
      {"the handshake answered late, then nothing", false, Mode::Freeze, timed_out},
      {"a connected Discord that stops answering", true, Mode::StallAnswers, timed_out},
  };
  for (const auto& c : cases) {
    AppState fresh{std::nullopt};
    if (c.held_before) {
      ASSERT_TRUE(rpc_update(fresh, playing()));
    }
    server.set_mode(c.mode);
    const auto handshakes = server.handshakes().size();
    const auto requests = server.requests().size();
    for (int i = 0; i < 4; ++i) {
      auto outcome = rpc_update(fresh, playing("pushed " + std::to_string(i)));
      EXPECT_EQ(outcome ? std::nullopt : std::optional(outcome.error()), c.error) << c.what << ", update " << i;
    }
    // Only a case with no client held shakes hands, and it does so once for all four updates.
    EXPECT_EQ(server.handshakes().size(), handshakes + (c.held_before ? 0 : 1)) << c.what;
    EXPECT_LE(server.requests().size(), requests + 1) << c.what << ": only the first update reached Discord";
    EXPECT_TRUE(rpc_clear(fresh));

    // Discord answers again: once the quiet time is over, the next update connects and shows.
    server.set_mode(Mode::Answer);
    // Ends the quiet time on this fresh state, as end_quiet does for the fixture's own state.
    fresh.presence.lock()->quiet_until = {};
    ASSERT_TRUE(rpc_update(fresh, playing("back")));
    EXPECT_EQ(shown()["details"], "back") << c.what;
    // The held case needs one new handshake and the others a second one, since their first client
    // was dropped or never made.
    EXPECT_EQ(server.handshakes().size(), handshakes + (c.held_before ? 1 : 2)) << c.what;
  }
}

TEST_F(Presence, ConnectingAndSettingShareOneDeadline) {
  // In Freeze mode the handshake is answered late, after kLateReady, and nothing is answered after
  // it.
  server.set_mode(Mode::Freeze);
  const auto began = std::chrono::steady_clock::now();
  EXPECT_FALSE(rpc_update(state, playing()));
  // Apart, the late handshake and then a request's own deadline would take all of this and more.
  EXPECT_LT(std::chrono::steady_clock::now() - began, DiscordIpcClient::kTimeout + fake::FakeDiscord::kLateReady);
}

TEST_F(Presence, OtherCommandsAreNotHeldUpByPushesToAFrozenDiscord) {
  // One call after another on one thread, as the shell's worker runs them.
  auto shared = std::make_shared<AppState>(std::string("/music/track.zra"));
  shell::StateMap states;
  states.put(shared);
  auto dispatch = [&](const std::string& command, shell::Json args) {
    forge::RecordedCall call(command, std::move(args), states);
    EXPECT_TRUE(dispatch_command(call));
    return call.result;
  };
  auto push = [&](const std::string& title) {
    return dispatch("rpc_update",
                    {{"title", title}, {"artist", "A"}, {"playing", true}, {"start", 1}, {"end", 2}});
  };
  server.set_mode(Mode::Freeze);
  constexpr int kPushes = 6;
  const auto began = std::chrono::steady_clock::now();
  for (int i = 0; i < kPushes; ++i) push("pushed " + std::to_string(i));
  // The launch file comes back even though every push before it met a frozen Discord.
  EXPECT_EQ(std::get<shell::Json>(dispatch("get_launch_file", shell::Json::object())), "/music/track.zra");
  // Each push waiting for Discord would have taken at least one deadline.
  EXPECT_LT(std::chrono::steady_clock::now() - began, kPushes * DiscordIpcClient::kTimeout);
  EXPECT_EQ(server.handshakes().size(), 1u) << "a frozen Discord is not connected to again at each push";

  server.set_mode(Mode::Answer);
  // Ends the quiet time on the state the dispatched commands use.
  shared->presence.lock()->quiet_until = {};
  EXPECT_EQ(std::get<shell::Json>(push("heard again")), nullptr);
  EXPECT_EQ(shown()["details"], "heard again");
}

TEST_F(Presence, AnIdThatCannotMakeAClientIsSilent) {
  // The test needs an id kMaxPayload characters long, which is too long for a handshake; it is
  // skipped where the environment cannot hold a value that long.
  if (DiscordIpcClient::kMaxPayload > forge::kLongestEnvironmentValue)
    GTEST_SKIP() << "the environment holds no id too long for a handshake";
  client_id.set(std::string(DiscordIpcClient::kMaxPayload, '9'));
  EXPECT_TRUE(rpc_update(state, playing()));
  // Such an id opens no connection and reports no error.
  EXPECT_EQ(server.connections(), 0);
  EXPECT_FALSE(holds_client());
}

TEST_F(Presence, AFailedSetDropsTheClientAndTheNextUpdateReconnects) {
  const struct {
    Mode mode;
    std::string error;
  } cases[] = {
      {Mode::AnswerError, "set_activity failed: Discord refused the request: refused for the test (5000)"},
      {Mode::HangUpOnRequest, "set_activity failed: Discord closed the connection"},
      {Mode::StallAnswers, "set_activity failed: reading from Discord failed: " + IoError::os(forge::kTimedOut).describe()},
  };
  // Each round connects once, since the failure before it dropped the client, so the count of
  // handshakes grows by one per case.
  std::size_t handshakes = 0;
  for (const auto& c : cases) {
    server.set_mode(Mode::Answer);
    ASSERT_TRUE(rpc_update(state, playing()));
    server.set_mode(c.mode);
    auto failed = rpc_update(state, playing());
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error(), c.error);
    EXPECT_FALSE(holds_client());
    handshakes += 1;
    EXPECT_EQ(server.handshakes().size(), handshakes);
  }
}

TEST_F(Presence, AFailedClearIsSilentAndTheNextUpdateFindsTheConnectionBroken) {
  ASSERT_TRUE(rpc_update(state, playing()));
  server.set_mode(Mode::StallAnswers);
  // The stalled clear still reports success and keeps the client.
  EXPECT_TRUE(rpc_clear(state));
  EXPECT_TRUE(holds_client());

  server.set_mode(Mode::Answer);
  const auto sent = server.requests().size();
  // The next update reports the timeout left over from the clear and drops the client without
  // sending anything; only the update after it reconnects.
  auto failed = rpc_update(state, playing());
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error(), "set_activity failed: reading from Discord failed: " + IoError::os(forge::kTimedOut).describe());
  EXPECT_EQ(server.requests().size(), sent) << "nothing more is sent on a broken connection";
  ASSERT_TRUE(rpc_update(state, playing("again")));
  EXPECT_EQ(shown()["details"], "again");
}

TEST_F(Presence, APoisonedLockFailsBothCommandsForGood) {
  ASSERT_TRUE(rpc_update(state, playing()));
  poison();
  for (int i = 0; i < 2; ++i) {
    auto update = rpc_update(state, playing());
    ASSERT_FALSE(update);
    EXPECT_EQ(update.error(), "poisoned lock: another task failed inside");
    auto clear = rpc_clear(state);
    ASSERT_FALSE(clear);
    EXPECT_EQ(clear.error(), "poisoned lock: another task failed inside");
  }
  // Only the first update, made before the poisoning, ever reached Discord.
  EXPECT_EQ(server.requests().size(), 1u);
}

TEST_F(Presence, ACommandHoldsThePresenceLockForItsWholeRun) {
  ASSERT_TRUE(rpc_update(state, playing()));
  server.set_mode(Mode::StallAnswers);
  std::optional<std::string> update_error;
  // The update stalls on the second request while it holds the presence lock.
  std::thread update([&] {
    auto outcome = rpc_update(state, playing("stalled"));
    if (!outcome) update_error = outcome.error();
  });
  // Two requests mean the stalled update is now waiting for its answer.
  wait_until([&] { return server.requests().size() == 2; });
  // Waits for the update to give up and drop the client, so it finds nothing to clear.
  EXPECT_TRUE(rpc_clear(state));
  update.join();
  EXPECT_TRUE(update_error.has_value());
  // Still two requests: the clear found no client to send to, so it ran only after the update had
  // dropped it.
  EXPECT_EQ(server.requests().size(), 2u) << "the clear ran while the update was still waiting";
  EXPECT_FALSE(holds_client());
}

// Through the command handler: the arguments as the page sends them.
class PresenceDispatch : public Presence {
 protected:
  // Registers the state in states_, where dispatch_command looks it up.
  void SetUp() override {
    Presence::SetUp();
    shared_ = std::make_shared<AppState>(std::nullopt);
    states_.put(shared_);
  }
  forge::RecordedCall call(const std::string& command, shell::Json args) {
    forge::RecordedCall recorded(command, std::move(args), states_);
    EXPECT_TRUE(dispatch_command(recorded));
    // Each command must be answered exactly once.
    EXPECT_EQ(recorded.answers, 1);
    return recorded;
  }
  static std::string error_of(const forge::RecordedCall& c) {
    auto* error = std::get_if<forge::RecordedCall::Error>(&c.result);
    // Gives "<no error>" when the result is not an Error, so the checks below fail with a readable
    // message.
    return error ? error->text : "<no error>";
  }

  shell::StateMap states_;
  std::shared_ptr<AppState> shared_;
};

TEST_F(PresenceDispatch, UpdateAndClearAnswerNull) {
  auto update = call("rpc_update", {{"title", "T"}, {"artist", "A"}, {"playing", true}, {"start", 1}, {"end", 2}});
  EXPECT_EQ(std::get<shell::Json>(update.result), nullptr);
  EXPECT_EQ(shown()["timestamps"], json::parse(R"({"start":1,"end":2})"));
  // A null start and end are accepted and leave the timestamps out.
  auto nulls = call("rpc_update", {{"title", "T"}, {"artist", "A"}, {"playing", true}, {"start", nullptr}, {"end", nullptr}});
  EXPECT_EQ(std::get<shell::Json>(nulls.result), nullptr);
  EXPECT_FALSE(shown().contains("timestamps"));
  auto clear = call("rpc_clear", shell::Json::object());
  EXPECT_EQ(std::get<shell::Json>(clear.result), nullptr);
  EXPECT_TRUE(shown().is_null());
}

TEST_F(PresenceDispatch, TheFirstArgumentThatCannotBeTakenDecidesAndTheBodyDoesNotRun) {
  const shell::Json good = {{"title", "T"}, {"artist", "A"}, {"playing", false}, {"start", 1}, {"end", 2}};
  auto with = [&](std::initializer_list<std::pair<const char*, shell::Json>> changes) {
    shell::Json args = good;
    for (const auto& [key, value] : changes) {
      // A discarded value stands for a key that is removed rather than set.
      if (value.is_discarded()) args.erase(key);
      else args[key] = value;
    }
    return args;
  };
  const shell::Json missing = shell::Json(shell::Json::value_t::discarded);
  const struct {
    shell::Json args;
    const char* key;
  } cases[] = {
      {with({{"title", missing}}), "title"},
      {with({{"title", 5}, {"artist", 5}, {"playing", "yes"}}), "title"},
      {with({{"title", nullptr}}), "title"},
      {with({{"artist", false}, {"playing", 1}}), "artist"},
      {with({{"playing", "true"}}), "playing"},
      {with({{"playing", nullptr}}), "playing"},
      {with({{"start", "1"}, {"end", "2"}}), "start"},
      {with({{"start", 1.5}}), "start"},
      {with({{"start", 9223372036854775808ull}}), "start"},
      {with({{"end", missing}}), "end"},
      {with({{"end", -0.5}}), "end"},
  };
  for (const auto& c : cases) {
    auto error = error_of(call("rpc_update", c.args));
    EXPECT_NE(error.find(std::string("`") + c.key + "`"), std::string::npos) << c.args.dump() << ": " << error;
    EXPECT_NE(error.find("rpc_update"), std::string::npos) << error;
  }
  // No connection was made, so the command body never ran for any bad argument.
  EXPECT_EQ(server.connections(), 0);
}

}  // namespace
}  // namespace zra
