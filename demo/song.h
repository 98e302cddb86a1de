// The demo track: a 40-second tune at 120 beats per minute in C major, and the cue times
// that go with it (loop region, chorus sections, sparks, lyric lines).
//
// Bars of 2 s: intro 0-4 s, verse 4-12, chorus 12-20, verse 20-28, chorus 28-36, a fading
// tail 36-40. The loop runs from the first verse to the end of the second chorus with a
// crossfade, so that the loop, the sparks and both choruses all pass within the first minute.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "container.h"
#include "mix.h"

namespace demo {

struct ChorusSection {
  double start = 0;
  double end = 0;
  double bpm = 0;
  double offset = 0;
};

struct Song {
  std::string title;
  std::string artist;
  double loop_start = 0;
  double loop_end = 0;
  std::uint16_t crossfade_ms = 0;
  std::vector<ChorusSection> chorus_sections;
  std::vector<LyricLine> lyrics;
  std::vector<float> sparks;
  Mix audio{0};
};

Song make_song();

}  // namespace demo
