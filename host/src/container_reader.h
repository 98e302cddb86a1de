// The reader of ZRA (audio) and ZRB (video) track containers: a 48-byte little-endian header,
// then the metadata, lyric, media and spark sections back to back.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "io_error.h"
#include "track_record.h"

namespace zra {

inline constexpr std::size_t kHeaderSize = 48;

// Where the reader takes its bytes from: the container file, or memory in tests and the fuzzer.
class ByteSource {
 public:
  virtual ~ByteSource() = default;
  // Fills the whole buffer from the current position, or fails ("failed to fill whole buffer"
  // at the end).
  virtual std::expected<void, IoError> read_exact(std::span<std::uint8_t> buffer) = 0;
  // How many bytes are left between the current position and the end.
  virtual std::expected<std::uint64_t, IoError> remaining() = 0;
  // Moves to an absolute position; a position past the end is allowed and leaves nothing to read.
  virtual std::expected<void, IoError> seek(std::uint64_t position) = 0;
};

class MemorySource final : public ByteSource {
 public:
  explicit MemorySource(std::span<const std::uint8_t> bytes) : bytes_(bytes) {}
  std::expected<void, IoError> read_exact(std::span<std::uint8_t> buffer) override;
  std::expected<std::uint64_t, IoError> remaining() override;
  std::expected<void, IoError> seek(std::uint64_t position) override;

 private:
  std::span<const std::uint8_t> bytes_;
  std::uint64_t position_ = 0;
};

struct ContainerHeader {
  bool is_video = false;
  std::uint8_t audio_fmt = 0;
  double loop_start = 0;
  double loop_end = 0;
  std::uint32_t meta_len = 0;
  std::uint32_t lyrics_len = 0;
  std::uint32_t audio_len = 0;
  std::uint16_t crossfade_ms = 0;
  std::uint32_t spark_data_len = 0;

  // In 64 bits: three 32-bit lengths and the header overflow 32.
  std::uint64_t media_offset() const {
    return kHeaderSize + std::uint64_t{meta_len} + std::uint64_t{lyrics_len};
  }
  std::uint64_t spark_offset() const { return media_offset() + std::uint64_t{audio_len}; }
};

// Everything before the media section, read and parsed.
struct ContainerHead {
  ContainerHeader header{};
  Json meta{};
  std::vector<LyricLine> lyrics{};
  std::string_view mime{};
};

inline constexpr std::string_view kNotAContainer = "not a ZRA/ZRB file";

// The largest metadata, lyric and spark sections taken, each far beyond any real track's; a
// container with a larger one is refused. Parsed, a section takes many times its size.
inline constexpr std::uint32_t kMaxMetadataBytes = 1024 * 1024;
inline constexpr std::uint32_t kMaxLyricsBytes = 1024 * 1024;
inline constexpr std::uint32_t kMaxSparkBytes = 1024 * 1024;

// "metadata section too large (N bytes, at most M)" for the first section within a file of
// `file_size` bytes that is larger than its limit. A section that runs past the end of the file
// is left to the reader, which fails or skips it as it would anyway.
std::optional<std::string> oversized_section(const ContainerHeader& header, std::uint64_t file_size);

// The header's fields, or nothing when the magic is neither "ZRA" nor "ZRB".
std::optional<ContainerHeader> parse_header(std::span<const std::uint8_t, kHeaderSize> bytes);
// One JSON text with white space around it, or an empty object for anything else, a NUL byte
// anywhere included.
Json parse_metadata(std::span<const std::uint8_t> bytes);
// The lines that fit in the section, up to its count.
std::vector<LyricLine> parse_lyrics(std::span<const std::uint8_t> bytes);
// floor(size / 4) little-endian 32-bit floats.
std::vector<float> parse_sparks(std::span<const std::uint8_t> bytes);
std::string_view mime_type(bool is_video, std::uint8_t audio_fmt);
// The file extension for a MIME type of the tables, without the dot.
std::string_view extension_for(std::string_view mime);
// UTF-8 text with each invalid sequence replaced by U+FFFD.
std::string utf8_lossy(std::string_view bytes);

// Reads `length` bytes, after testing them against what is left, so that a length past the end
// reserves nothing; memory grows only as the bytes arrive.
std::expected<std::vector<std::uint8_t>, IoError> read_section(ByteSource& source,
                                                               std::uint32_t length);

// Reads the header, metadata and lyrics from the start of `source`, leaving it at the start of
// the media section. The error is the I/O error description, "not a ZRA/ZRB file" or the
// oversized section.
std::expected<ContainerHead, std::string> read_head(ByteSource& source);
// The spark cue times; none when the section is short, out of reach or cut.
std::vector<float> read_sparks(ByteSource& source, const ContainerHeader& header);

// The track record of a container read this far, with its media at `media_path`.
TrackRecord make_record(ContainerHead head, std::vector<float> sparks, std::string media_path);

}  // namespace zra
