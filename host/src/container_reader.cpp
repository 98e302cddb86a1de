/*
 * Reads a track container from a byte source in two stages. read_head takes the fixed header,
 * refuses oversized sections, then reads and parses the metadata and lyric sections, leaving the
 * source at the media. read_sparks later seeks past the media to the spark cues. Section bytes
 * come through read_section, which grows its buffer in 64 KiB pieces, and the parsers turn
 * malformed input into an empty or partial value rather than an error. make_record then folds the
 * head and sparks into a track record, and MemorySource lets the same code run over a buffer.
 */
#include "container_reader.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <new>

namespace zra {
namespace {

template <class T>
T load_le(const std::uint8_t* at) {
  // Copying through a byte array works at any alignment, and reversing only on big-endian hosts
  // gives the little-endian value on every machine.
  std::uint8_t bytes[sizeof(T)];
  std::memcpy(bytes, at, sizeof(T));
  if constexpr (std::endian::native == std::endian::big) std::reverse(bytes, bytes + sizeof(T));
  T value;
  std::memcpy(&value, bytes, sizeof(T));
  return value;
}

float load_f32(const std::uint8_t* at) { return std::bit_cast<float>(load_le<std::uint32_t>(at)); }
double load_f64(const std::uint8_t* at) { return std::bit_cast<double>(load_le<std::uint64_t>(at)); }

// Deeper nesting than this is refused as not a JSON text: copying or writing such a value
// recurses once per level, and a crafted file could exhaust the stack.
constexpr int kMaxNesting = 128;

// A scan over raw bytes: brackets inside string literals are ignored, and a backslash skips the
// next byte so that an escaped quote does not end the string. Brackets are not paired here; the
// JSON parser judges well-formedness afterwards.
bool nests_too_deep(std::span<const std::uint8_t> text) {
  int depth = 0;
  bool in_string = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    std::uint8_t c = text[i];
    if (in_string) {
      if (c == '\\') ++i;
      else if (c == '"') in_string = false;
    } else if (c == '"') {
      in_string = true;
    } else if (c == '[' || c == '{') {
      // Example: 129 opening brackets in a row return true at the 129th.
      if (++depth > kMaxNesting) return true;
    } else if (c == ']' || c == '}') {
      --depth;
    }
  }
  return false;
}

}  // namespace

std::expected<void, IoError> MemorySource::read_exact(std::span<std::uint8_t> buffer) {
  if (buffer.empty()) return {};
  // The size is compared with what is left rather than added to the position, so no sum can
  // overflow; the first test guards that subtraction after a seek past the end.
  if (position_ >= bytes_.size() || buffer.size() > bytes_.size() - position_) {
    // Like a file: what is there is consumed before the end is met.
    position_ = std::max<std::uint64_t>(position_, bytes_.size());
    return std::unexpected(IoError::unexpected_eof());
  }
  std::memcpy(buffer.data(), bytes_.data() + position_, buffer.size());
  position_ += buffer.size();
  return {};
}

std::expected<std::uint64_t, IoError> MemorySource::remaining() {
  // Zero after a seek past the end, instead of a wrapped unsigned subtraction.
  return position_ >= bytes_.size() ? 0 : bytes_.size() - position_;
}

std::expected<void, IoError> MemorySource::seek(std::uint64_t position) {
  // Any position is accepted; read_exact and remaining handle one past the end.
  position_ = position;
  return {};
}

// Magic at 0-2, the format at 5, then fields from offset 8; bytes 3, 4, 6, 7 and 42-47 are not
// read. The field at 38 is unaligned, which load_le allows.
std::optional<ContainerHeader> parse_header(std::span<const std::uint8_t, kHeaderSize> bytes) {
  const std::uint8_t* b = bytes.data();
  ContainerHeader header;
  if (std::memcmp(b, "ZRA", 3) == 0) header.is_video = false;
  else if (std::memcmp(b, "ZRB", 3) == 0) header.is_video = true;
  else return std::nullopt;
  header.audio_fmt = b[5];
  header.loop_start = load_f64(b + 8);
  header.loop_end = load_f64(b + 16);
  header.meta_len = load_le<std::uint32_t>(b + 24);
  header.lyrics_len = load_le<std::uint32_t>(b + 28);
  header.audio_len = load_le<std::uint32_t>(b + 32);
  header.crossfade_ms = load_le<std::uint16_t>(b + 36);
  header.spark_data_len = load_le<std::uint32_t>(b + 38);
  return header;
}

Json parse_metadata(std::span<const std::uint8_t> bytes) {
  // The parser would skip a byte-order mark; it is not part of a JSON text.
  if (bytes.size() >= 3 && bytes[0] == 0xEF && bytes[1] == 0xBB && bytes[2] == 0xBF)
    return Json::object();
  // The parser stops at a NUL byte as if the text ended there; no JSON text holds one.
  if (std::ranges::find(bytes, std::uint8_t{0}) != bytes.end()) return Json::object();
  if (nests_too_deep(bytes)) return Json::object();
  // With exceptions off, a parse error yields a discarded value, tested next; a valid text that is
  // not an object, such as 42, is returned as it is.
  Json value = Json::parse(bytes.begin(), bytes.end(), nullptr, /*allow_exceptions=*/false);
  if (value.is_discarded()) return Json::object();
  return value;
}

// Each record is a 32-bit float time, a 16-bit length and that many text bytes. Parsing stops at
// the count or at the first record that does not fit, keeping the lines before it: a count of 3
// with bytes for two full records returns two lines.
std::vector<LyricLine> parse_lyrics(std::span<const std::uint8_t> bytes) {
  std::vector<LyricLine> lines;
  if (bytes.size() < 4) return lines;
  const std::uint32_t count = load_le<std::uint32_t>(bytes.data());
  std::size_t position = 4;
  // The count is only an upper bound: it never sizes anything.
  while (lines.size() < count) {
    // Written as subtractions so nothing overflows; position never passes the size, since each
    // step only advances over bytes checked to be there.
    if (bytes.size() - position < 6) break;
    const std::size_t n = load_le<std::uint16_t>(bytes.data() + position + 4);
    if (bytes.size() - position - 6 < n) break;
    const char* text = reinterpret_cast<const char*>(bytes.data() + position + 6);
    // The text passes through utf8_lossy, so every line holds valid UTF-8.
    lines.push_back({load_f32(bytes.data() + position), utf8_lossy({text, n})});
    position += 6 + n;
  }
  return lines;
}

std::vector<float> parse_sparks(std::span<const std::uint8_t> bytes) {
  std::vector<float> sparks;
  // One to three trailing bytes are ignored: ten bytes give two floats.
  sparks.reserve(bytes.size() / 4);
  for (std::size_t at = 0; at + 4 <= bytes.size(); at += 4) sparks.push_back(load_f32(bytes.data() + at));
  return sparks;
}

// Any unlisted audio code, zero included, falls back to MP3; for video only code 1 selects WebM.
std::string_view mime_type(bool is_video, std::uint8_t audio_fmt) {
  if (is_video) return audio_fmt == 1 ? "video/webm" : "video/mp4";
  switch (audio_fmt) {
    case 1: return "audio/ogg";
    case 2: return "audio/wav";
    case 3: return "audio/mp4";
    default: return "audio/mpeg";
  }
}

// The inverse of mime_type's table; any other string, audio/mpeg included, maps to mp3.
std::string_view extension_for(std::string_view mime) {
  if (mime == "audio/ogg") return "ogg";
  if (mime == "audio/wav") return "wav";
  if (mime == "audio/mp4") return "m4a";
  if (mime == "video/mp4") return "mp4";
  if (mime == "video/webm") return "webm";
  return "mp3";
}

// Walks the bytes one sequence at a time, copying ASCII and well-formed sequences unchanged and
// writing U+FFFD for each bad lead byte or broken sequence.
std::string utf8_lossy(std::string_view bytes) {
  static constexpr std::string_view kReplacement = "\xEF\xBF\xBD";
  std::string text;
  text.reserve(bytes.size());
  const auto* b = reinterpret_cast<const std::uint8_t*>(bytes.data());
  const std::size_t size = bytes.size();
  std::size_t i = 0;
  while (i < size) {
    const std::uint8_t lead = b[i];
    if (lead < 0x80) {
      text.push_back(static_cast<char>(lead));
      ++i;
      continue;
    }
    // The length of the sequence and the range of its second byte, which rules out overlong
    // forms, surrogates and values past U+10FFFF.
    std::size_t length = 0;
    std::uint8_t low = 0x80, high = 0xBF;
    // Example: E0 80 80 is an overlong form; 80 is below E0's low bound A0, so only the lead is
    // taken and replaced, then each 80 is a stray byte with its own replacement, three in all.
    if (lead >= 0xC2 && lead <= 0xDF) length = 2;
    else if (lead == 0xE0) length = 3, low = 0xA0;
    else if (lead >= 0xE1 && lead <= 0xEC) length = 3;
    else if (lead == 0xED) length = 3, high = 0x9F;
    else if (lead >= 0xEE && lead <= 0xEF) length = 3;
    else if (lead == 0xF0) length = 4, low = 0x90;
    else if (lead >= 0xF1 && lead <= 0xF3) length = 4;
    else if (lead == 0xF4) length = 4, high = 0x8F;
    if (length == 0) {
      text += kReplacement;
      ++i;
      continue;
    }
    // Take the longest valid start of the sequence; a broken one is replaced once as a whole.
    std::size_t taken = 1;
    // The bound on size also stops at the end of input, so a sequence cut short there is replaced
    // like a broken one.
    while (taken < length && i + taken < size) {
      const std::uint8_t next = b[i + taken];
      const std::uint8_t lo = taken == 1 ? low : 0x80;
      const std::uint8_t hi = taken == 1 ? high : 0xBF;
      if (next < lo || next > hi) break;
      ++taken;
    }
    if (taken == length) text.append(bytes.substr(i, length));
    else text += kReplacement;
    // Only the bytes taken are skipped, and the byte that broke the sequence is examined again as
    // a new lead: F0 9F 41 gives one replacement followed by A.
    i += taken;
  }
  return text;
}

// A section is refused only when it is over its limit and also ends within the file, so a length
// the file cannot hold is left to the read that fails on it. Ends are computed in 64 bits.
std::optional<std::string> oversized_section(const ContainerHeader& header, std::uint64_t file_size) {
  struct Section {
    const char* name;
    std::uint32_t length;
    std::uint64_t end;
    std::uint32_t limit;
  };
  const Section sections[] = {
      {"metadata", header.meta_len, kHeaderSize + std::uint64_t{header.meta_len}, kMaxMetadataBytes},
      {"lyric", header.lyrics_len, header.media_offset(), kMaxLyricsBytes},
      {"spark", header.spark_data_len, header.spark_offset() + header.spark_data_len, kMaxSparkBytes},
  };
  for (const auto& section : sections) {
    // Sections are checked in file order and only the first offender is reported.
    if (section.length > section.limit && section.end <= file_size)
      return std::string(section.name) + " section too large (" + std::to_string(section.length) +
             " bytes, at most " + std::to_string(section.limit) + ")";
  }
  return std::nullopt;
}

std::expected<std::vector<std::uint8_t>, IoError> read_section(ByteSource& source,
                                                               std::uint32_t length) {
  // Memory follows the bytes read, not the length claimed: a file can be sparse, or shrink.
  constexpr std::size_t kPiece = 64 * 1024;
  auto left = source.remaining();
  if (!left) return std::unexpected(left.error());
  // Checked before any allocation, so a claimed 4 GiB section in a small file fails at once with
  // end-of-file.
  if (length > *left) return std::unexpected(IoError::unexpected_eof());
  std::vector<std::uint8_t> bytes;
  try {
    while (bytes.size() < length) {
      const std::size_t filled = bytes.size();
      // Example: 150000 bytes are read in pieces of 65536, 65536 and 18928.
      bytes.resize(filled + std::min<std::size_t>(length - filled, kPiece));
      auto read = source.read_exact(std::span(bytes).subspan(filled));
      if (!read) return std::unexpected(read.error());
    }
  } catch (const std::bad_alloc&) {
    return std::unexpected(IoError::out_of_memory());
  }
  return bytes;
}

// The size check needs the header's lengths and the bytes left just after the header, and the
// sections are then read in file order, which is what leaves the source at the media section.
std::expected<ContainerHead, std::string> read_head(ByteSource& source) {
  std::uint8_t raw[kHeaderSize];
  if (auto read = source.read_exact(raw); !read) return std::unexpected(read.error().describe());
  auto header = parse_header(raw);
  if (!header) return std::unexpected(std::string(kNotAContainer));
  auto after_header = source.remaining();
  if (!after_header) return std::unexpected(after_header.error().describe());
  // The header size plus what is left gives the file size when the source started at position 0.
  if (auto refusal = oversized_section(*header, kHeaderSize + *after_header))
    return std::unexpected(std::move(*refusal));

  ContainerHead head{.header = *header};
  auto meta = read_section(source, header->meta_len);
  if (!meta) return std::unexpected(meta.error().describe());
  // Bad metadata does not fail the read; parse_metadata gives an empty object.
  head.meta = parse_metadata(*meta);

  auto lyrics = read_section(source, header->lyrics_len);
  if (!lyrics) return std::unexpected(lyrics.error().describe());
  head.lyrics = parse_lyrics(*lyrics);

  head.mime = mime_type(header->is_video, header->audio_fmt);
  return head;
}

std::vector<float> read_sparks(ByteSource& source, const ContainerHeader& header) {
  // Every failure gives an empty list rather than an error; fewer than four bytes hold no float.
  if (header.spark_data_len < 4) return {};
  if (!source.seek(header.spark_offset())) return {};
  auto bytes = read_section(source, header.spark_data_len);
  if (!bytes) return {};
  return parse_sparks(*bytes);
}

TrackRecord make_record(ContainerHead head, std::vector<float> sparks, std::string media_path) {
  TrackRecord record;
  record.is_video = head.header.is_video;
  record.audio_mime = std::string(head.mime);
  record.loop_start = head.header.loop_start;
  record.loop_end = head.header.loop_end;
  record.crossfade_ms = head.header.crossfade_ms;
  record.meta = std::move(head.meta);
  record.lyrics = std::move(head.lyrics);
  record.sparks = std::move(sparks);
  // Passing the path through utf8_lossy gives valid UTF-8 even for a path with invalid bytes.
  record.media_path = utf8_lossy(media_path);
  return record;
}

}  // namespace zra
