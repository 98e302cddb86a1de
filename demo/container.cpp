/*
 * Turns a Container into bytes: a 48-byte header (magic, a zero byte, version, format, two zero
 * bytes, both loop points, four section lengths, crossfade, six zero bytes), then the metadata,
 * lyric, media and spark sections in that order. The lyric section is built before the header so
 * that its byte length can go into it. Every multibyte field goes through put_le, so it is
 * little-endian, and floats and doubles are stored as their bit patterns.
 */
#include "container.h"

#include <bit>
#include <limits>
#include <stdexcept>

#include "bytes.h"

namespace demo {
namespace {

void put_f32(std::vector<std::uint8_t>& out, float value) {
  put_le(out, std::bit_cast<std::uint32_t>(value), 4);
}

// `section` only names the section in the error message.
std::uint32_t section_length(std::size_t size, const char* section) {
  if (size > std::numeric_limits<std::uint32_t>::max())
    throw std::length_error(std::string(section) + " section is longer than 4 GiB");
  return static_cast<std::uint32_t>(size);
}

// The section is a 4-byte line count, then for each line a 4-byte float time, a 2-byte text length
// and the text bytes. One line "hi" at 1.0 s therefore takes 4 + 4 + 2 + 2 = 12 bytes.
std::vector<std::uint8_t> lyric_section(const std::vector<LyricLine>& lines) {
  std::vector<std::uint8_t> out;
  put_le(out, section_length(lines.size(), "lyric"), 4);
  for (const LyricLine& line : lines) {
    if (line.text.size() > std::numeric_limits<std::uint16_t>::max())
      throw std::length_error("a lyric line is longer than 65535 bytes");
    put_f32(out, line.time);
    put_le(out, line.text.size(), 2);
    put_text(out, line.text);
  }
  return out;
}

}  // namespace

std::vector<std::uint8_t> container_file(const Container& c) {
  const std::vector<std::uint8_t> lyrics = lyric_section(c.lyrics);
  const std::string_view magic = c.is_video ? "ZRB" : "ZRA";
  std::vector<std::uint8_t> out(magic.begin(), magic.end());
  out.push_back(0);
  out.push_back(c.version);
  out.push_back(c.media_format);
  put_le(out, 0, 2);
  put_le(out, std::bit_cast<std::uint64_t>(c.loop_start), 8);
  put_le(out, std::bit_cast<std::uint64_t>(c.loop_end), 8);
  put_le(out, section_length(c.metadata.size(), "metadata"), 4);
  put_le(out, section_length(lyrics.size(), "lyric"), 4);
  put_le(out, section_length(c.media.size(), "media"), 4);
  put_le(out, c.crossfade_ms, 2);
  // The length is in bytes, four per float. Widening to 64 bits before multiplying keeps the
  // product from wrapping before section_length checks it.
  put_le(out, section_length(4 * std::uint64_t{c.sparks.size()}, "spark"), 4);
  put_le(out, 0, 6);

  put_text(out, c.metadata);
  out.insert(out.end(), lyrics.begin(), lyrics.end());
  out.insert(out.end(), c.media.begin(), c.media.end());
  for (float time : c.sparks) put_f32(out, time);
  return out;
}

}  // namespace demo
