// An input stream over bytes in pieces that lets go of each piece once it has been read, so that
// a large answer is not held twice while WebKit copies it on to the page.
#pragma once

#include <cstdint>
#include <vector>

typedef struct _GInputStream GInputStream;

namespace shell::gtk {

// A new stream (transfer full) that reads `pieces` in order.
GInputStream* piece_stream_new(std::vector<std::vector<std::uint8_t>> pieces);

}  // namespace shell::gtk
