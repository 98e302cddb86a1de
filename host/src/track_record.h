// The answer of prepare_zr: the track record and its lyric lines, as JSON.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace zra {

// Objects keep their keys in the order they were made or read in.
using Json = nlohmann::ordered_json;

struct LyricLine {
  float time = 0;
  std::string text;
};

struct TrackRecord {
  bool is_video = false;
  std::string audio_mime;
  double loop_start = 0;
  double loop_end = 0;
  std::uint16_t crossfade_ms = 0;
  Json meta = Json::object();
  std::vector<LyricLine> lyrics;
  std::vector<float> sparks;
  std::string media_path;
};

// A 64-bit float as a JSON number, or null when it is not finite.
Json f64_number(double value);
// A 32-bit float as a JSON number holding the double nearest its shortest decimal form, so that
// it is written as that form (1.1, not 1.100000023841858), or null when it is not finite.
Json f32_number(float value);

// {"time":…,"text":…}
Json to_json(const LyricLine& line);
// {"isVideo":…,"audioMime":…,"loopStart":…,"loopEnd":…,"crossfadeMs":…,"meta":…,"lyrics":[…],
//  "sparks":[…],"mediaPath":…}. Taken by value: the metadata can be large, and a record that is
// moved in is not copied.
Json to_json(TrackRecord record);

// Compact JSON text with every number in its shortest round-trip form. Laid out as
// nlohmann's dump() lays numbers out (1.5, 100.0, 1e+20, 0.0001, 1e-05), whose digit
// generation is not always the shortest.
std::string to_json_text(const Json& value);

}  // namespace zra
