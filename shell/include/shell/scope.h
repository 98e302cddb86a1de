// Which local files the page may read: glob patterns matched against decoded, normalised
// absolute paths.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace shell {

// Decodes %XX escapes once. Nullopt for a malformed escape or a NUL byte.
std::optional<std::string> percent_decode(std::string_view text);

// Resolves "." and ".." and repeated separators without touching the disk. The path must be
// absolute; ".." at the root stays at the root. Nullopt for a relative path or a NUL byte.
std::optional<std::string> normalize_absolute(std::string_view path);

// Glob match over "/"-separated components: "**" as a whole component stands for any run of
// components (none included), "*" for any run of characters within one component and "?" for
// one character. The pattern must cover the whole path.
bool glob_match(std::string_view pattern, std::string_view path);

// Where the pattern matches the absolute path: how many of the path's last components it names
// itself. A leading "**" stands for any folders, so what it covers is not named; a pattern
// without one names every component. Nullopt when the pattern does not match.
std::optional<std::size_t> glob_named_tail(std::string_view pattern, std::string_view path);

// A path the scope admits. Its last `named` components are what the scope chose the file by,
// so none of them may be opened through a symbolic link; the folders before them may.
struct AdmittedPath {
  std::string path;
  std::size_t named = 0;
};

class PathScope {
 public:
  explicit PathScope(std::vector<std::string> allow) : allow_(std::move(allow)) {}
  // Whether an already normalised absolute path is admitted, and how much of it is named.
  std::optional<std::size_t> allows(std::string_view normalized) const;
  // Decodes a percent-encoded URL path once, normalises it and gives the path to open when the
  // scope admits it.
  std::optional<AdmittedPath> admit(std::string_view encoded_path) const;

 private:
  std::vector<std::string> allow_;
};

}  // namespace shell
