/*
 * Talks to a local Discord client over its IPC channel to set and clear a rich-presence activity.
 * connect tries each platform endpoint, sends a handshake and waits for the READY dispatch;
 * request then tags each command with a fresh nonce and reads messages until the matching answer.
 * Frames are an 8-byte little-endian opcode and length followed by a JSON payload, written by
 * write_frame and read by read_frame, with next_message answering pings in between. Transport and
 * protocol failures go through broken, which records the reason so later requests fail at once
 * with it.
 */
#include "discord_ipc.h"

#include <algorithm>
#include <array>

#include "platform/platform.h"

namespace zra {
namespace {

// Bounds, in UTF-16 units, for activity text: shorter text is padded up to 2 units and longer text
// is cut to fit 128.
constexpr std::size_t kMinTextUnits = 2;
constexpr std::size_t kMaxTextUnits = 128;

// Bytes of the UTF-8 sequence that starts with `lead`; a stray byte counts as one.
std::size_t sequence_length(unsigned char lead) {
  // Only the lead byte decides; a continuation byte 80-BF counts as one, so malformed text still
  // advances and every loop over it ends.
  if (lead >= 0xF0) return 4;
  if (lead >= 0xE0) return 3;
  if (lead >= 0xC0) return 2;
  return 1;
}

// Discord counts text as JavaScript does: characters beyond the first plane take two units.
std::size_t utf16_units(std::string_view utf8) {
  // Example: "a" followed by a four-byte emoji counts 1 + 2 = 3 units.
  std::size_t units = 0;
  for (std::size_t at = 0; at < utf8.size();) {
    std::size_t length = sequence_length(static_cast<unsigned char>(utf8[at]));
    units += length == 4 ? 2 : 1;
    at += length;
  }
  return units;
}

using Json = nlohmann::ordered_json;

std::string to_text(const Json& message) {
  // Compact output; the replace handler writes U+FFFD for invalid UTF-8 in strings instead of
  // throwing.
  return message.dump(-1, ' ', false, Json::error_handler_t::replace);
}

// A member of a JSON object, or null when there is none.
const Json& member(const Json& object, const char* key) {
  // One shared static null stands in for every missing key, so the returned reference stays valid
  // for the whole program.
  static const Json none;
  auto it = object.find(key);
  return it != object.end() ? *it : none;
}

// A string member of a JSON object, or "" when it is missing or not a string.
std::string text_member(const Json& object, const char* key) {
  const Json& value = member(object, key);
  return value.is_string() ? value.get<std::string>() : std::string();
}

// "message (code)" from a close or error payload, as much of it as there is.
std::string reason(const Json& data) {
  // Example: {"message":"bad","code":4000} gives "bad (4000)"; a code with no message gives
  // "(4000)".
  if (!data.is_object()) return {};
  std::string message = text_member(data, "message");
  const Json& code = member(data, "code");
  if (code.is_number_integer())
    message += (message.empty() ? "(" : " (") + std::to_string(code.get<std::int64_t>()) + ")";
  return message;
}

std::string handshake(const std::string& application_id) {
  // Protocol version 1 with the application id; connect sends this text and create measures it.
  return to_text(Json{{"v", 1}, {"client_id", application_id}});
}

}  // namespace

// Keeps the longest whole-character prefix that fits in 128 units together with the suffix, which
// is always kept whole even when it alone is over the limit. Example: 130 ASCII characters with a
// 3-unit suffix keep 125 of them.
std::string fit_activity_text(std::string_view text, std::string_view suffix) {
  const std::size_t suffix_units = utf16_units(suffix);
  const std::size_t budget = suffix_units < kMaxTextUnits ? kMaxTextUnits - suffix_units : 0;
  std::size_t kept = 0;
  std::size_t units = 0;
  while (kept < text.size()) {
    // The min covers a sequence cut off at the end of the text, so kept never passes text.size().
    std::size_t length = std::min(sequence_length(static_cast<unsigned char>(text[kept])), text.size() - kept);
    std::size_t more = length == 4 ? 2 : 1;
    if (units + more > budget) break;
    units += more;
    kept += length;
  }
  std::string fitted(text.substr(0, kept));
  fitted += suffix;
  // A trailing space is what Discord takes for the missing character; it shows nothing.
  for (std::size_t total = units + suffix_units; total < kMinTextUnits; ++total) fitted += ' ';
  return fitted;
}

std::expected<DiscordIpcClient, std::string> DiscordIpcClient::create(std::string application_id) {
  // Refuses an id whose handshake would exceed kMaxPayload, the limit read_frame also applies to
  // incoming frames.
  if (handshake(application_id).size() > kMaxPayload)
    return std::unexpected("the application id is too long for Discord's handshake");
  return DiscordIpcClient(std::move(application_id));
}

std::expected<void, std::string> DiscordIpcClient::connect(platform::Deadline deadline) {
  // The first place that accepts wins; the rest are not tried.
  for (const std::string& place : platform::discord_ipc_places()) {
    // A missing or refusing place only means Discord is not there; try the next.
    if (auto channel = platform::IpcChannel::connect(place, deadline)) {
      channel_.emplace(std::move(*channel));
      break;
    }
  }
  if (!channel_) return std::unexpected("Discord is not running: no IPC endpoint to connect to");

  if (auto sent = write_frame(Op::Handshake, handshake(application_id_), deadline); !sent)
    return std::unexpected(sent.error());
  // Other messages are skipped until READY or ERROR arrives or a read fails.
  for (;;) {
    auto message = next_message(deadline);
    if (!message) return std::unexpected(message.error());
    const std::string event = text_member(*message, "evt");
    if (text_member(*message, "cmd") == "DISPATCH" && event == "READY") return {};
    // Going through broken marks the client so that later requests fail with the same reason.
    if (event == "ERROR") return broken("Discord refused the handshake: " + reason(member(*message, "data")));
  }
}

std::expected<void, std::string> DiscordIpcClient::set_activity(const Activity& activity,
                                                                platform::Deadline deadline) {
  Json fields = {{"details", activity.details}, {"state", activity.state}};
  // Timestamps are sent only when the activity has them.
  if (activity.timestamps)
    fields["timestamps"] = {{"start", activity.timestamps->start}, {"end", activity.timestamps->end}};
  fields["assets"] = {{"large_image", activity.large_image}};
  fields["type"] = activity.type;
  return request({{"cmd", "SET_ACTIVITY"},
                  {"args", {{"pid", platform::process_id()}, {"activity", std::move(fields)}}}},
                 deadline);
}

std::expected<void, std::string> DiscordIpcClient::clear_activity(platform::Deadline deadline) {
  // An activity left out is Discord's way of saying "none".
  return request({{"cmd", "SET_ACTIVITY"}, {"args", {{"pid", platform::process_id()}}}}, deadline);
}

std::expected<void, std::string> DiscordIpcClient::request(Json message, platform::Deadline deadline) {
  if (!channel_) return std::unexpected("not connected to Discord");
  if (!broken_.empty()) return std::unexpected(broken_);
  // A fresh nonce tells this request's answer from a late answer to an earlier one.
  const std::string nonce = std::to_string(++last_nonce_);
  message["nonce"] = nonce;
  if (auto sent = write_frame(Op::Frame, to_text(message), deadline); !sent) return sent;
  for (;;) {
    auto answer = next_message(deadline);
    if (!answer) return std::unexpected(answer.error());
    // Answers carrying another nonce belong to earlier requests and are dropped.
    if (text_member(*answer, "nonce") != nonce) continue;
    if (text_member(*answer, "evt") == "ERROR")
      return std::unexpected("Discord refused the request: " + reason(member(*answer, "data")));
    return {};
  }
}

std::expected<void, std::string> DiscordIpcClient::write_frame(Op op, std::string_view payload,
                                                               platform::Deadline deadline) {
  // Bytes 0-3 hold the opcode and 4-7 the payload length, both little-endian, built byte by byte
  // so the host's endianness does not matter.
  std::string frame(8, '\0');
  const auto code = static_cast<std::uint32_t>(op);
  const auto length = static_cast<std::uint32_t>(payload.size());
  for (int i = 0; i < 4; ++i) {
    frame[i] = static_cast<char>((code >> (8 * i)) & 0xFF);
    frame[4 + i] = static_cast<char>((length >> (8 * i)) & 0xFF);
  }
  frame += payload;
  auto bytes = std::span(reinterpret_cast<const std::uint8_t*>(frame.data()), frame.size());
  if (auto written = channel_->write_all(bytes, deadline); !written)
    return broken("writing to Discord failed: " + written.error().describe());
  return {};
}

std::expected<void, std::string> DiscordIpcClient::read_exact(std::span<std::uint8_t> into,
                                                              platform::Deadline deadline) {
  // read_some may deliver fewer bytes than asked, so this loops until the span is full; zero bytes
  // means the peer closed.
  while (!into.empty()) {
    auto got = channel_->read_some(into, deadline);
    if (!got) return broken("reading from Discord failed: " + got.error().describe());
    if (*got == 0) return broken("Discord closed the connection");
    into = into.subspan(*got);
  }
  return {};
}

std::expected<DiscordIpcClient::Frame, std::string> DiscordIpcClient::read_frame(platform::Deadline deadline) {
  std::array<std::uint8_t, 8> header;
  if (auto read = read_exact(header, deadline); !read) return std::unexpected(read.error());
  std::uint32_t code = 0;
  std::uint32_t length = 0;
  for (int i = 0; i < 4; ++i) {
    code |= static_cast<std::uint32_t>(header[i]) << (8 * i);
    length |= static_cast<std::uint32_t>(header[4 + i]) << (8 * i);
  }
  // Opcodes above Pong are refused, which takes Pong as the highest Op value.
  if (code > static_cast<std::uint32_t>(Op::Pong))
    return broken("Discord sent a frame of unknown kind " + std::to_string(code));
  // Checked before the payload string is allocated, so a bogus length cannot ask for gigabytes.
  if (length > kMaxPayload)
    return broken("Discord sent an oversized frame of " + std::to_string(length) + " bytes");
  Frame frame{static_cast<Op>(code), std::string(length, '\0')};
  auto payload = std::span(reinterpret_cast<std::uint8_t*>(frame.payload.data()), frame.payload.size());
  if (auto read = read_exact(payload, deadline); !read) return std::unexpected(read.error());
  return frame;
}

std::expected<DiscordIpcClient::Json, std::string> DiscordIpcClient::next_message(platform::Deadline deadline) {
  for (;;) {
    auto frame = read_frame(deadline);
    if (!frame) return std::unexpected(frame.error());
    switch (frame->op) {
      case Op::Ping:
        // Discord drops a client that leaves a ping unanswered.
        if (auto sent = write_frame(Op::Pong, frame->payload, deadline); !sent)
          return std::unexpected(sent.error());
        continue;
      case Op::Pong:
        // Unasked-for pongs are ignored.
        continue;
      case Op::Handshake:
        return broken("Discord sent a handshake frame");
      case Op::Close: {
        // With exceptions off, bad text parses to a discarded value, which is not an object, so
        // reason gives an empty string.
        std::string why = reason(Json::parse(frame->payload, nullptr, false));
        return broken("Discord closed the connection" + (why.empty() ? "" : ": " + why));
      }
      case Op::Frame:
        break;
    }
    // A payload that does not parse is discarded, which is not an object, so it is reported as
    // malformed.
    Json message = Json::parse(frame->payload, nullptr, false);
    if (!message.is_object()) return broken("Discord sent a malformed frame");
    return message;
  }
}

std::unexpected<std::string> DiscordIpcClient::broken(std::string why) {
  // A copy is kept for later requests and the reason is also returned as the error; no method here
  // clears it.
  broken_ = why;
  return std::unexpected(std::move(why));
}

}  // namespace zra
