#include <charconv>
#include <stdexcept>
#include <string>

#include "shell/shell.h"

namespace shell {

namespace {

unsigned parse_number(std::string_view part, std::string_view whole) {
  unsigned value = 0;
  // Leading zeros are not allowed in a semantic version's numbers.
  bool bad = part.empty() || (part.size() > 1 && part[0] == '0');
  if (!bad) {
    auto [end, ec] = std::from_chars(part.data(), part.data() + part.size(), value);
    bad = ec != std::errc{} || end != part.data() + part.size();
  }
  if (bad) throw std::invalid_argument("invalid semantic version: \"" + std::string(whole) + "\"");
  return value;
}

}  // namespace

SemVer SemVer::parse(std::string_view text) {
  auto first = text.find('.');
  auto second = first == std::string_view::npos ? first : text.find('.', first + 1);
  if (second == std::string_view::npos)
    throw std::invalid_argument("invalid semantic version: \"" + std::string(text) + "\"");
  SemVer v;
  v.major = parse_number(text.substr(0, first), text);
  v.minor = parse_number(text.substr(first + 1, second - first - 1), text);
  v.patch = parse_number(text.substr(second + 1), text);
  return v;
}

std::string SemVer::to_string() const {
  return std::to_string(major) + "." + std::to_string(minor) + "." + std::to_string(patch);
}

namespace detail {

std::string arg_error(std::string_view command, std::string_view key, std::string_view why) {
  std::string out = "invalid args `";
  out.append(key).append("` for command `").append(command).append("`: ").append(why);
  return out;
}

}  // namespace detail

}  // namespace shell
