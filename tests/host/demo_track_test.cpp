// The demo track that the build writes, read back by the host's own reader: its record must
// show every effect within the first minute, and its sound must match what the record says.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <numbers>
#include <set>

#include "forge.h"
#include "scratch.h"
#include "track_preparation.h"

namespace zra {
namespace {

struct Wav {
  int channels = 0;
  int rate = 0;
  int bits = 0;
  std::vector<float> left, right;
  double seconds() const { return static_cast<double>(left.size()) / rate; }
};

std::uint32_t le32(const forge::Bytes& b, std::size_t at) {
  return b[at] | b[at + 1] << 8 | b[at + 2] << 16 | std::uint32_t{b[at + 3]} << 24;
}
std::uint16_t le16(const forge::Bytes& b, std::size_t at) {
  return static_cast<std::uint16_t>(b[at] | b[at + 1] << 8);
}

// A 16-bit PCM WAV file, walking its chunks; fails the test on anything else.
Wav parse_wav(const forge::Bytes& b) {
  Wav wav;
  EXPECT_GE(b.size(), 12u);
  if (b.size() < 12) return wav;
  EXPECT_EQ(std::string(b.begin(), b.begin() + 4), "RIFF");
  EXPECT_EQ(std::string(b.begin() + 8, b.begin() + 12), "WAVE");
  EXPECT_EQ(le32(b, 4), b.size() - 8);
  for (std::size_t at = 12; at + 8 <= b.size();) {
    const std::string id(b.begin() + at, b.begin() + at + 4);
    const std::size_t size = le32(b, at + 4), body = at + 8;
    EXPECT_LE(body + size, b.size()) << id;
    if (body + size > b.size()) break;
    if (id == "fmt ") {
      EXPECT_EQ(le16(b, body), 1) << "not PCM";
      wav.channels = le16(b, body + 2);
      wav.rate = static_cast<int>(le32(b, body + 4));
      wav.bits = le16(b, body + 14);
    } else if (id == "data" && wav.channels == 2 && wav.bits == 16) {
      for (std::size_t i = body; i + 4 <= body + size; i += 4) {
        wav.left.push_back(static_cast<std::int16_t>(le16(b, i)) / 32768.0f);
        wav.right.push_back(static_cast<std::int16_t>(le16(b, i + 2)) / 32768.0f);
      }
    }
    at = body + size + (size & 1);
  }
  return wav;
}

// The demo read once by prepare_track, its media taken from the extracted file.
class DemoTrackTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    forge::ScratchFolder scratch("zra-demo-test");
    forge::TmpdirOverride tmpdir(scratch.path());
    auto prepared = prepare_track(ZRA_DEMO_TRACK);
    ASSERT_TRUE(prepared) << prepared.error();
    record_ = new TrackRecord(*prepared);
    wav_ = new Wav(parse_wav(forge::read_file(prepared->media_path)));
  }
  static void TearDownTestSuite() {
    delete record_;
    delete wav_;
  }
  static const TrackRecord& record() { return *record_; }
  static const Wav& wav() { return *wav_; }

  // One side's samples from `from` to `to` seconds; both sides mixed.
  static std::vector<float> side(const std::vector<float>& samples, double from, double to) {
    const auto first = static_cast<std::size_t>(from * wav().rate);
    const auto last = std::min(samples.size(), static_cast<std::size_t>(to * wav().rate));
    return std::vector<float>(samples.begin() + first, samples.begin() + last);
  }
  static std::vector<float> mono() {
    std::vector<float> out;
    for (std::size_t i = 0; i < wav().left.size(); ++i) out.push_back((wav().left[i] + wav().right[i]) / 2);
    return out;
  }

 private:
  static inline TrackRecord* record_ = nullptr;
  static inline Wav* wav_ = nullptr;
};

TEST_F(DemoTrackTest, IsAStereoWavOfHalfAMinuteToAMinute) {
  EXPECT_FALSE(record().is_video);
  EXPECT_EQ(record().audio_mime, "audio/wav");
  EXPECT_EQ(wav().channels, 2);
  EXPECT_EQ(wav().bits, 16);
  EXPECT_GE(wav().rate, 22050);
  EXPECT_GE(wav().seconds(), 30.0);
  EXPECT_LE(wav().seconds(), 60.0);

  // The two sides differ: stereo content, not one channel copied.
  double difference = 0, level = 0;
  for (std::size_t i = 0; i < wav().left.size(); ++i) {
    difference += std::abs(wav().left[i] - wav().right[i]);
    level += std::abs(wav().left[i]) + std::abs(wav().right[i]);
  }
  EXPECT_GT(difference, 0.05 * level);
}

TEST_F(DemoTrackTest, NamesItsTitleAndArtist) {
  const Json& meta = record().meta;
  ASSERT_TRUE(meta.is_object()) << meta.dump();
  for (const char* key : {"title", "artist"}) {
    ASSERT_TRUE(meta.contains(key) && meta[key].is_string()) << key;
    EXPECT_FALSE(meta[key].get<std::string>().empty()) << key;
  }
}

// Every effect comes round within the first minute of playing from the start.
TEST_F(DemoTrackTest, LoopSparksLyricsAndChorusAllComeWithinTheFirstMinute) {
  const TrackRecord& r = record();
  const double duration = wav().seconds(), crossfade = r.crossfade_ms / 1000.0;

  // The crossfade starts and ends inside the loop, with room between two crossfades, and the
  // audio goes on past the loop end, so that the hand-over is not raced by the audio's end.
  EXPECT_GT(r.crossfade_ms, 0);
  EXPECT_GE(r.loop_start, 0.0);
  EXPECT_LT(r.loop_start + 2 * crossfade + 0.1, r.loop_end);
  EXPECT_LE(r.loop_end + 1.0, duration);
  EXPECT_LT(r.loop_end, 60.0);

  ASSERT_GE(r.sparks.size(), 2u);
  EXPECT_TRUE(std::is_sorted(r.sparks.begin(), r.sparks.end()));
  // Each cue is met again on every pass of the loop.
  for (float s : r.sparks) {
    EXPECT_GE(s, r.loop_start + crossfade) << s;
    EXPECT_LT(s, r.loop_end - crossfade) << s;
  }

  ASSERT_GE(r.lyrics.size(), 2u);
  for (std::size_t i = 0; i < r.lyrics.size(); ++i) {
    EXPECT_FALSE(r.lyrics[i].text.empty()) << i;
    EXPECT_LT(r.lyrics[i].time, duration) << i;
    if (i > 0) {
      EXPECT_LT(r.lyrics[i - 1].time, r.lyrics[i].time) << i;
    }
  }

  const Json& sections = r.meta["chorusSections"];
  ASSERT_TRUE(sections.is_array() && !sections.empty()) << r.meta.dump();
  for (const Json& s : sections) {
    for (const char* key : {"start", "end", "bpm", "offset"})
      ASSERT_TRUE(s.contains(key) && s[key].is_number()) << key << " in " << s.dump();
    EXPECT_LT(s["start"].get<double>(), s["end"].get<double>()) << s.dump();
    EXPECT_LE(s["end"].get<double>(), r.loop_end) << s.dump();
    EXPECT_GT(s["bpm"].get<double>(), 0) << s.dump();
  }
  EXPECT_LT(sections[0]["start"].get<double>(), 60.0);
}

// Low-frequency energy (kick and bass) between two times, after two one-pole low-pass filters
// at 150 Hz.
class LowBand {
 public:
  explicit LowBand(const std::vector<float>& samples, int rate) : rate_(rate) {
    const double a = 1 - std::exp(-2 * std::numbers::pi * 150 / rate);
    double y1 = 0, y2 = 0;
    for (float x : samples) {
      y1 += a * (x - y1);
      y2 += a * (y1 - y2);
      low_.push_back(y2);
    }
  }
  double energy(double from, double to) const {
    const auto first = static_cast<std::size_t>(std::max(0.0, from) * rate_);
    const auto last = std::min(low_.size(), static_cast<std::size_t>(to * rate_));
    double sum = 0;
    for (std::size_t i = first; i < last; ++i) sum += low_[i] * low_[i];
    return sum / static_cast<double>(std::max<std::size_t>(1, last - first));
  }
  // How much the energy of the 40 ms after `t` exceeds that of the 40 ms just before it.
  double rise_at(double t) const { return energy(t, t + 0.04) / energy(t - 0.05, t - 0.01); }

 private:
  int rate_;
  std::vector<double> low_;
};

// The chorus flash follows bpm and offset; the kick and bass must hit on those beats and not
// half-way between them, so that a flash never falls between two hits.
TEST_F(DemoTrackTest, ChorusBeatsAreTheBeatsOfTheSound) {
  const LowBand low(mono(), wav().rate);
  for (const Json& s : record().meta["chorusSections"]) {
    const double start = s["start"], end = s["end"], beat = 60 / s["bpm"].get<double>();
    const double offset = s["offset"];
    const double first = offset + std::ceil((start - offset) / beat - 1e-9) * beat;
    int beats = 0;
    for (double b = first; b < end - 1e-9; b += beat, ++beats) {
      EXPECT_GT(low.rise_at(b), 4.0) << "no hit on the beat at " << b << " s";
      EXPECT_LT(low.rise_at(b + beat / 2), 1.5) << "a hit between beats at " << b + beat / 2 << " s";
    }
    EXPECT_GE(beats, 8) << s.dump();
  }
}

// Power of one frequency in a Hann-windowed stretch of samples (Goertzel).
double power_at(const std::vector<float>& samples, int rate, double hz) {
  const double w = 2 * std::numbers::pi * hz / rate, c = 2 * std::cos(w);
  double s1 = 0, s2 = 0;
  const auto n = static_cast<double>(samples.size());
  for (std::size_t i = 0; i < samples.size(); ++i) {
    const double hann = 0.5 - 0.5 * std::cos(2 * std::numbers::pi * static_cast<double>(i) / n);
    const double s0 = samples[i] * hann + c * s1 - s2;
    s2 = s1;
    s1 = s0;
  }
  return s1 * s1 + s2 * s2 - c * s1 * s2;
}

// Music, not one tone: in each bar of the first eight seconds several notes sound together,
// and the harmony moves from bar to bar. Each side is measured apart, since the two detuned
// voices of a chord note beat against each other in a mono sum.
TEST_F(DemoTrackTest, PlaysChordsThatChange) {
  constexpr int kLowest = 55, kHighest = 84;  // G3 to C6, the chords and the lead
  std::set<std::set<int>> harmonies;
  for (double bar = 0; bar < 8; bar += 2) {
    const std::vector<float> left = side(wav().left, bar + 0.5, bar + 1.5);
    const std::vector<float> right = side(wav().right, bar + 0.5, bar + 1.5);
    std::vector<double> power;
    for (int note = kLowest; note <= kHighest; ++note) {
      const double hz = 440 * std::exp2((note - 69) / 12.0);
      power.push_back(power_at(left, wav().rate, hz) + power_at(right, wav().rate, hz));
    }
    const double strongest = *std::max_element(power.begin(), power.end());
    // The notes within 25 dB of the strongest.
    std::set<int> sounding;
    for (std::size_t i = 0; i < power.size(); ++i)
      if (power[i] > strongest / 300) sounding.insert(kLowest + static_cast<int>(i));
    EXPECT_GE(sounding.size(), 3u) << "bar at " << bar << " s";
    // Tones, not noise: most semitones are silent.
    EXPECT_LT(sounding.size(), power.size() / 2) << "bar at " << bar << " s";
    harmonies.insert(sounding);
  }
  EXPECT_EQ(harmonies.size(), 4u);
}

}  // namespace
}  // namespace zra
