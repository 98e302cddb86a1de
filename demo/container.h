// Writes a ZRA/ZRB track container: a 48-byte little-endian header, then the metadata, lyric,
// media and spark sections back to back.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace demo {

struct LyricLine {
  float time = 0;
  std::string text;
};

// Index into the players' MIME tables: for an audio track 0 is MP3, 1 Ogg, 2 WAV, 3 MP4.
inline constexpr std::uint8_t kWavFormat = 2;

struct Container {
  bool is_video = false;
  std::uint8_t version = 1;
  std::uint8_t media_format = 0;
  double loop_start = 0;
  double loop_end = 0;
  std::uint16_t crossfade_ms = 0;
  std::string metadata;  // one JSON text
  std::vector<LyricLine> lyrics;
  std::vector<std::uint8_t> media;
  std::vector<float> sparks;
};

// The whole file. Throws std::length_error when a section or a lyric text is longer than the
// format can say.
std::vector<std::uint8_t> container_file(const Container& container);

}  // namespace demo
