// The demo's instruments. Each call adds one note or hit to the mix, starting at `start`
// seconds; every sound is made here from sine waves and noise.
#pragma once

#include <cstdint>
#include <span>

#include "mix.h"

namespace demo {

// The same white noise on every run, so that every build writes the same file.
class Noise {
 public:
  // A sample in [-1, 1).
  float next();

 private:
  std::uint32_t state_ = 0x9E3779B9u;
};

// The frequency of a MIDI note number (69 is A4, 440 Hz).
double note_hz(int note);

// A drum sweeping down from 155 Hz to 45 Hz.
void kick(Mix& mix, double start, float gain);
void snare(Mix& mix, Noise& noise, double start, float gain);
void hat(Mix& mix, Noise& noise, double start, float gain, float pan);
// A plucked lead note that dies away within about half a second.
void pluck(Mix& mix, double start, int note, float gain, float pan);
// A short bass note with a little of its second and third harmonics, so that it is heard on
// small speakers too.
void bass(Mix& mix, double start, int note, float gain);
// A soft chord held for `length` seconds; each note is two slightly detuned voices, one on each
// side.
void pad(Mix& mix, double start, double length, std::span<const int> notes, float gain);

}  // namespace demo
