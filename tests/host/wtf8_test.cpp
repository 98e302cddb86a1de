/*
 * Tests the conversion between UTF-16 and WTF-8 in both directions. Every UTF-16 sequence,
 * including unpaired or misordered surrogates, must survive a round trip unchanged. Byte strings
 * that are not WTF-8 decode with replacement characters standing in for the bad bytes.
 */
#include "platform/wtf8.h"

#include <gtest/gtest.h>

namespace zra::platform {
namespace {

TEST(Wtf8, RoundTripsEveryUtf16TextExactly) {
  struct Case {
    const char* what;
    std::u16string wide;
    std::string text;
  };
  const Case cases[] = {
      {"empty", u"", ""},
      {"ASCII", u"C:\\Music\\a.zra", "C:\\Music\\a.zra"},
      {"two and three bytes", u"\u00e4\u66f2", "\xC3\xA4\xE6\x9B\xB2"},
      {"a pair of surrogates", u"\U0001F3B5", "\xF0\x9F\x8E\xB5"},
      {"lone high surrogate", std::u16string{0xD800, u'x'}, "\xED\xA0\x80x"},
      {"lone low surrogate", std::u16string{0xDFFF}, "\xED\xBF\xBF"},
      {"high surrogate at the end", std::u16string{u'a', 0xDBFF}, "a\xED\xAF\xBF"},
      {"pair the wrong way round", std::u16string{0xDC00, 0xD800}, "\xED\xB0\x80\xED\xA0\x80"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(wtf8_from_utf16(c.wide), c.text) << c.what;
    // Each case is checked in both directions, so the table fixes the exact bytes produced for
    // lone surrogates, not only that they round-trip.
    EXPECT_EQ(utf16_from_wtf8(c.text), c.wide) << c.what;
  }
}

TEST(Wtf8, BytesThatAreNotWtf8BecomeReplacementCharacters) {
  struct Case {
    const char* what;
    std::string text;
    std::u16string wide;
  };
  const Case cases[] = {
      {"a byte that starts nothing", "a\xFF" "b", u"a\uFFFDb"},
      {"a continuation byte alone", "\x80", u"\uFFFD"},
      {"a sequence cut short", "\xE6\x9B", u"\uFFFD"},
      {"cut short before more text", "\xE6\x9Bz", u"\uFFFDz"},
      {"an overlong form", "\xC0\x80", u"\uFFFD\uFFFD"},
      {"past U+10FFFF", "\xF4\x90\x80\x80", u"\uFFFD\uFFFD\uFFFD\uFFFD"},
  };
  // The number of replacement characters differs by case: a cut-short sequence yields one, while
  // an overlong form or a value past the top yields one per byte.
  for (const auto& c : cases) EXPECT_EQ(utf16_from_wtf8(c.text), c.wide) << c.what;
}

}  // namespace
}  // namespace zra::platform
