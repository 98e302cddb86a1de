// The page's presence commands: what plays shows as the user's Discord activity.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>

#include "app_state.h"

namespace zra {

// The arguments of rpc_update, as the page sends them.
struct PresenceUpdate {
  std::string title;
  std::string artist;
  bool playing = false;
  std::optional<std::int64_t> start;  // Unix seconds; passed on unchecked
  std::optional<std::int64_t> end;
};

// The environment variable that names the Discord application, and its placeholder value, which
// like an empty value turns presence off.
inline constexpr const char* kDiscordClientIdVariable = "ZRA_DISCORD_CLIENT_ID";
inline constexpr const char* kDiscordClientIdPlaceholder = "YOUR_DISCORD_CLIENT_ID";
// The application used when the variable is not set; chosen when the program is built.
extern const char* const kDefaultDiscordClientId;

// How long a Discord that let an update wait until its deadline is left alone. Commands run one
// after another, so each such wait holds up every command behind it.
inline constexpr std::chrono::seconds kQuietAfterStall{30};

// Connects on first use and keeps the client; succeeds without effect when presence is off or
// Discord cannot be reached. A failed update drops the client, so the next one reconnects;
// after one that waited until its deadline, not before kQuietAfterStall has passed.
std::expected<void, std::string> rpc_update(AppState& state, const PresenceUpdate& update);
// Clears the activity of a client already held; never connects.
std::expected<void, std::string> rpc_clear(AppState& state);

}  // namespace zra
