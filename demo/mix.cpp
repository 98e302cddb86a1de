/*
 * Holds two float channels of equal length, both sized by frame_at when constructed. add pans each
 * sample across them, while scale, peak and fade_out treat both channels alike.
 */
#include "mix.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace demo {

Mix::Mix(double seconds) : left_(frame_at(seconds)), right_(frame_at(seconds)) {}

std::size_t Mix::frame_at(double time) {
  // Negative times clamp to frame 0. Subtracting 1e-9 keeps a time that lands on a frame, up to
  // rounding, from moving to the next one, so 1.0 s gives frame 44100.
  return static_cast<std::size_t>(std::ceil(std::max(0.0, time) * kSampleRate - 1e-9));
}

void Mix::add(std::size_t frame, float sample, float pan) {
  if (frame >= frames()) return;
  // Pan -1 gives angle 0 (all left), 0 gives π/4 (about 0.707 on each side) and 1 gives π/2 (all
  // right). Because cos² + sin² = 1, the power stays the same.
  const double angle = (std::clamp(pan, -1.0f, 1.0f) + 1.0) * std::numbers::pi / 4;
  left_[frame] += static_cast<float>(sample * std::cos(angle));
  right_[frame] += static_cast<float>(sample * std::sin(angle));
}

void Mix::scale(float gain) {
  for (auto* channel : {&left_, &right_})
    for (float& s : *channel) s *= gain;
}

float Mix::peak() const {
  float peak = 0;
  for (const auto* channel : {&left_, &right_})
    for (float s : *channel) peak = std::max(peak, std::abs(s));
  return peak;
}

void Mix::fade_out(double start) {
  const std::size_t first = std::min(frame_at(start), frames());
  // The length counts the frames from first to the end, so the last frame's gain is 1/length, not
  // 0. A start past the end fades nothing.
  const double length = static_cast<double>(frames() - first);
  for (std::size_t i = first; i < frames(); ++i) {
    const auto gain = static_cast<float>(1.0 - static_cast<double>(i - first) / length);
    left_[i] *= gain;
    right_[i] *= gain;
  }
}

}  // namespace demo
