// Writes the demo track container: make_demo_track <output.zra>
#include <cstdio>
#include <exception>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "container.h"
#include "song.h"
#include "wav.h"

namespace {

// ordered_json keeps keys in insertion order, so title, artist and chorusSections, and each
// section's start, end, bpm and offset, always come out in the same order.
std::string metadata(const demo::Song& song) {
  nlohmann::ordered_json sections = nlohmann::ordered_json::array();
  for (const auto& s : song.chorus_sections)
    sections.push_back({{"start", s.start}, {"end", s.end}, {"bpm", s.bpm}, {"offset", s.offset}});
  const nlohmann::ordered_json meta = {
      {"title", song.title}, {"artist", song.artist}, {"chorusSections", sections}};
  return meta.dump();
}

// Writes beside the target and renames, so that an interrupted build leaves no half file that
// a later build would take as done.
void write_file(const std::filesystem::path& path, const std::vector<std::uint8_t>& bytes) {
  // The partial name is the target's name with ".part" appended, so demo.zra is first written as
  // demo.zra.part.
  const std::filesystem::path partial = path.string() + ".part";
  {
    std::ofstream out(partial, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    // Closing before the check lets a failed final flush show in the stream state.
    out.close();
    if (!out) throw std::runtime_error("cannot write " + partial.string());
  }
  // A failed rename throws, and main reports that like any other error.
  std::filesystem::rename(partial, path);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s <output.zra>\n", argv[0]);
    return 2;
  }
  // Any std::exception, such as a length_error from container_file or a failed write, is printed
  // after the program name and gives exit status 1.
  try {
    const demo::Song song = demo::make_song();
    demo::Container container;
    // The format is WAV because the media section holds wav_file's output.
    container.media_format = demo::kWavFormat;
    container.loop_start = song.loop_start;
    container.loop_end = song.loop_end;
    container.crossfade_ms = song.crossfade_ms;
    container.metadata = metadata(song);
    container.lyrics = song.lyrics;
    container.media = demo::wav_file(song.audio);
    container.sparks = song.sparks;
    write_file(argv[1], demo::container_file(container));
  } catch (const std::exception& error) {
    std::fprintf(stderr, "%s: %s\n", argv[0], error.what());
    return 1;
  }
  return 0;
}
