/*
 * Turns a percent-encoded file path into a normalized absolute path and checks it against the
 * scope's glob patterns. For each pattern the scope also finds how many trailing components it
 * names explicitly. Patterns and paths are split on "/" into components, where "**" spans any run
 * of components and "*" and "?" work within one. PathScope::admit chains decoding, normalizing and
 * matching, and refuses the path at the first step that fails.
 */
#include "shell/scope.h"

#include <algorithm>
#include <span>

namespace shell {

namespace {

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Empty components are kept, so "/a/" splits into "", "a" and "", and an absolute path always
// starts with an empty component.
std::vector<std::string_view> split(std::string_view text) {
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  for (;;) {
    auto slash = text.find('/', start);
    parts.push_back(text.substr(start, slash - start));
    if (slash == std::string_view::npos) return parts;
    start = slash + 1;
  }
}

// For pattern "a*c" and name "abbc", the "*" first takes nothing; at each mismatch it takes one
// more character until "c" meets the final "c".
bool match_component(std::string_view pattern, std::string_view name) {
  // Iterative wildcard match with one backtrack point for the last "*". A "*" of the pattern is
  // the wildcard even where the name holds a "*" of its own.
  std::size_t p = 0, n = 0, star = std::string_view::npos, resume = 0;
  while (n < name.size()) {
    if (p < pattern.size() && pattern[p] == '*') {
      star = p++;
      resume = n;
    } else if (p < pattern.size() && (pattern[p] == '?' || pattern[p] == name[n])) {
      ++p, ++n;
    } else if (star != std::string_view::npos) {
      p = star + 1;
      n = ++resume;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == '*') ++p;
  return p == pattern.size();
}

bool match_components(std::span<const std::string_view> pattern,
                      std::span<const std::string_view> path) {
  // Both must run out together; a path with components left over does not match.
  if (pattern.empty()) return path.empty();
  if (pattern.front() == "**") {
    // Any run of components, none included.
    for (std::size_t skip = 0; skip <= path.size(); ++skip)
      if (match_components(pattern.subspan(1), path.subspan(skip))) return true;
    return false;
  }
  return !path.empty() && match_component(pattern.front(), path.front()) &&
         match_components(pattern.subspan(1), path.subspan(1));
}

}  // namespace

std::optional<std::string> percent_decode(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (c == '%') {
      // A "%" needs two hex digits after it, so a truncated escape such as "%4" at the end is
      // refused.
      if (i + 2 >= text.size()) return std::nullopt;
      int hi = hex_value(text[i + 1]), lo = hex_value(text[i + 2]);
      if (hi < 0 || lo < 0) return std::nullopt;
      c = static_cast<char>(hi * 16 + lo);
      i += 2;
    }
    // A NUL, literal or encoded as "%00", refuses the whole path.
    if (c == '\0') return std::nullopt;
    out.push_back(c);
  }
  return out;
}

// For example, "/a/./b//../c" becomes "/a/c", and ".." at the root stays at the root, so "/../x"
// becomes "/x".
std::optional<std::string> normalize_absolute(std::string_view path) {
  if (path.empty() || path.front() != '/' || path.find('\0') != std::string_view::npos)
    return std::nullopt;
  std::vector<std::string_view> kept;
  for (auto part : split(path)) {
    if (part.empty() || part == ".") continue;
    if (part == "..") {
      if (!kept.empty()) kept.pop_back();
      continue;
    }
    kept.push_back(part);
  }
  std::string out;
  for (auto part : kept) out.append("/").append(part);
  return out.empty() ? std::string("/") : out;
}

bool glob_match(std::string_view pattern, std::string_view path) {
  auto p = split(pattern);
  auto n = split(path);
  return match_components(p, n);
}

std::optional<std::size_t> glob_named_tail(std::string_view pattern, std::string_view path) {
  auto p = split(pattern);
  auto n = split(path);
  std::span<const std::string_view> rest(p), components(n);
  // The first component of an absolute path is the empty one before its leading "/".
  const std::size_t names = n.size() - 1;
  std::size_t first_skip = 0;
  if (rest.size() >= 2 && rest[0].empty() && rest[1] == "**" && components[0].empty()) {
    rest = rest.subspan(2);  // "/**/..."
    first_skip = 1;
  } else if (!rest.empty() && rest[0] == "**") {
    rest = rest.subspan(1);  // "**/..."
  } else {
    if (!match_components(rest, components)) return std::nullopt;
    // Without a leading "**", the pattern spells out every component, so all of them count as
    // named.
    return names;
  }
  // The leading "**" covers as few folders as it can, so that as much as possible is named.
  for (std::size_t skip = first_skip; skip <= components.size(); ++skip)
    if (match_components(rest, components.subspan(skip)))
      return std::min(components.size() - skip, names);
  return std::nullopt;
}

std::optional<std::size_t> PathScope::allows(std::string_view normalized) const {
  // Where several patterns admit the path, the one that names least decides: it alone would
  // admit the file through any folder.
  std::optional<std::size_t> named;
  for (const auto& pattern : allow_)
    if (auto tail = glob_named_tail(pattern, normalized)) named = std::min(*tail, named.value_or(*tail));
  return named;
}

std::optional<AdmittedPath> PathScope::admit(std::string_view encoded_path) const {
  auto decoded = percent_decode(encoded_path);
  if (!decoded) return std::nullopt;
  auto normalized = normalize_absolute(*decoded);
  if (!normalized) return std::nullopt;
  auto named = allows(*normalized);
  if (!named) return std::nullopt;
  return AdmittedPath{std::move(*normalized), *named};
}

}  // namespace shell
