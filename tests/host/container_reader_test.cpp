/*
 * Tests the container reader on forged containers: a 48-byte little-endian header, then metadata,
 * lyrics, media and spark sections at offsets summed from the header's lengths. read_head reads
 * the header, metadata and lyrics and leaves the source at the media. read_sparks then takes the
 * spark floats from the same source, guided by the header. Failures come back as error strings,
 * and the allocation probe checks that cut or oversized sections are refused without a large
 * reservation.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <limits>

#include "allocation_probe.h"
#include "container_reader.h"
#include "forge.h"

namespace zra {
namespace {

using forge::Bytes;
using forge::Container;
using forge::text;

// Each call reads from a fresh in-memory source over the bytes, so it starts at byte 0.
std::expected<ContainerHead, std::string> head_of(const Bytes& bytes) {
  MemorySource source(bytes);
  return read_head(source);
}

// Gives the metadata as rewritten JSON text, or the error behind an "error: " prefix, so a table
// can compare either outcome as one string.
std::string meta_text(const Bytes& bytes) {
  Container c;
  c.meta = bytes;
  auto head = head_of(c.bytes());
  return head ? to_json_text(head->meta) : "error: " + head.error();
}

TEST(ContainerReader, BareHeaderIsAnEmptyAudioTrack) {
  Container c;
  const Bytes bytes = c.bytes();
  // A default container is the header alone, with every section empty.
  ASSERT_EQ(bytes.size(), 48u);
  MemorySource source(bytes);
  auto head = read_head(source);
  ASSERT_TRUE(head) << head.error();
  EXPECT_FALSE(head->header.is_video);
  EXPECT_EQ(head->meta, Json::object());
  EXPECT_TRUE(head->lyrics.empty());
  EXPECT_EQ(head->mime, "audio/mpeg");
  EXPECT_EQ(head->header.audio_len, 0u);
  // With no spark bytes, read_sparks gives an empty list, not an error.
  EXPECT_TRUE(read_sparks(source, head->header).empty());
}

TEST(ContainerReader, HeaderFieldsAreLittleEndianAtTheirOffsets) {
  Container c;
  c.magic = "ZRB";
  c.audio_fmt = 1;
  c.loop_start = -2.5;
  c.loop_end = 1e300;
  c.crossfade_ms = 65535;
  c.meta = text("{}");
  c.lyrics = forge::lyrics({});
  c.media = Bytes(5, 7);
  c.sparks = forge::floats({1.5f});
  // Only the first 48 bytes are passed, so every length must come from the header fields
  // themselves.
  auto header = parse_header(std::span<const std::uint8_t, 48>(c.bytes().data(), 48));
  ASSERT_TRUE(header);
  EXPECT_TRUE(header->is_video);
  EXPECT_EQ(header->audio_fmt, 1);
  EXPECT_EQ(header->loop_start, -2.5);
  EXPECT_EQ(header->loop_end, 1e300);
  EXPECT_EQ(header->crossfade_ms, 65535);
  // "{}" is 2 bytes, the empty lyric list is a 4-byte count, there are five media bytes and one
  // 4-byte float.
  EXPECT_EQ(header->meta_len, 2u);
  EXPECT_EQ(header->lyrics_len, 4u);
  EXPECT_EQ(header->audio_len, 5u);
  EXPECT_EQ(header->spark_data_len, 4u);
  // 54 is 48 + 2 + 4; the spark offset adds the 5 media bytes to give 59.
  EXPECT_EQ(header->media_offset(), 54u);
  EXPECT_EQ(header->spark_offset(), 59u);
}

TEST(ContainerReader, SectionOffsetsAreSummedIn64Bits) {
  ContainerHeader h;
  h.meta_len = h.lyrics_len = h.audio_len = 0xFFFFFFFFu;
  // 48 + 3 × 4294967295 = 12884901933, which would wrap in 32 bits.
  EXPECT_EQ(h.spark_offset(), 48u + 3u * 0xFFFFFFFFull);
}

TEST(ContainerReader, LoopPointsAreCarriedExactly) {
  for (double v : {std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::infinity(),
                   -std::numeric_limits<double>::infinity(), -0.0, -1.0}) {
    Container c;
    c.loop_start = v;
    c.loop_end = v;
    auto head = head_of(c.bytes());
    ASSERT_TRUE(head);
    // Compared as bit patterns, since NaN never equals itself and -0.0 compares equal to 0.0.
    EXPECT_EQ(std::bit_cast<std::uint64_t>(head->header.loop_start), std::bit_cast<std::uint64_t>(v));
    EXPECT_EQ(std::bit_cast<std::uint64_t>(head->header.loop_end), std::bit_cast<std::uint64_t>(v));
  }
}

TEST(ContainerReader, Failures) {
  struct Case {
    const char* what;
    Bytes bytes;
    std::string error;
  };
  Container small_magic;
  small_magic.magic = "zra";
  Container other_magic;
  other_magic.magic = "ZRC";
  Container meta_past_end;
  meta_past_end.meta = text("{}");
  // Declares 3 metadata bytes where only 2 follow, so the read meets the end of the file.
  meta_past_end.meta_len = 3;
  Container lyrics_past_end;
  lyrics_past_end.lyrics = forge::lyrics({{1, "a"}});
  lyrics_past_end.lyrics_len = 100;
  Bytes cut_header = Container{}.bytes();
  // Drops the last byte, leaving 47, one short of a header.
  cut_header.pop_back();
  const Case cases[] = {
      {"empty file", {}, "failed to fill whole buffer"},
      {"47 bytes", cut_header, "failed to fill whole buffer"},
      {"magic in small letters", small_magic.bytes(), "not a ZRA/ZRB file"},
      {"other magic", other_magic.bytes(), "not a ZRA/ZRB file"},
      {"metadata past the end", meta_past_end.bytes(), "failed to fill whole buffer"},
      {"lyrics past the end", lyrics_past_end.bytes(), "failed to fill whole buffer"},
  };
  for (const auto& c : cases) {
    auto head = head_of(c.bytes);
    ASSERT_FALSE(head) << c.what;
    EXPECT_EQ(head.error(), c.error) << c.what;
  }
}

TEST(ContainerReader, SectionLengthPastTheEndReservesNothing) {
  Container c;
  c.meta = text("{}");
  // A length near 4 GiB with only two bytes present must fail on the short file rather than
  // reserve the declared size; the 4096-byte bound on the largest allocation checks this.
  c.meta_len = 0xFFFFFFF0u;
  const Bytes bytes = c.bytes();
  // Reset after forging, so only the reader's allocations are measured.
  probe::reset();
  auto head = head_of(bytes);
  ASSERT_FALSE(head);
  EXPECT_EQ(head.error(), "failed to fill whole buffer");
  EXPECT_LT(probe::largest_allocation(), 4096u);

  Container l;
  l.lyrics_len = 0xFFFFFFF0u;
  l.trailer = Bytes(10, 0);
  probe::reset();
  EXPECT_FALSE(head_of(l.bytes()));
  EXPECT_LT(probe::largest_allocation(), 4096u);

  Container s;
  s.sparks = forge::floats({1});
  s.spark_data_len = 0xFFFFFFF0u;
  const Bytes sbytes = s.bytes();
  MemorySource source(sbytes);
  auto shead = read_head(source);
  ASSERT_TRUE(shead);
  // Reset after read_head, so the largest allocation measured is the one read_sparks makes.
  probe::reset();
  EXPECT_TRUE(read_sparks(source, shead->header).empty());
  EXPECT_LT(probe::largest_allocation(), 4096u);
}

TEST(ContainerReader, MimeTables) {
  struct Case {
    bool video;
    std::uint8_t fmt;
    std::string_view mime, extension;
  };
  // Audio formats 0 to 3 each have their own type and any other value falls back to audio/mpeg.
  // Video format 1 is webm and every other video value is mp4.
  const Case cases[] = {
      {false, 0, "audio/mpeg", "mp3"}, {false, 1, "audio/ogg", "ogg"},
      {false, 2, "audio/wav", "wav"},  {false, 3, "audio/mp4", "m4a"},
      {false, 4, "audio/mpeg", "mp3"}, {false, 9, "audio/mpeg", "mp3"},
      {false, 255, "audio/mpeg", "mp3"}, {true, 0, "video/mp4", "mp4"},
      {true, 1, "video/webm", "webm"}, {true, 2, "video/mp4", "mp4"},
      {true, 3, "video/mp4", "mp4"},   {true, 7, "video/mp4", "mp4"},
  };
  for (const auto& c : cases) {
    Container forged;
    forged.magic = c.video ? "ZRB" : "ZRA";
    forged.audio_fmt = c.fmt;
    auto head = head_of(forged.bytes());
    ASSERT_TRUE(head);
    EXPECT_EQ(head->header.is_video, c.video);
    EXPECT_EQ(head->mime, c.mime) << c.video << " " << int(c.fmt);
    EXPECT_EQ(extension_for(head->mime), c.extension);
  }
}

TEST(ContainerReader, MetadataIsOneJsonTextOrAnEmptyObject) {
  auto nested = [](int depth) {
    // depth opening brackets followed by as many closing ones; 128 levels are accepted and 129 are
    // refused below.
    return std::string(static_cast<std::size_t>(depth), '[') + std::string(static_cast<std::size_t>(depth), ']');
  };
  // Anything but exactly one JSON text with only whitespace around it reads as an empty object.
  // This covers trailing text, a cut value, a trailing comma, a byte-order mark, invalid UTF-8, a
  // lone surrogate, an out-of-range number, a form feed, a comment, a NUL and nesting past 128.
  // Key order is kept as stored, and of duplicate keys the last value wins.
  const std::pair<std::string, std::string> cases[] = {
      {"", "{}"},
      {" \t\r\n", "{}"},
      {"null", "null"},
      {" [1,\"x\",true] \n", "[1,\"x\",true]"},
      {"\"just text\"", "\"just text\""},
      {"-12.5", "-12.5"},
      {"{\"title\":\"T\",\"artist\":\"A\",\"b\":1,\"a\":2}", "{\"title\":\"T\",\"artist\":\"A\",\"b\":1,\"a\":2}"},
      {"{\"a\":1,\"b\":2,\"a\":3}", "{\"a\":3,\"b\":2}"},
      {"{\"a\":1} {\"b\":2}", "{}"},
      {"{\"a\":1}x", "{}"},
      {"{\"title\":\"cut", "{}"},
      {"{\"a\":1,}", "{}"},
      {"\xEF\xBB\xBF{\"a\":1}", "{}"},
      {"{\"a\":\"\xFF\"}", "{}"},
      {"{\"a\":\"\\ud800\"}", "{}"},
      {"1e400", "{}"},
      {"{\"a\":1}\f", "{}"},
      {"{\"a\":1} // note", "{}"},
      {nested(128), nested(128)},
      {nested(129), "{}"},
      {"{\"a\":\"[[[[\"}", "{\"a\":\"[[[[\"}"},
      // No JSON text holds a NUL byte, wherever it stands.
      {std::string("[]\0", 3), "{}"},
      {std::string("{\"a\":1}\0 ", 9), "{}"},
      {std::string("\0[]", 3), "{}"},
      {std::string("[\"a\0\"]", 6), "{}"},
      {std::string(1, '\0'), "{}"},
  };
  for (const auto& [stored, expected] : cases) EXPECT_EQ(meta_text(text(stored)), expected) << stored;
}

TEST(ContainerReader, SectionsAreTakenUpToTheirLimitsAndRefusedBeyond) {
  struct Case {
    const char* what;
    Bytes Container::*section;
    std::uint32_t limit;
    const char* name;
  };
  const Case cases[] = {
      {"metadata", &Container::meta, kMaxMetadataBytes, "metadata"},
      {"lyrics", &Container::lyrics, kMaxLyricsBytes, "lyric"},
      {"sparks", &Container::sparks, kMaxSparkBytes, "spark"},
  };
  for (const auto& c : cases) {
    Container at_limit;
    // A section exactly at its limit must still be accepted.
    at_limit.*c.section = Bytes(c.limit, ' ');
    auto fits = head_of(at_limit.bytes());
    EXPECT_TRUE(fits) << c.what << ": " << fits.error();

    // One byte over the limit; the error names the declared length and the limit.
    Container over = at_limit;
    (over.*c.section).push_back(' ');
    const Bytes bytes = over.bytes();
    probe::reset();
    auto head = head_of(bytes);
    ASSERT_FALSE(head) << c.what;
    EXPECT_EQ(head.error(), std::string(c.name) + " section too large (" + std::to_string(c.limit + 1) +
                                " bytes, at most " + std::to_string(c.limit) + ")");
    EXPECT_LT(probe::largest_allocation(), 4096u) << c.what << ": refused before any section was read";
  }
}

TEST(ContainerReader, AnOversizedSectionPastTheEndIsTreatedAsCut) {
  // The end of the file is met first, so the answer is what a cut section gives.
  Container meta;
  meta.meta_len = kMaxMetadataBytes + 1;
  Container sparks;
  sparks.spark_data_len = kMaxSparkBytes + 1;
  sparks.sparks = forge::floats({1, 2});
  EXPECT_EQ(head_of(meta.bytes()).error(), "failed to fill whole buffer");
  const Bytes spark_bytes = sparks.bytes();
  MemorySource spark_source(spark_bytes);
  auto head = read_head(spark_source);
  ASSERT_TRUE(head) << head.error();
  EXPECT_TRUE(read_sparks(spark_source, head->header).empty());
}

TEST(ContainerReader, ReadHeadLeavesTheSourceAtTheMedia) {
  Container c;
  c.meta = text("{\"a\":1}");
  c.lyrics = forge::lyrics({{1.0f, "x"}});
  c.media = text("MEDIA");
  const Bytes bytes = c.bytes();
  MemorySource from_bytes(bytes);
  ASSERT_TRUE(read_head(from_bytes));
  std::uint8_t media[5];
  // The next five bytes are the media, so read_head consumed nothing past the lyrics.
  ASSERT_TRUE(from_bytes.read_exact(media));
  EXPECT_EQ(std::string(media, media + 5), "MEDIA");
}

// Reads the lyric lines of a container holding only this section; a failed read also fails the
// test and yields no lines.
std::vector<LyricLine> lines_of(const Bytes& section) {
  Container c;
  c.lyrics = section;
  auto head = head_of(c.bytes());
  EXPECT_TRUE(head);
  return head ? head->lyrics : std::vector<LyricLine>{};
}

TEST(ContainerReader, LyricsAreBoundedByCountAndSection) {
  using forge::lyrics;
  struct Case {
    const char* what;
    Bytes section;
    std::vector<std::string> texts;
  };
  Bytes exact = lyrics({{1, "ab"}, {2, "cd"}});
  Bytes one_short = exact;
  one_short.pop_back();
  Bytes header_cut = lyrics({{1, "ab"}});
  forge::put_le(header_cut, 0, 4);  // five bytes of a second entry's six
  header_cut.push_back(0);
  // A count of 1 ahead of two entries, so the second entry is never read.
  Bytes trailing = lyrics(1, {{1, "ab"}, {2, "cd"}});
  // Lines are read while both the count and the section last. A count above the entries stops at
  // the section's end. A cut entry is dropped, but the entries before it are kept. Bytes after the
  // counted entries are ignored.
  const Case cases[] = {
      {"empty section", {}, {}},
      {"three bytes", {1, 0, 0}, {}},
      {"count 1000 in 4 bytes", lyrics(1000, {}), {}},
      {"count 0 with entries", lyrics(0, {{1, "a"}}), {}},
      {"count above the entries", lyrics(5, {{1, "a"}, {2, "b"}}), {"a", "b"}},
      {"last entry ends at the section's end", exact, {"ab", "cd"}},
      {"last entry one byte past the end", one_short, {"ab"}},
      {"entry header cut", header_cut, {"ab"}},
      {"bytes after the counted entries", trailing, {"ab"}},
      {"empty text", lyrics({{1, ""}}), {""}},
      {"longest text", lyrics({{1, std::string(65535, 'x')}}), {std::string(65535, 'x')}},
  };
  for (const auto& c : cases) {
    auto lines = lines_of(c.section);
    std::vector<std::string> texts;
    for (const auto& line : lines) texts.push_back(line.text);
    EXPECT_EQ(texts, c.texts) << c.what;
  }
  // Times are kept as stored, even when negative or out of order.
  auto lines = lines_of(lyrics({{1.1f, "a"}, {-0.5f, "b"}}));
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0].time, 1.1f);
  EXPECT_EQ(lines[1].time, -0.5f);
}

TEST(ContainerReader, LyricTextInvalidUtf8BecomesReplacementCharacters) {
  // A cut but otherwise valid prefix gives one U+FFFD. Bytes that cannot begin or continue a
  // sequence, such as an overlong C0, a surrogate after ED or a value past U+10FFFF, give one
  // each. A NUL is kept.
  const std::pair<std::string, std::string> cases[] = {
      {"plain", "plain"},
      {"\xE6\xAD\x8C\xF0\x9F\x8E\xB5", "\xE6\xAD\x8C\xF0\x9F\x8E\xB5"},  // 歌🎵
      {"\xEF\xBB\xBFhi", "\xEF\xBB\xBFhi"},                              // a byte-order mark stays
      {"a\xFF" "b", "a\xEF\xBF\xBD" "b"},
      {"a\xC3", "a\xEF\xBF\xBD"},                                        // cut at the end
      {"\xE2\x82x", "\xEF\xBF\xBDx"},                                    // one mark for a cut sequence
      {"\xC0\xAF", "\xEF\xBF\xBD\xEF\xBF\xBD"},                          // overlong
      {"\xED\xA0\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},          // surrogate
      {"\xF4\x90\x80\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},  // past U+10FFFF
      {"\xF0\x9F\x8E", "\xEF\xBF\xBD"},
      {"\x80\x80", "\xEF\xBF\xBD\xEF\xBF\xBD"},
      {std::string("a\0b", 3), std::string("a\0b", 3)},
  };
  for (const auto& [stored, expected] : cases) {
    auto lines = lines_of(forge::lyrics({{0, stored}}));
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].text, expected) << stored;
  }
}

TEST(ContainerReader, Sparks) {
  struct Case {
    const char* what;
    Bytes sparks;
    std::optional<std::uint32_t> length;
    std::size_t expected;
  };
  // Two floats and two stray bytes: the 10-byte section yields 2 sparks, and the partial float is
  // dropped.
  Bytes ten = forge::floats({1.5f, 2.5f});
  ten.push_back(9);
  ten.push_back(9);
  // A declared length the file does not fill gives no sparks at all, not just the floats that are
  // present.
  const Case cases[] = {
      {"none", {}, std::nullopt, 0},
      {"ten bytes", ten, std::nullopt, 2},
      {"three bytes", {1, 2, 3}, std::nullopt, 0},
      {"cut by the end of the file", forge::floats({1, 2}), 12, 0},
      {"far past the end", forge::floats({1}), 0xFFFFFFFFu, 0},
  };
  for (const auto& c : cases) {
    Container forged;
    forged.media = text("xyz");
    forged.sparks = c.sparks;
    forged.spark_data_len = c.length;
    const Bytes bytes = forged.bytes();
    MemorySource source(bytes);
    auto head = read_head(source);
    ASSERT_TRUE(head);
    auto sparks = read_sparks(source, head->header);
    EXPECT_EQ(sparks.size(), c.expected) << c.what;
    if (c.expected == 2) {
      EXPECT_EQ(sparks[0], 1.5f);
      EXPECT_EQ(sparks[1], 2.5f);
    }
  }
  // Sparks out of reach behind a media length that runs past the end.
  Container beyond;
  beyond.media = text("xyz");
  // Declares 1000 media bytes where three follow, so the spark offset lies past the end of the
  // file and no sparks are read.
  beyond.audio_len = 1000;
  beyond.sparks = forge::floats({1});
  const Bytes bytes = beyond.bytes();
  MemorySource source(bytes);
  auto head = read_head(source);
  ASSERT_TRUE(head);
  EXPECT_TRUE(read_sparks(source, head->header).empty());
}

}  // namespace
}  // namespace zra
