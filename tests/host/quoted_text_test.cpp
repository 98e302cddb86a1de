/*
 * Checks quoted_text against a table of inputs. Each input must come back wrapped in double
 * quotes, with valid text kept byte for byte and every other byte written as an escape. Each
 * result must also pass platform::is_unicode_text.
 */
#include "quoted_text.h"

#include <gtest/gtest.h>

#include <string>

#include "platform/platform.h"

namespace zra {
namespace {

TEST(QuotedText, KeepsValidTextAndEscapesWhatATerminalWouldNotShow) {
  struct Case {
    const char* what;
    std::string text;
    std::string quoted;
  };
  // The control-character input is built with an explicit length of 13, so its trailing NUL byte
  // is kept; a plain literal would end the string before that byte.
  const Case cases[] = {
      {"empty", "", R"("")"},
      {"plain text", "home/me/music/t.zra", R"("home/me/music/t.zra")"},
      {"characters of two, three and four bytes, as they are",
       "caf\xC3\xA9/\xE6\x9B\xB2 \xF0\x9F\x8E\xB5.zra", "\"caf\xC3\xA9/\xE6\x9B\xB2 \xF0\x9F\x8E\xB5.zra\""},
      {"quotes and backslashes", R"(say "hi"\now)", R"("say \"hi\"\\now")"},
      {"a byte that begins no character", "caf\xE9.zra", R"("caf\xE9.zra")"},
      {"a character cut short, at the end", "x\xE6\x9B", R"("x\xE6\x9B")"},
      {"a lone surrogate (WTF-8)", "\xED\xA0\x80", R"("\xED\xA0\x80")"},
      {"an overlong form", "\xC0\xAF", R"("\xC0\xAF")"},
      {"beyond U+10FFFF", "\xF4\x90\x80\x80", R"("\xF4\x90\x80\x80")"},
      {"control characters, C0, DEL and C1", std::string("a\nb\tc\x1B[1m\x7F\xC2\x9B\0", 13),
       R"("a\x0Ab\x09c\x1B[1m\x7F\xC2\x9B\x00")"},
      {"the first character past the controls", "\xC2\xA0", "\"\xC2\xA0\""},
  };
  for (const auto& c : cases) {
    const std::string got = quoted_text(c.text);
    EXPECT_EQ(got, c.quoted) << c.what;
    EXPECT_TRUE(platform::is_unicode_text(got)) << c.what;
  }
}

}  // namespace
}  // namespace zra
