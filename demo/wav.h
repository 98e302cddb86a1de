// A WAV file in memory: 16-bit PCM, two channels.
#pragma once

#include <cstdint>
#include <vector>

#include "mix.h"

namespace demo {

// The mix as a complete WAV file; samples beyond full scale are clipped.
std::vector<std::uint8_t> wav_file(const Mix& mix);

}  // namespace demo
