/*
 * Gives the decoded bytes of a named asset: a linear search finds its Brotli stream, which one
 * decoder instance inflates into a growing vector through a fixed stack buffer.
 */
#include <brotli/decode.h>

#include <memory>

#include "shell/assets.h"

namespace shell {

std::optional<std::vector<std::uint8_t>> AssetTable::get(std::string_view key) const {
  // The loop has no break, so the last asset whose key matches is the one decoded.
  const Asset* found = nullptr;
  for (const auto& asset : assets_)
    if (asset.key == key) found = &asset;
  if (!found) return std::nullopt;

  std::unique_ptr<BrotliDecoderState, decltype(&BrotliDecoderDestroyInstance)> state(
      BrotliDecoderCreateInstance(nullptr, nullptr, nullptr), &BrotliDecoderDestroyInstance);
  if (!state) return std::nullopt;
  // The stream does not record its decoded size, so decode in pieces.
  std::vector<std::uint8_t> out;
  const std::uint8_t* next_in = found->brotli.data();
  std::size_t avail_in = found->brotli.size();
  std::uint8_t chunk[64 * 1024];
  for (;;) {
    std::uint8_t* next_out = chunk;
    std::size_t avail_out = sizeof chunk;
    auto result = BrotliDecoderDecompressStream(state.get(), &avail_in, &next_in, &avail_out,
                                                &next_out, nullptr);
    // Each round keeps exactly the bytes written, from the start of chunk up to where next_out
    // stopped.
    out.insert(out.end(), chunk, next_out);
    // A stream that decodes fully but leaves input unread, such as bytes after its end, gives no
    // asset.
    if (result == BROTLI_DECODER_RESULT_SUCCESS) return avail_in == 0 ? std::optional(out) : std::nullopt;
    if (result == BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT) continue;
    return std::nullopt;  // corrupt, or truncated (needs more input than there is)
  }
}

}  // namespace shell
