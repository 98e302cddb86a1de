/*
 * Serializes a stereo mix into a complete 16-bit PCM WAV image in memory: a 44-byte RIFF header
 * followed by interleaved little-endian samples, left before right in each frame.
 */
#include "wav.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <stdexcept>

#include "bytes.h"

namespace demo {

std::vector<std::uint8_t> wav_file(const Mix& mix) {
  constexpr int channels = 2, bytes_per_sample = 2;
  constexpr int block = channels * bytes_per_sample;
  // Computed in 64 bits so that a long mix cannot wrap before the 32-bit size check; each frame
  // takes four bytes, so 1000 frames give 4000 data bytes.
  const std::uint64_t data_size = std::uint64_t{mix.frames()} * block;
  // RIFF sizes are 32-bit.
  if (data_size > std::numeric_limits<std::uint32_t>::max() - 36)
    throw std::length_error("the mix is too long for a WAV file");

  std::vector<std::uint8_t> out;
  out.reserve(44 + data_size);
  put_text(out, "RIFF");
  put_le(out, 36 + data_size, 4);
  put_text(out, "WAVEfmt ");
  put_le(out, 16, 4);  // size of the format chunk
  put_le(out, 1, 2);   // PCM
  put_le(out, channels, 2);
  put_le(out, kSampleRate, 4);
  put_le(out, kSampleRate * block, 4);
  put_le(out, block, 2);
  put_le(out, 8 * bytes_per_sample, 2);
  put_text(out, "data");
  put_le(out, data_size, 4);
  for (std::size_t i = 0; i < mix.frames(); ++i) {
    for (float sample : {mix.left()[i], mix.right()[i]}) {
      // Clamping before scaling keeps the rounded value within -32767..32767, so the int16 cast
      // cannot overflow; 0.5 becomes lround(16383.5) = 16384.
      const long value = std::lround(std::clamp(sample, -1.0f, 1.0f) * 32767.0f);
      put_le(out, static_cast<std::uint16_t>(static_cast<std::int16_t>(value)), 2);
    }
  }
  return out;
}

}  // namespace demo
