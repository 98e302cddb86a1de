// A Discord Rich Presence client of our own over Discord's local IPC: frames of an 8-byte
// little-endian header (opcode, payload length) followed by a UTF-8 JSON payload.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "platform/ipc_channel.h"

namespace zra {

struct ActivityTimestamps {
  std::int64_t start = 0;
  std::int64_t end = 0;
};

// What Discord shows for this program, sent as it stands.
struct Activity {
  std::string details;
  std::string state;
  std::optional<ActivityTimestamps> timestamps;
  std::string large_image;
  int type = 0;
};

// Discord refuses a details or state line outside 2 to 128 UTF-16 code units, and then shows
// nothing at all. Gives `text` followed by `suffix`, the text cut at a character boundary so
// that both fit, padded with spaces up to the minimum.
std::string fit_activity_text(std::string_view text, std::string_view suffix = {});

class DiscordIpcClient {
 public:
  // The longest one operation waits for Discord, unless its caller gives a deadline of its own.
  static constexpr std::chrono::seconds kTimeout{2};
  static platform::Deadline deadline_from_now() { return std::chrono::steady_clock::now() + kTimeout; }
  // Discord takes no frame whose payload is longer; nor do we.
  static constexpr std::size_t kMaxPayload = 64 * 1024;

  // A client that is not yet connected. Fails when the id would not fit in a handshake.
  static std::expected<DiscordIpcClient, std::string> create(std::string application_id);

  // Opens the first place where Discord listens and identifies with the application id. The
  // client counts as connected only once Discord has answered READY.
  std::expected<void, std::string> connect(platform::Deadline deadline = deadline_from_now());
  // Each waits for Discord's answer to this very request, until the deadline. After a failure of
  // the connection (not a refusal by Discord) every later request fails at once with the same text.
  std::expected<void, std::string> set_activity(const Activity& activity,
                                                platform::Deadline deadline = deadline_from_now());
  std::expected<void, std::string> clear_activity(platform::Deadline deadline = deadline_from_now());

 private:
  using Json = nlohmann::ordered_json;
  enum class Op : std::uint32_t { Handshake = 0, Frame = 1, Close = 2, Ping = 3, Pong = 4 };
  struct Frame {
    Op op;
    std::string payload;
  };

  explicit DiscordIpcClient(std::string application_id) : application_id_(std::move(application_id)) {}

  std::expected<void, std::string> request(Json message, platform::Deadline deadline);
  std::expected<void, std::string> write_frame(Op op, std::string_view payload, platform::Deadline deadline);
  std::expected<Frame, std::string> read_frame(platform::Deadline deadline);
  std::expected<void, std::string> read_exact(std::span<std::uint8_t> into, platform::Deadline deadline);
  // The next JSON message, answering pings on the way.
  std::expected<Json, std::string> next_message(platform::Deadline deadline);
  // Marks the connection unusable for good and gives the reason as the failure.
  std::unexpected<std::string> broken(std::string why);

  std::string application_id_;
  std::optional<platform::IpcChannel> channel_;
  std::string broken_;  // why the connection can no longer be used; empty while it can
  std::uint64_t last_nonce_ = 0;
};

}  // namespace zra
