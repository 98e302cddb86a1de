/*
 * Parses and prints plain "major.minor.patch" versions without pre-release or build parts, and
 * formats argument errors for commands.
 */
#include <charconv>
#include <optional>
#include <string>

#include "shell/shell.h"

namespace shell {

namespace {

std::optional<unsigned> parse_number(std::string_view part) {
  // Leading zeros are not allowed in a semantic version's numbers.
  if (part.empty() || (part.size() > 1 && part[0] == '0')) return std::nullopt;
  unsigned value = 0;
  auto [end, ec] = std::from_chars(part.data(), part.data() + part.size(), value);
  if (ec != std::errc{} || end != part.data() + part.size()) return std::nullopt;
  return value;
}

}  // namespace

std::expected<SemVer, std::string> SemVer::parse(std::string_view text) {
  auto first = text.find('.');
  auto second = first == std::string_view::npos ? first : text.find('.', first + 1);
  std::optional<unsigned> major, minor, patch;
  // Fewer than two dots leaves all three parts unset, so "1.2" fails.
  if (second != std::string_view::npos) {
    major = parse_number(text.substr(0, first));
    minor = parse_number(text.substr(first + 1, second - first - 1));
    patch = parse_number(text.substr(second + 1));
  }
  if (!major || !minor || !patch)
    return std::unexpected("invalid semantic version: \"" + std::string(text) + "\"");
  return SemVer{*major, *minor, *patch};
}

std::string SemVer::to_string() const {
  return std::to_string(major) + "." + std::to_string(minor) + "." + std::to_string(patch);
}

namespace detail {

std::string arg_error(std::string_view command, std::string_view key, std::string_view why) {
  // arg_error("open", "path", "missing") gives "invalid args `path` for command `open`: missing".
  std::string out = "invalid args `";
  out.append(key).append("` for command `").append(command).append("`: ").append(why);
  return out;
}

}  // namespace detail

}  // namespace shell
