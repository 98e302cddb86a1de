/*
 * Tests the shell's portable pieces, with most tests running a table of cases and streaming each
 * input into its failure message. PathScope::admit percent-decodes a URL path once, resolves ".",
 * ".." and repeated separators, and only then matches the result against its glob patterns.
 * glob_match and glob_named_tail are also checked on their own. The remaining tests cover SemVer
 * parsing, Invoke::arg converting an argument or rejecting the call with a message naming both
 * argument and command, and the Brotli-compressed embedded asset table.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <optional>

#include "shell/assets.h"
#include "shell/scope.h"
#include "shell/shell.h"

namespace {

// One admission case: the raw path handed to admit and the resolved path expected back.
struct ScopeCase {
  const char* path;  // as it arrives in a URL, percent-encoded
  const char* opened;  // what is opened, or nullptr when refused
};

// Resolution happens before matching, so "/etc/passwd/../../tmp/zra-media-1.mp3" walks
// /etc/passwd, then /etc, then / before appending tmp and the name, giving /tmp/zra-media-1.mp3. A
// ".." at the root stays at the root, which is why "/../../../zra-media-1" resolves to
// "/zra-media-1".
TEST(PathScope, AdmitsOnlyMediaFilesAfterDecodingAndNormalising) {
  shell::PathScope scope({"**/zra-media-*"});
  const ScopeCase cases[] = {
      {"/tmp/zra-media-1.mp3", "/tmp/zra-media-1.mp3"},
      {"/zra-media-1.mp3", "/zra-media-1.mp3"},  // "**" may stand for no folder at all
      {"/a/b/c/d/zra-media-123456789.mp4", "/a/b/c/d/zra-media-123456789.mp4"},
      {"/tmp/zra-media-", "/tmp/zra-media-"},
      {"/tmp/zra-media-*.mp3", "/tmp/zra-media-*.mp3"},  // a name may hold the wildcard itself
      {"/tmp/zra-media-%2A%3F", "/tmp/zra-media-*?"},
      {"%2Ftmp%2Fzra-media-1.mp3", "/tmp/zra-media-1.mp3"},  // the bridge encodes every "/"
      {"/tmp/song.mp3", nullptr},
      {"/tmp/zra-media", nullptr},
      {"/tmp/ZRA-MEDIA-1.mp3", nullptr},  // case matters
      {"/tmp/xzra-media-1.mp3", nullptr},
      // "*" never reaches across a separator, encoded or not.
      {"/tmp/zra-media-x/secret.txt", nullptr},
      {"/tmp/zra-media-x%2Fsecret.txt", nullptr},
      {"/tmp/zra-media-x%2fsecret.txt", nullptr},
      // Traversal is resolved before matching, and the resolved path is what is opened.
      {"/tmp/zra-media-x/../../etc/passwd", nullptr},
      {"/tmp/zra-media-x/..%2F..%2Fetc%2Fpasswd", nullptr},
      {"/tmp/zra-media-1.mp3/..", nullptr},
      {"/etc/passwd/../../tmp/zra-media-1.mp3", "/tmp/zra-media-1.mp3"},
      {"/../../../zra-media-1", "/zra-media-1"},
      {"/tmp/./zra-media-1.mp3", "/tmp/zra-media-1.mp3"},
      {"//tmp//zra-media-1.mp3", "/tmp/zra-media-1.mp3"},
      // Decoded once only: a doubly encoded separator stays part of the name.
      {"/tmp/x%252Fzra-media-1", nullptr},
      {"/tmp/zra-media-%252F..", "/tmp/zra-media-%2F.."},
      // Malformed input.
      {"/tmp/zra-media-1%00.mp3", nullptr},
      {"/tmp/zra-media-1%", nullptr},
      {"/tmp/zra-media-1%4", nullptr},
      {"/tmp/zra-media-1%zz", nullptr},
      {"tmp/zra-media-1.mp3", nullptr},  // relative
      {"", nullptr},
  };
  for (const auto& c : cases) {
    auto got = scope.admit(c.path);
    if (c.opened) {
      ASSERT_TRUE(got.has_value()) << c.path;
      EXPECT_EQ(got->path, c.opened) << c.path;
      // The leading "**" swallows every folder, so the only component the pattern itself names is
      // "zra-media-*".
      EXPECT_EQ(got->named, 1u) << c.path;  // only the file's own name
    } else {
      EXPECT_FALSE(got.has_value()) << c.path << " -> " << got->path;
    }
  }
}

TEST(PathScope, NamesTheComponentsThePatternChoseTheFileBy) {
  struct {
    const char* pattern;
    const char* path;
    std::optional<std::size_t> named;
  } cases[] = {
      {"**/zra-media-*", "/tmp/a/zra-media-1", 1},
      {"**/zra-media-*", "/zra-media-1", 1},
      {"/**/zra-media-*", "/tmp/a/zra-media-1", 1},
      {"**/zra-media-*", "/tmp/song", std::nullopt},
      {"/tmp/*", "/tmp/a", 2},             // no leading "**": every component is named
      {"/tmp/**/x", "/tmp/a/b/x", 4},      // a "**" after a named folder could lead anywhere
      {"**/b/**", "/a/b/c", 2},            // the leading "**" covers as little as it can
      {"**/b/**", "/b/b/c", 3},
      {"**", "/a/b", 0},
  };
  for (const auto& c : cases)
    EXPECT_EQ(shell::glob_named_tail(c.pattern, c.path), c.named) << c.pattern << " ~ " << c.path;

  // Where two patterns admit a path, the one that names less decides.
  auto both = shell::PathScope({"/tmp/zra-media-*", "**/zra-media-*"}).admit("/tmp/zra-media-1");
  ASSERT_TRUE(both.has_value());
  EXPECT_EQ(both->named, 1u);
  EXPECT_EQ(shell::PathScope({"/tmp/zra-media-*"}).admit("/tmp/zra-media-1")->named, 2u);
}

// "*" and "?" stay inside one component, while "**" spans any number of components, including
// none. A literal '*' in the path is matched by "?" or "*" like any other character, but a literal
// 'a' in the pattern still has to appear.
TEST(PathScope, GlobComponents) {
  struct {
    const char* pattern;
    const char* path;
    bool match;
  } cases[] = {
      {"/tmp/*", "/tmp/a", true},          {"/tmp/*", "/tmp/a/b", false},
      {"/tmp/**", "/tmp/a/b", true},       {"/tmp/**", "/tmp", true},
      {"/tmp/**/x", "/tmp/x", true},       {"/tmp/**/x", "/tmp/a/b/x", true},
      {"/tmp/**/x", "/tmp/a/b/y", false},  {"tmp/*", "/tmp/a", false},
      {"/t?p/a", "/tmp/a", true},          {"/t?p/a", "/tp/a", false},
      {"/*a*b*", "/xaybz", true},          {"/*a*b*", "/xbya", false},
      {"/**", "/", true},
      {"/a*", "/a*", true},                {"/a*", "/*", false},
      {"/*x", "/*x", true},                {"/?", "/*", true},
  };
  for (const auto& c : cases)
    EXPECT_EQ(shell::glob_match(c.pattern, c.path), c.match) << c.pattern << " ~ " << c.path;
}

// With no patterns, nothing can match, so even a media name is refused.
TEST(PathScope, EmptyScopeAdmitsNothing) {
  EXPECT_FALSE(shell::PathScope({}).admit("/tmp/zra-media-1").has_value());
}

// parse returns an expected value whose error quotes the input. It refuses missing or extra parts,
// empty parts, leading zeros, signs, trailing spaces, letters and numbers too large to hold.
TEST(SemVer, ParsesThreeNumbers) {
  auto v = *shell::SemVer::parse("0.2.0");
  EXPECT_EQ(v.major, 0u);
  EXPECT_EQ(v.minor, 2u);
  EXPECT_EQ(v.patch, 0u);
  EXPECT_EQ(v.to_string(), "0.2.0");
  EXPECT_EQ(shell::SemVer::parse("10.20.30")->to_string(), "10.20.30");
  for (const char* bad : {"", "0.2", "0.2.", ".2.0", "0.2.0.1", "01.2.0", "a.b.c", "0.2.-1",
                          "0.2.0 ", "99999999999.0.0"})
    EXPECT_EQ(shell::SemVer::parse(bad), std::unexpected("invalid semantic version: \"" + std::string(bad) + "\""))
        << bad;
}

// A minimal call that records its answer.
class FakeInvoke : public shell::Invoke {
 public:
  // Each of the four answering methods bumps answers, and reject also keeps its message. That lets
  // the tests see whether arg answered the call itself, and how many times.
  FakeInvoke(std::string command, shell::Json args) : command_(std::move(command)), args_(std::move(args)) {}
  const std::string& command() const override { return command_; }
  const shell::Json& args() const override { return args_; }
  const shell::StateMap& state() const override { return state_; }
  void resolve(shell::Json) override { ++answers; }
  void resolve_json_text(std::string) override { ++answers; }
  void resolve_bytes(shell::BytePieces) override { ++answers; }
  void reject(std::string e) override {
    ++answers;
    error = std::move(e);
  }
  std::string error;
  int answers = 0;

 private:
  std::string command_;
  shell::Json args_;
  shell::StateMap state_;
};

// A successful arg leaves the call unanswered, while a failing arg rejects it exactly once.
// 9223372036854775808 is one past INT64_MAX and is refused; -9223372036854775808 is exactly
// INT64_MIN and is accepted.
TEST(InvokeArg, ConvertsOrNamesTheArgumentAndCommand) {
  auto args = shell::Json::parse(R"({"s":"x","b":true,"i":-5,"big":9223372036854775807,
    "over":9223372036854775808,"f":1.5,"n":null,"neg":-9223372036854775808})");
  FakeInvoke call("prepare_zr", args);
  EXPECT_EQ(call.arg<std::string>("s"), "x");
  EXPECT_EQ(call.arg<bool>("b"), true);
  EXPECT_EQ(call.arg<std::int64_t>("i"), -5);
  EXPECT_EQ(call.arg<std::int64_t>("big"), INT64_MAX);
  EXPECT_EQ(call.arg<std::int64_t>("neg"), INT64_MIN);
  // The outer optional holds a value because the argument was accepted; the inner one is empty
  // because the JSON value was null.
  auto null_start = call.arg<std::optional<std::int64_t>>("n");
  ASSERT_TRUE(null_start.has_value());
  EXPECT_FALSE(null_start->has_value());
  EXPECT_EQ(call.arg<std::optional<std::int64_t>>("i"), std::optional<std::int64_t>(-5));
  EXPECT_EQ(call.answers, 0);

  // An optional target still needs the key to be present: only an explicit null gives an empty
  // result, so "end" fails as a missing key.
  struct {
    const char* key;
    std::function<bool(FakeInvoke&)> take;
    const char* error;
  } failures[] = {
      {"path", [](FakeInvoke& c) { return c.arg<std::string>("path").has_value(); },
       "invalid args `path` for command `prepare_zr`: missing key"},
      {"i", [](FakeInvoke& c) { return c.arg<std::string>("i").has_value(); },
       "invalid args `i` for command `prepare_zr`: expected a string"},
      {"s", [](FakeInvoke& c) { return c.arg<bool>("s").has_value(); },
       "invalid args `s` for command `prepare_zr`: expected a boolean"},
      {"over", [](FakeInvoke& c) { return c.arg<std::int64_t>("over").has_value(); },
       "invalid args `over` for command `prepare_zr`: expected a signed 64-bit integer"},
      {"f", [](FakeInvoke& c) { return c.arg<std::int64_t>("f").has_value(); },
       "invalid args `f` for command `prepare_zr`: expected a signed 64-bit integer"},
      {"n", [](FakeInvoke& c) { return c.arg<std::string>("n").has_value(); },
       "invalid args `n` for command `prepare_zr`: expected a string"},
      {"s", [](FakeInvoke& c) { return c.arg<std::optional<std::int64_t>>("s").has_value(); },
       "invalid args `s` for command `prepare_zr`: expected a signed 64-bit integer or null"},
      {"end", [](FakeInvoke& c) { return c.arg<std::optional<std::int64_t>>("end").has_value(); },
       "invalid args `end` for command `prepare_zr`: missing key"},
  };
  for (auto& f : failures) {
    // A fresh call for each case keeps every answer count starting from zero.
    FakeInvoke c("prepare_zr", args);
    EXPECT_FALSE(f.take(c)) << f.key;
    EXPECT_EQ(c.error, f.error);
    EXPECT_EQ(c.answers, 1);
  }
}

// When the arguments are a JSON array rather than an object, no key can be looked up, so the call
// is rejected before the key is even consulted.
TEST(InvokeArg, ArgumentsThatAreNotAnObject) {
  FakeInvoke call("read_zra", shell::Json::array());
  EXPECT_FALSE(call.arg<std::string>("path").has_value());
  EXPECT_EQ(call.error, "invalid args `path` for command `read_zra`: expected an object of arguments");
}

// SHELL_TEST_PAGE is a string macro joined to the file name. get decompresses the stored stream
// and must reproduce the file byte for byte. The single entry must be smaller compressed than raw,
// and lookups need the leading "/".
TEST(AssetTable, EmbeddedPageRoundTrips) {
  std::ifstream in(SHELL_TEST_PAGE "/index.html", std::ios::binary);
  std::vector<std::uint8_t> original((std::istreambuf_iterator<char>(in)), {});
  ASSERT_FALSE(original.empty());
  const auto& assets = shell::embedded_assets();
  auto got = assets.get("/index.html");
  ASSERT_TRUE(got.has_value());
  EXPECT_EQ(*got, original);
  ASSERT_EQ(assets.entries().size(), 1u);
  EXPECT_LT(assets.entries()[0].brotli.size(), original.size());
  EXPECT_FALSE(assets.get("index.html").has_value());
  EXPECT_FALSE(assets.get("/missing.html").has_value());
}

// get serves nothing unless the stream decodes completely and ends exactly at its last byte. A
// truncated stream, a stream of 0xff bytes, and a whole stream with one extra byte are all
// refused.
TEST(AssetTable, CorruptOrTruncatedStreamIsNotServed) {
  const auto& real = shell::embedded_assets().entries()[0].brotli;
  std::vector<std::uint8_t> truncated(real.begin(), real.begin() + real.size() / 2);
  std::vector<std::uint8_t> garbage(64, 0xff);
  std::vector<std::uint8_t> trailing(real.begin(), real.end());
  trailing.push_back(0);
  // Each Asset pairs a lookup name with its compressed bytes, and the table is built over this
  // local array.
  shell::Asset assets[] = {{"/t", truncated}, {"/g", garbage}, {"/x", trailing}};
  shell::AssetTable table(assets);
  EXPECT_FALSE(table.get("/t").has_value());
  EXPECT_FALSE(table.get("/g").has_value());
  EXPECT_FALSE(table.get("/x").has_value());
}

}  // namespace
