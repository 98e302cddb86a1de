// Writes a few forged containers into a folder, as the fuzzer's starting corpus.
#include <cmath>
#include <cstdio>
#include <limits>
#include <string>

#include "forge.h"

// A wrong argument count prints the usage line and exits with 2.
int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s <folder>\n", argv[0]);
    return 2;
  }
  using namespace zra::forge;
  const std::string folder = argv[1];
  int n = 0;
  // Names come from the shared counter n, so the four seeds written below land in the folder as
  // seed-0 through seed-3.
  auto put = [&](const Container& c) { write_file(folder + "/seed-" + std::to_string(n++), c.bytes()); };

  put(Container{});
  Container full;
  full.audio_fmt = 3;
  full.loop_start = 1.5;
  full.loop_end = std::numeric_limits<double>::quiet_NaN();
  full.crossfade_ms = 300;
  full.meta = text(R"({"title":"T","artist":"A","chorusSections":[{"start":1,"end":2,"bpm":120,"offset":0}]})");
  full.lyrics = lyrics({{1.1f, "one"}, {2.2f, "\xE6\xAD\x8C\xFF"}});
  full.media = pattern(64);
  full.sparks = floats({0.5f, std::numeric_limits<float>::infinity(), 3.3f});
  // One stray byte after the three floats, so the spark section is not a whole number of four-byte
  // floats.
  full.sparks.push_back(7);
  put(full);
  Container video;
  video.magic = "ZRB";
  video.audio_fmt = 1;
  video.meta = text("[1,2,{\"a\":null}]");
  video.lyrics = lyrics(1000, {{0, "x"}});
  video.media = text("media");
  video.sparks = floats({1, 2});
  // Declares 12 spark bytes where only the 8 of two floats follow, so the declared length runs
  // past the end of the file.
  video.spark_data_len = 12;
  put(video);
  Container odd;
  odd.meta = text("\xEF\xBB\xBF{}");
  odd.lyrics = {1, 0};
  // Three bytes, less than one float.
  odd.sparks = {1, 2, 3};
  put(odd);
  return 0;
}
