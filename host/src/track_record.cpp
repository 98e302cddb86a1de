/*
 * Turns a track record into ordered JSON and writes JSON text in which each floating-point number
 * appears in its shortest round-trip decimal form. to_json builds the objects, and f32_number
 * widens each float through its shortest decimal so that the stored double prints that way.
 * to_json_text walks the value recursively through write_value, which passes strings to
 * write_string and doubles to write_number. write_number gets its digits and decimal point from
 * shortest_digits, then chooses a fixed or exponent layout.
 */
#include "track_record.h"

#include <charconv>
#include <cmath>
#include <cstdio>

namespace zra {
namespace {

// Digits and exponent of the shortest decimal that reads back as `value` (finite, not zero):
// value = 0.d1d2…dk × 10^point.
void shortest_digits(double value, std::string& digits, int& point) {
  char buffer[40];
  // With no precision given, to_chars writes the shortest form that reads back exactly, so 1.5
  // becomes "1.5e+00", giving digits "15" and point 0+1 = 1, that is 0.15 × 10^1.
  auto end = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::scientific).ptr;
  std::string_view text(buffer, static_cast<std::size_t>(end - buffer));
  std::size_t e = text.find('e');
  digits.clear();
  for (char c : text.substr(0, e))
    if (c >= '0' && c <= '9') digits.push_back(c);
  int exponent = 0;
  std::string_view power = text.substr(e + 1);
  if (!power.empty() && power.front() == '+') power.remove_prefix(1);
  std::from_chars(power.data(), power.data() + power.size(), exponent);
  point = exponent + 1;
}

void write_number(std::string& out, double value) {
  if (!std::isfinite(value)) {
    out += "null";
    return;
  }
  // The sign is written apart from the digits, so negative zero comes out as "-0.0".
  if (std::signbit(value)) {
    out.push_back('-');
    value = -value;
  }
  if (value == 0) {
    out += "0.0";
    return;
  }
  std::string digits;
  int n = 0;
  shortest_digits(value, digits, n);
  const int k = static_cast<int>(digits.size());
  constexpr int kMinExp = -4;
  constexpr int kMaxExp = 15;
  // All digits fall before the point. For 100, digits are "1" and n is 3, so "1" plus two zeros
  // plus ".0" gives "100.0".
  if (k <= n && n <= kMaxExp) {
    out += digits;
    out.append(static_cast<std::size_t>(n - k), '0');
    out += ".0";
  } else if (0 < n && n <= kMaxExp) {
    out.append(digits, 0, static_cast<std::size_t>(n));
    out.push_back('.');
    out.append(digits, static_cast<std::size_t>(n));
  } else if (kMinExp < n && n <= 0) {
    out += "0.";
    out.append(static_cast<std::size_t>(-n), '0');
    out += digits;
  } else {
    out.push_back(digits[0]);
    if (k > 1) {
      out.push_back('.');
      out.append(digits, 1);
    }
    const int exponent = n - 1;
    char power[16];  // room for any int, which is what the compiler checks
    // The exponent has at least two digits, so 1e20 is written "1e+20".
    std::snprintf(power, sizeof power, "e%c%02d", exponent < 0 ? '-' : '+', std::abs(exponent));
    out += power;
  }
}

void write_string(std::string& out, const std::string& text) {
  out.push_back('"');
  for (unsigned char c : text) {
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\b': out += "\\b"; break;
      case '\f': out += "\\f"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        if (c < 0x20) {
          char escape[8];
          std::snprintf(escape, sizeof escape, "\\u%04x", c);
          out += escape;
        } else {
          out.push_back(static_cast<char>(c));
        }
    }
  }
  out.push_back('"');
}

void write_value(std::string& out, const Json& value) {
  switch (value.type()) {
    case Json::value_t::object: {
      out.push_back('{');
      bool first = true;
      // Keys are written in the object's stored order, which is the order to_json inserted them.
      for (const auto& [key, item] : value.items()) {
        if (!first) out.push_back(',');
        first = false;
        write_string(out, key);
        out.push_back(':');
        write_value(out, item);
      }
      out.push_back('}');
      return;
    }
    case Json::value_t::array: {
      out.push_back('[');
      bool first = true;
      for (const auto& item : value) {
        if (!first) out.push_back(',');
        first = false;
        write_value(out, item);
      }
      out.push_back(']');
      return;
    }
    case Json::value_t::string: write_string(out, value.get_ref<const std::string&>()); return;
    case Json::value_t::boolean: out += value.get<bool>() ? "true" : "false"; return;
    case Json::value_t::number_integer: out += std::to_string(value.get<std::int64_t>()); return;
    case Json::value_t::number_unsigned: out += std::to_string(value.get<std::uint64_t>()); return;
    case Json::value_t::number_float: write_number(out, value.get<double>()); return;
    default: out += "null"; return;  // null; a parsed value holds nothing else
  }
}

}  // namespace

// JSON has no NaN or infinity, so any non-finite value becomes null.
Json f64_number(double value) { return std::isfinite(value) ? Json(value) : Json(nullptr); }

Json f32_number(float value) {
  if (!std::isfinite(value)) return nullptr;
  char buffer[32];
  // The float is printed at float precision, so 1.1f becomes "1.1e+00". Reading that text back as
  // a double stores 1.1, which write_number prints as "1.1".
  auto end = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::scientific).ptr;
  double widened = 0;
  std::from_chars(buffer, end, widened);
  return widened;
}

Json to_json(const LyricLine& line) {
  Json object = Json::object();
  object["time"] = f32_number(line.time);
  object["text"] = line.text;
  return object;
}

Json to_json(TrackRecord record) {
  Json lyrics = Json::array();
  for (const auto& line : record.lyrics) lyrics.push_back(to_json(line));
  Json sparks = Json::array();
  for (float spark : record.sparks) sparks.push_back(f32_number(spark));

  // The key order set here is the order that to_json_text writes.
  Json object = Json::object();
  object["isVideo"] = record.is_video;
  object["audioMime"] = record.audio_mime;
  object["loopStart"] = f64_number(record.loop_start);
  object["loopEnd"] = f64_number(record.loop_end);
  object["crossfadeMs"] = record.crossfade_ms;
  object["meta"] = std::move(record.meta);
  object["lyrics"] = std::move(lyrics);
  object["sparks"] = std::move(sparks);
  object["mediaPath"] = std::move(record.media_path);
  return object;
}

std::string to_json_text(const Json& value) {
  std::string out;
  write_value(out, value);
  return out;
}

}  // namespace zra
