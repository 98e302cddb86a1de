#include "presence_commands.h"

#include "platform/platform.h"

namespace zra {

const char* const kDefaultDiscordClientId = ZRA_DISCORD_DEFAULT_CLIENT_ID;

namespace {

constexpr const char* kPoisoned = "poisoned lock: another task failed inside";

// The application id to connect with, or nothing when presence is off.
std::optional<std::string> application_id() {
  auto value = platform::environment_variable(kDiscordClientIdVariable);
  if (value.kind != platform::EnvironmentValue::Kind::Text) return kDefaultDiscordClientId;
  if (value.text.empty() || value.text == kDiscordClientIdPlaceholder) return std::nullopt;
  return value.text;
}

// A connected client, or nothing when presence is off or Discord cannot be reached.
std::optional<DiscordIpcClient> connected_client(platform::Deadline deadline) {
  auto id = application_id();
  if (!id) return std::nullopt;
  auto client = DiscordIpcClient::create(std::move(*id));
  if (!client || !client->connect(deadline)) return std::nullopt;
  return std::move(*client);
}

Activity activity_of(const PresenceUpdate& update) {
  const std::string& name = update.artist.empty() ? std::string("Unknown") : update.artist;
  Activity activity;
  activity.details = fit_activity_text(update.title.empty() ? std::string("Untitled") : update.title);
  // The paused mark is kept whole, however long the name.
  activity.state = fit_activity_text(name, update.playing ? "" : " \u2014 Paused");
  if (update.playing && update.start && update.end)
    activity.timestamps = ActivityTimestamps{*update.start, *update.end};
  activity.large_image = "zra_logo";
  activity.type = 2;  // Listening
  return activity;
}

std::expected<void, std::string> update_activity(PresenceState& presence, const PresenceUpdate& update,
                                                 platform::Deadline deadline) {
  auto& client = presence.client;
  if (!client) {
    if (std::chrono::steady_clock::now() < presence.quiet_until) return presence.quiet_answer;
    client = connected_client(deadline);
    if (!client) return {};
  }
  if (auto set = client->set_activity(activity_of(update), deadline); !set) {
    client.reset();
    return std::unexpected("set_activity failed: " + set.error());
  }
  return {};
}

}  // namespace

std::expected<void, std::string> rpc_update(AppState& state, const PresenceUpdate& update) {
  // Held for the whole command, the connection included, so presence commands never overlap.
  auto presence = state.presence.lock();
  if (presence.poisoned()) return std::unexpected(kPoisoned);
  // Connecting and setting share one deadline: no update waits longer for Discord than that.
  const auto deadline = DiscordIpcClient::deadline_from_now();
  auto outcome = update_activity(*presence, update, deadline);
  // Only a Discord that let the deadline pass is left alone: one that is not running, refuses or
  // hangs up answers at once, and the next update tries again.
  const auto now = std::chrono::steady_clock::now();
  if (!presence->client && now >= deadline) {
    presence->quiet_until = now + kQuietAfterStall;
    presence->quiet_answer = outcome;
  }
  return outcome;
}

std::expected<void, std::string> rpc_clear(AppState& state) {
  auto presence = state.presence.lock();
  if (presence.poisoned()) return std::unexpected(kPoisoned);
  // A failed clear leaves the client held: the next update finds out and reconnects.
  if (presence->client) (void)presence->client->clear_activity();
  return {};
}

}  // namespace zra
