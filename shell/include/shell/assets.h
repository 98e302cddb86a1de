// Page files embedded in the executable, each kept brotli-compressed until it is served.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

namespace shell {

struct Asset {
  std::string_view key;  // the file's path inside the page folder, with a leading "/"
  std::span<const std::uint8_t> brotli;
};

class AssetTable {
 public:
  explicit AssetTable(std::span<const Asset> assets) : assets_(assets) {}
  // The decompressed bytes of `key`, or nullopt when there is no such asset or it is corrupt.
  std::optional<std::vector<std::uint8_t>> get(std::string_view key) const;
  std::span<const Asset> entries() const { return assets_; }

 private:
  std::span<const Asset> assets_;
};

// The table that shell_embed_assets() generated for this executable.
const AssetTable& embedded_assets();

}  // namespace shell
