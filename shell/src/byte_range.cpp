/*
 * Turns a Range header value into one inclusive byte span of a body of known size: the unit is
 * stripped, the list is split on commas, and a single suffix, closed or open-ended spec is checked
 * against the size.
 */
#include "byte_range.h"

#include <algorithm>
#include <charconv>
#include <limits>
#include <optional>

namespace shell {

namespace {

// Stands for an open end and for numbers past 64 bits; each later use clamps it to size - 1.
constexpr std::uint64_t kHuge = std::numeric_limits<std::uint64_t>::max();

std::string_view trim(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  return text;
}

// Digits only. A number too large for 64 bits still names a position past every file, so it
// becomes the largest one rather than an error.
std::optional<std::uint64_t> position(std::string_view digits) {
  auto digit = [](char c) { return c >= '0' && c <= '9'; };
  if (digits.empty() || !std::all_of(digits.begin(), digits.end(), digit)) return std::nullopt;
  std::uint64_t value = 0;
  // Only digits reach here, so the one error from_chars can give is overflow.
  auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
  return error == std::errc::result_out_of_range ? kHuge : value;
}

// The unit name is case-insensitive.
bool remove_unit(std::string_view& text) {
  constexpr std::string_view unit = "bytes=";
  if (text.size() < unit.size()) return false;
  for (std::size_t i = 0; i < unit.size(); ++i) {
    // Only ASCII capitals are folded, so "Bytes=" or "BYTES=" match as well.
    char c = text[i] >= 'A' && text[i] <= 'Z' ? static_cast<char>(text[i] - 'A' + 'a') : text[i];
    if (c != unit[i]) return false;
  }
  text.remove_prefix(unit.size());
  return true;
}

}  // namespace

ByteRangeRequest parse_byte_range(std::string_view header, std::uint64_t size) {
  using Kind = ByteRangeRequest::Kind;
  const ByteRangeRequest whole, unsatisfiable{Kind::unsatisfiable};
  header = trim(header);
  if (!remove_unit(header)) return whole;

  // Exactly one range-spec; empty list elements do not count.
  std::string_view spec;
  // Running while start equals the size takes the element after the final comma; for example "0-9,
  // ," yields the single spec "0-9".
  for (std::size_t start = 0; start <= header.size();) {
    auto comma = std::min(header.find(',', start), header.size());
    auto element = trim(header.substr(start, comma - start));
    start = comma + 1;
    if (element.empty()) continue;
    if (!spec.empty()) return whole;
    spec = element;
  }
  auto dash = spec.find('-');
  // Also reached when the list held no element at all, since spec is then empty.
  if (dash == std::string_view::npos) return whole;
  auto first_text = spec.substr(0, dash), last_text = spec.substr(dash + 1);

  std::uint64_t first, last;
  if (first_text.empty()) {  // "-N": the last N bytes
    auto suffix = position(last_text);
    if (!suffix) return whole;
    if (*suffix == 0 || size == 0) return unsatisfiable;
    // For example "-500" of a 300-byte body gives 0..299, and of a 1000-byte body gives 500..999.
    first = size - std::min(*suffix, size);
    last = size - 1;
  } else {
    auto from = position(first_text);
    auto to = last_text.empty() ? std::optional(kHuge) : position(last_text);
    if (!from || !to || *to < *from) return whole;
    // An empty body always lands here, since any start is at least 0.
    if (*from >= size) return unsatisfiable;
    first = *from;
    // For example "100-" of 300 bytes takes kHuge as its end and gives 100..299.
    last = std::min(*to, size - 1);
  }
  return {Kind::part, first, last};
}

}  // namespace shell
