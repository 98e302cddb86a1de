// The application state, one per process, shared by every command through the shell's managed
// state. Each field has its own lock, and no code holds both.
#pragma once

#include <optional>
#include <string>

#include "discord_ipc.h"
#include "poisonable_mutex.h"

namespace zra {

struct AppState {
  explicit AppState(std::optional<std::string> launch_file_path)
      : launch_file(std::move(launch_file_path)) {}

  // The container the program was started with, exactly as given; set once, never changed.
  PoisonableMutex<std::optional<std::string>> launch_file;
  // The Discord client, held only once connected; the presence lock guards it.
  PoisonableMutex<std::optional<DiscordIpcClient>> presence_client;
};

}  // namespace zra
