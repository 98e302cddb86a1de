// What a Range header asks of a representation of a known size.
#pragma once

#include <cstdint>
#include <string_view>

namespace shell {

struct ByteRangeRequest {
  enum class Kind {
    whole,          // no usable Range: answer the whole representation
    part,           // one satisfiable range: first..last, both inclusive, last clamped to the size
    unsatisfiable,  // one range that starts past the end, or any range of an empty body
  };
  Kind kind = Kind::whole;
  std::uint64_t first = 0;
  std::uint64_t last = 0;
};

// Reads the value of a Range header. A header that does not parse, names another unit or asks
// for more than one range is answered with the whole representation, which HTTP allows, so that
// no answer ever holds more bytes than the file.
ByteRangeRequest parse_byte_range(std::string_view header, std::uint64_t size);

}  // namespace shell
