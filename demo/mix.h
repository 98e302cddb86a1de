// A stereo mix of float samples that the instruments add their notes into.
#pragma once

#include <cstddef>
#include <vector>

namespace demo {

inline constexpr int kSampleRate = 44100;

class Mix {
 public:
  explicit Mix(double seconds);

  std::size_t frames() const { return left_.size(); }
  double seconds() const { return static_cast<double>(frames()) / kSampleRate; }
  const std::vector<float>& left() const { return left_; }
  const std::vector<float>& right() const { return right_; }

  // The first frame at or after `time` seconds.
  static std::size_t frame_at(double time);
  // Adds one sample at `frame`, placed by `pan` from -1 (left) to 1 (right) at equal loudness.
  // Frames past the end are dropped, so a note may ring on beyond the mix.
  void add(std::size_t frame, float sample, float pan);
  // Multiplies every sample by `gain`.
  void scale(float gain);
  // The largest magnitude of any sample.
  float peak() const;
  // Multiplies the frames from `start` to the end by a gain that falls linearly from 1 to 0.
  void fade_out(double start);

 private:
  std::vector<float> left_, right_;
};

}  // namespace demo
