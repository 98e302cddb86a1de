// The application state, one per process, shared by every command through the shell's managed
// state. Each field has its own lock, and no code holds both.
#pragma once

#include <chrono>
#include <expected>
#include <optional>
#include <string>

#include "discord_ipc.h"
#include "poisonable_mutex.h"

namespace zra {

// What the presence commands keep between calls.
struct PresenceState {
  // The Discord client, held only once connected.
  std::optional<DiscordIpcClient> client;
  // A Discord that kept an update waiting until its deadline is left alone until this time: no
  // update connects before it, and each answers at once as the one that waited did.
  std::chrono::steady_clock::time_point quiet_until{};
  std::expected<void, std::string> quiet_answer;
};

struct AppState {
  explicit AppState(std::optional<std::string> launch_file_path)
      : launch_file(std::move(launch_file_path)) {}

  // The container the program was started with, exactly as given; set once, never changed.
  PoisonableMutex<std::optional<std::string>> launch_file;
  // The presence lock guards it.
  PoisonableMutex<PresenceState> presence;
};

}  // namespace zra
