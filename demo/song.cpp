#include "song.h"

#include <array>

#include "instruments.h"

namespace demo {
namespace {

constexpr double kBpm = 120;
constexpr double kBeat = 60 / kBpm;
constexpr double kEighth = kBeat / 2;
constexpr double kBar = 4 * kBeat;
constexpr int kBars = 20;
constexpr double kTailStart = 18 * kBar;
// A dotted eighth: the lead's echo falls between the notes.
constexpr double kEchoDelay = 3 * kBeat / 4;
constexpr int kRest = -1;

enum class Part { Intro, Verse, Chorus, Tail };

Part part_of(int bar) {
  if (bar < 2) return Part::Intro;
  if (bar >= 18) return Part::Tail;
  return (bar - 2) % 8 < 4 ? Part::Verse : Part::Chorus;
}

struct Chord {
  int bass;
  std::array<int, 3> pad;
};

// I - vi - IV - V, one chord a bar.
constexpr std::array<Chord, 4> kProgression{{
    {36, {60, 64, 67}},  // C
    {33, {57, 60, 64}},  // Am
    {41, {57, 60, 65}},  // F
    {43, {55, 59, 62}},  // G
}};

// The lead, in eighths, one row a bar of the progression.
using Phrase = std::array<std::array<int, 8>, 4>;
constexpr Phrase kVerseTune{{
    {76, kRest, 79, kRest, 81, 79, 76, kRest},
    {72, kRest, 76, kRest, 74, 72, 69, kRest},
    {69, kRest, 72, kRest, 77, 76, 72, kRest},
    {74, kRest, 79, kRest, 71, kRest, 74, kRest},
}};
constexpr Phrase kChorusTune{{
    {79, 79, 76, 79, 84, kRest, 79, kRest},
    {81, kRest, 76, kRest, 84, 83, 81, kRest},
    {81, 81, 77, 81, 84, kRest, 81, kRest},
    {83, kRest, 86, kRest, 83, 81, 79, kRest},
}};

void play_bar(Mix& mix, Noise& noise, int bar) {
  const double t0 = bar * kBar;
  const Part part = part_of(bar);
  const Chord& chord = kProgression[bar % 4];

  pad(mix, t0, kBar, chord.pad, part == Part::Chorus ? 0.03f : 0.025f);

  // Drums and bass. In a chorus the kick and the bass fall on every beat, which is what the
  // chorus flash follows.
  for (int beat = 0; beat < 4; ++beat) {
    const double at = t0 + beat * kBeat;
    const bool every_beat = part == Part::Chorus;
    if (every_beat || beat % 2 == 0) kick(mix, at, part == Part::Intro ? 0.5f : 0.9f);
    if (part == Part::Intro && beat % 2 == 1) continue;
    bass(mix, at, chord.bass, part == Part::Intro ? 0.2f : 0.35f);
    if (part == Part::Chorus && beat % 2 == 1) snare(mix, noise, at, 0.35f);
  }
  for (int eighth = 0; eighth < 8; ++eighth) {
    const bool offbeat = eighth % 2 == 1;
    if (part == Part::Chorus || offbeat)
      hat(mix, noise, t0 + eighth * kEighth, offbeat ? 0.12f : 0.07f, offbeat ? 0.4f : -0.4f);
  }

  if (part == Part::Intro) return;
  const Phrase& tune = part == Part::Chorus ? kChorusTune : kVerseTune;
  for (int eighth = 0; eighth < 8; ++eighth) {
    const int note = tune[bar % 4][eighth];
    if (note == kRest) continue;
    const double at = t0 + eighth * kEighth;
    pluck(mix, at, note, 0.25f, 0.3f);
    pluck(mix, at + kEchoDelay, note, 0.08f, -0.6f);
  }
}

std::vector<ChorusSection> chorus_sections() {
  std::vector<ChorusSection> sections;
  for (int bar = 0; bar < kBars; ++bar) {
    if (part_of(bar) != Part::Chorus) continue;
    if (bar > 0 && part_of(bar - 1) == Part::Chorus) sections.back().end += kBar;
    else sections.push_back({bar * kBar, (bar + 1) * kBar, kBpm, 0});
  }
  return sections;
}

}  // namespace

Song make_song() {
  Song song;
  song.title = "Demo Track";
  song.artist = "ZRA Player";
  song.loop_start = 2 * kBar;
  song.loop_end = kTailStart;
  song.crossfade_ms = 2000;
  song.chorus_sections = chorus_sections();
  const auto bar_time = [](int bar) { return static_cast<float>(bar * kBar); };
  song.lyrics = {
      {bar_time(2), "The needle finds the groove"},
      {bar_time(4), "Sparks fly up from the stage"},
      {bar_time(6), "Chorus: the lights flash on every beat"},
      {bar_time(10), "Round and round the record goes"},
      {bar_time(14), "Once more, with sparks"},
      {bar_time(17), "And fade back to the verse"},
  };
  // A spray half-way through the first verse and at the start of each chorus.
  song.sparks = {bar_time(4), bar_time(6), bar_time(14)};

  song.audio = Mix(kBars * kBar);
  Noise noise;
  for (int bar = 0; bar < kBars; ++bar) play_bar(song.audio, noise, bar);
  // Just under full scale, and a fade-out for a listener who turns the loop off.
  song.audio.scale(0.89f / song.audio.peak());
  song.audio.fade_out(kTailStart);
  return song;
}

}  // namespace demo
