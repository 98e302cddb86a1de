// prepare_zr_bench forge <container> <media copy> <media bytes>: writes a container and its media alone.
// prepare_zr_bench prepare <container>: runs prepare_zr once, as the page's call would.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "forge.h"
#include "track_preparation.h"

namespace {

// Writes the header, metadata, lyrics, media and sparks to `container` in that order, and the same
// media bytes alone to `media`. Both files get the identical media because each piece of one
// pattern buffer goes to both streams in turn.
int forge_files(const char* container, const char* media, unsigned long long size) {
  zra::forge::Container c;
  c.meta = zra::forge::text(R"({"title":"bench","artist":"bench"})");
  c.lyrics = zra::forge::lyrics({{1.0f, "line"}});
  c.sparks = zra::forge::floats({1.0f, 2.0f});
  c.audio_len = static_cast<std::uint32_t>(size);
  std::ofstream out(container, std::ios::binary);
  std::ofstream alone(media, std::ios::binary);
  const auto header = c.header();
  out.write(reinterpret_cast<const char*>(header.data()), static_cast<std::streamsize>(header.size()));
  out.write(reinterpret_cast<const char*>(c.meta.data()), static_cast<std::streamsize>(c.meta.size()));
  out.write(reinterpret_cast<const char*>(c.lyrics.data()), static_cast<std::streamsize>(c.lyrics.size()));
  // One 1 MiB pattern buffer is reused for every piece. For example, 2.5 MiB of media is written
  // as 1 MiB, 1 MiB, then 0.5 MiB, and a size of 0 writes no media at all.
  const auto chunk = zra::forge::pattern(1 << 20);
  for (unsigned long long left = size; left > 0;) {
    const auto piece = static_cast<std::streamsize>(std::min<unsigned long long>(left, chunk.size()));
    out.write(reinterpret_cast<const char*>(chunk.data()), piece);
    alone.write(reinterpret_cast<const char*>(chunk.data()), piece);
    left -= static_cast<unsigned long long>(piece);
  }
  out.write(reinterpret_cast<const char*>(c.sparks.data()), static_cast<std::streamsize>(c.sparks.size()));
  // Returns 0 only if neither stream has failed, and a file that could not be opened counts as a
  // failure.
  return out && alone ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  // The byte count is read in base 10, and text that is not a number gives 0.
  if (argc == 5 && std::strcmp(argv[1], "forge") == 0)
    return forge_files(argv[2], argv[3], std::strtoull(argv[4], nullptr, 10));
  // Exit status is 2 for a usage error and 1 when prepare_zr fails. The media path, like any
  // error, goes to standard error.
  if (argc == 3 && std::strcmp(argv[1], "prepare") == 0) {
    auto record = zra::prepare_zr(argv[2]);
    if (!record) {
      std::fprintf(stderr, "prepare_zr: %s\n", record.error().c_str());
      return 1;
    }
    std::fprintf(stderr, "%s\n", (*record)["mediaPath"].get<std::string>().c_str());
    return 0;
  }
  std::fprintf(stderr, "usage: %s forge <container> <media> <bytes> | prepare <container>\n", argv[0]);
  return 2;
}
