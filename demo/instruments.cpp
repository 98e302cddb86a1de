#include "instruments.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <numbers>

namespace demo {
namespace {

constexpr double kTwoPi = 2 * std::numbers::pi;

// Renders `seconds` of `voice(t)` from `start` into the mix at `pan`.
template <class Voice>
void render(Mix& mix, double start, double seconds, float pan, Voice voice) {
  const std::size_t first = Mix::frame_at(start);
  const auto count = static_cast<std::size_t>(seconds * kSampleRate);
  for (std::size_t i = 0; i < count; ++i)
    mix.add(first + i, voice(static_cast<double>(i) / kSampleRate), pan);
}

// Rises over `attack` seconds and falls over the last `release` seconds of `length`, so that
// no note starts or stops with a click.
double edges(double t, double length, double attack, double release) {
  return std::clamp(std::min(t / attack, (length - t) / release), 0.0, 1.0);
}

// sum of weights[k] * sin((k + 1) * phase), by the recurrence sin((k+1)x) = 2 cos x sin(kx) -
// sin((k-1)x), which costs one sine and one cosine for any number of harmonics.
template <std::size_t N>
double harmonics(double phase, const std::array<double, N>& weights) {
  const double s1 = std::sin(phase), c2 = 2 * std::cos(phase);
  double previous = 0, current = s1, sum = 0;
  for (double weight : weights) {
    sum += weight * current;
    const double next = c2 * current - previous;
    previous = current;
    current = next;
  }
  return sum;
}

}  // namespace

float Noise::next() {
  state_ ^= state_ << 13;
  state_ ^= state_ >> 17;
  state_ ^= state_ << 5;
  return static_cast<float>(state_ / 2147483648.0 - 1.0);
}

double note_hz(int note) { return 440.0 * std::exp2((note - 69) / 12.0); }

void kick(Mix& mix, double start, float gain) {
  constexpr double length = 0.35;
  double phase = 0;
  render(mix, start, length, 0, [&](double t) {
    phase += kTwoPi * (45 + 110 * std::exp(-t / 0.035)) / kSampleRate;
    return static_cast<float>(gain * std::sin(phase) * std::exp(-t / 0.12) *
                              edges(t, length, 0.002, 0.03));
  });
}

void snare(Mix& mix, Noise& noise, double start, float gain) {
  constexpr double length = 0.25;
  render(mix, start, length, 0.1f, [&](double t) {
    const double rattle = 0.7 * noise.next() * std::exp(-t / 0.07);
    const double body = 0.5 * std::sin(kTwoPi * 190 * t) * std::exp(-t / 0.04);
    return static_cast<float>(gain * (rattle + body) * edges(t, length, 0.001, 0.03));
  });
}

void hat(Mix& mix, Noise& noise, double start, float gain, float pan) {
  constexpr double length = 0.08;
  float previous = 0;
  render(mix, start, length, pan, [&](double t) {
    // The difference of two noise samples keeps mostly the high frequencies.
    const float n = noise.next();
    const double hiss = n - previous;
    previous = n;
    return static_cast<float>(gain * hiss * std::exp(-t / 0.02) * edges(t, length, 0.001, 0.02));
  });
}

void pluck(Mix& mix, double start, int note, float gain, float pan) {
  constexpr double length = 0.6;
  const double hz = note_hz(note);
  render(mix, start, length, pan, [&](double t) {
    // The upper harmonics die first, as on a plucked string.
    const double bright = std::exp(-t / 0.08);
    const std::array<double, 4> weights{1.0, 0.45 * bright, 0.25 * bright, 0.12 * bright * bright};
    return static_cast<float>(gain * harmonics(kTwoPi * hz * t, weights) * std::exp(-t / 0.22) *
                              edges(t, length, 0.004, 0.05));
  });
}

void bass(Mix& mix, double start, int note, float gain) {
  constexpr double length = 0.45;
  const double hz = note_hz(note);
  constexpr std::array<double, 3> weights{1.0, 0.35, 0.15};
  render(mix, start, length, 0, [&](double t) {
    return static_cast<float>(gain * harmonics(kTwoPi * hz * t, weights) * std::exp(-t / 0.25) *
                              edges(t, length, 0.005, 0.03));
  });
}

void pad(Mix& mix, double start, double length, std::span<const int> notes, float gain) {
  constexpr double release = 0.4;
  // Falling harmonics: a mellow, saw-like tone.
  constexpr std::array<double, 6> weights{1.0, 0.33, 0.17, 0.11, 0.08, 0.06};
  for (int note : notes) {
    for (float side : {-1.0f, 1.0f}) {
      const double hz = note_hz(note) * std::exp2(side * 5 / 1200.0);  // 5 cents apart
      render(mix, start, length + release, 0.5f * side, [&](double t) {
        return static_cast<float>(gain * harmonics(kTwoPi * hz * t, weights) *
                                  edges(t, length + release, 0.2, release));
      });
    }
  }
}

}  // namespace demo
