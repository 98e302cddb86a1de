// Every C++ allocation in the host's tests goes through a counting allocator, so that a test can
// see the largest single allocation and the peak of live bytes, and set a ceiling on memory.
#pragma once

#include <cstddef>

namespace zra::probe {

// Starts counting afresh: the largest allocation and the peak are measured from here.
void reset();
std::size_t largest_allocation();
// The most bytes live at once since reset(), above those live at reset().
std::size_t peak_live_bytes();

// While it exists, an allocation that would take the live bytes more than `bytes` above those
// live at its creation throws std::bad_alloc, as if the machine had no more memory.
class MemoryCeiling {
 public:
  explicit MemoryCeiling(std::size_t bytes);
  ~MemoryCeiling();
  MemoryCeiling(const MemoryCeiling&) = delete;
  MemoryCeiling& operator=(const MemoryCeiling&) = delete;
};

}  // namespace zra::probe
