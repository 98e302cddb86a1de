/*
 * Checks how a TrackRecord becomes JSON text: to_json builds the value with keys in a fixed order,
 * and to_json_text writes it compactly. Numbers that are not finite become null, while f32_number
 * and f64_number keep a float at its own width so its text is the shortest decimal that reads back
 * unchanged. A randomised run holds this printing against the JSON library's dump, and strings and
 * integers must match the library byte for byte.
 */
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <limits>

#include "track_record.h"

namespace zra {
namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

// Keys follow the record's fields, not the alphabet, while meta keeps its own order with "z"
// before "a"; whole doubles such as loopEnd 0 gain ".0" but the integer crossfadeMs does not, and
// the float 1.1f prints as 1.1.
TEST(TrackRecordJson, KeysInOrderWrittenCompactly) {
  TrackRecord record;
  record.is_video = true;
  record.audio_mime = "video/webm";
  record.loop_start = 1.25;
  record.loop_end = 0;
  record.crossfade_ms = 65535;
  record.meta = Json::parse(R"({"title":"曲","artist":"A","z":1,"a":[true,null]})");
  record.lyrics = {{1.1f, "一行目"}, {2.0f, "say \"hi\"\n\\"}};
  record.sparks = {0.5f, 3.3f};
  record.media_path = "/tmp/zra-media-1.webm";
  EXPECT_EQ(to_json_text(to_json(record)),
            R"({"isVideo":true,"audioMime":"video/webm","loopStart":1.25,"loopEnd":0.0,)"
            R"("crossfadeMs":65535,"meta":{"title":"曲","artist":"A","z":1,"a":[true,null]},)"
            R"("lyrics":[{"time":1.1,"text":"一行目"},{"time":2.0,"text":"say \"hi\"\n\\"}],)"
            R"("sparks":[0.5,3.3],"mediaPath":"/tmp/zra-media-1.webm"})");
}

// Not-finite numbers become null in fields and arrays alike; fields left untouched come out as
// false, 0, {} and "".
TEST(TrackRecordJson, NotFiniteIsNull) {
  TrackRecord record;
  record.audio_mime = "audio/mpeg";
  record.loop_start = kNaN;
  record.loop_end = -kInf;
  record.lyrics = {{std::numeric_limits<float>::infinity(), "x"}};
  record.sparks = {std::numeric_limits<float>::quiet_NaN(), 1.0f, -std::numeric_limits<float>::infinity()};
  const Json json = to_json(record);
  EXPECT_TRUE(json["loopStart"].is_null());
  EXPECT_TRUE(json["loopEnd"].is_null());
  EXPECT_EQ(to_json_text(json),
            R"({"isVideo":false,"audioMime":"audio/mpeg","loopStart":null,"loopEnd":null,)"
            R"("crossfadeMs":0,"meta":{},"lyrics":[{"time":null,"text":"x"}],)"
            R"("sparks":[null,1.0,null],"mediaPath":""})");
}

// Shortest decimal that reads back as the same value of the number's own width.
TEST(TrackRecordJson, FloatsInTheirShortestForm) {
  // Each float prints as the shortest text that reads back to the same float: 123456792.0f gives
  // 123456790.0, which rounds to that same 32-bit value, and exponents keep two digits, as in
  // 1e-05.
  const std::pair<float, const char*> f32_cases[] = {
      {1.1f, "1.1"},          {0.1f, "0.1"},
      {3.3f, "3.3"},          {-0.0f, "-0.0"},
      {16777216.0f, "16777216.0"}, {123456792.0f, "123456790.0"},
      {3.4028235e38f, "3.4028235e+38"}, {1e-45f, "1e-45"},
      {3.34e-43f, "3.34e-43"},  // nlohmann's own printer gives 3.3400000000000002e-43 here
      {1e-5f, "1e-05"},       {0.0001f, "0.0001"},
  };
  for (const auto& [value, text] : f32_cases) {
    EXPECT_EQ(to_json_text(f32_number(value)), text) << text;
    // And the number in the JSON value reads back as the stored 32-bit float.
    EXPECT_EQ(static_cast<float>(f32_number(value).get<double>()), value) << text;
  }
  // The same 1.1f widened to a double needs sixteen digits; plain notation holds through 1e14, and
  // 1e15 switches to an exponent.
  const std::pair<double, const char*> f64_cases[] = {
      {1.1, "1.1"},
      {static_cast<double>(1.1f), "1.100000023841858"},
      {0.30000000000000004, "0.30000000000000004"},
      {100.0, "100.0"},
      {1e14, "100000000000000.0"},
      {1e15, "1e+15"},
      {-8.48162069870304e+18, "-8.48162069870304e+18"},  // nlohmann: …041e+18
      {5e-324, "5e-324"},
      {1.7976931348623157e308, "1.7976931348623157e+308"},
      {-2.5, "-2.5"},
  };
  for (const auto& [value, text] : f64_cases) EXPECT_EQ(to_json_text(f64_number(value)), text) << text;
}

TEST(TrackRecordJson, RandomDoublesReadBackAndAreNeverLongerThanTheLibrarys) {
  // A xorshift64 step with shifts 13, 7 and 17 gives raw bit patterns, so values from every
  // exponent range appear; NaN and infinities are skipped.
  std::uint64_t x = 88172645463325252ull;
  int shorter = 0;
  for (int i = 0; i < 200000; ++i) {
    x ^= x << 13;
    x ^= x >> 7;
    x ^= x << 17;
    const double value = std::bit_cast<double>(x);
    if (!std::isfinite(value)) continue;
    const std::string mine = to_json_text(Json(value));
    const std::string library = Json(value).dump();
    // Every printed value must parse back to the exact double and be no longer than the library's
    // text.
    ASSERT_EQ(Json::parse(mine).get<double>(), value) << mine;
    ASSERT_LE(mine.size(), library.size()) << mine << " " << library;
    if (mine.size() < library.size()) {
      ++shorter;
      continue;
    }
    // Same length: laid out alike; the last digits may differ between equally short forms.
    auto layout = [](std::string s) {
      for (char& c : s)
        if (c >= '0' && c <= '9') c = 'd';
      return s;
    };
    ASSERT_EQ(layout(mine), layout(library));
  }
  // The library's digit generation is not always the shortest; this is why we write our own.
  EXPECT_GT(shorter, 0);
}

TEST(TrackRecordJson, WritesTextAndIntegersLikeTheJsonLibrary) {
  const Json value = Json::parse(
      R"({"s":"\u0001\u001f\b\f\t\r\n\"\\/\u007f é","i":-9223372036854775808,)"
      R"("u":18446744073709551615,"b":false,"n":null,"e":{},"a":[]})");
  // Control characters, escapes, a slash, DEL and the 64-bit integer extremes must come out
  // exactly as the library's dump writes them.
  EXPECT_EQ(to_json_text(value), value.dump());
}

}  // namespace
}  // namespace zra
