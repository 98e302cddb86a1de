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
std::optional<DiscordIpcClient> connected_client() {
  auto id = application_id();
  if (!id) return std::nullopt;
  auto client = DiscordIpcClient::create(std::move(*id));
  if (!client || !client->connect()) return std::nullopt;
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

}  // namespace

std::expected<void, std::string> rpc_update(AppState& state, const PresenceUpdate& update) {
  // Held for the whole command, the connection included, so presence commands never overlap.
  auto client = state.presence_client.lock();
  if (client.poisoned()) return std::unexpected(kPoisoned);
  if (!*client) {
    *client = connected_client();
    if (!*client) return {};
  }
  if (auto set = (*client)->set_activity(activity_of(update)); !set) {
    client->reset();
    return std::unexpected("set_activity failed: " + set.error());
  }
  return {};
}

std::expected<void, std::string> rpc_clear(AppState& state) {
  auto client = state.presence_client.lock();
  if (client.poisoned()) return std::unexpected(kPoisoned);
  // A failed clear leaves the client held: the next update finds out and reconnects.
  if (*client) (void)(*client)->clear_activity();
  return {};
}

}  // namespace zra
