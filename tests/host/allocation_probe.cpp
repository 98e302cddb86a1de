/*
 * Replaces the global operator new and delete so that each block's usable size is added to or
 * taken from a shared atomic live total. The largest request and the peak total are raised
 * atomically alongside it. reset() moves the baseline to the current live total. A MemoryCeiling
 * makes any allocation that would pass its limit throw std::bad_alloc until it is destroyed.
 */
#include "allocation_probe.h"

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <new>

#include "system.h"

namespace zra::probe {
namespace {

std::atomic<std::size_t> live{0};
std::atomic<std::size_t> base{0};
std::atomic<std::size_t> peak{0};
std::atomic<std::size_t> largest{0};
std::atomic<std::size_t> ceiling{SIZE_MAX};

void raise_to(std::atomic<std::size_t>& value, std::size_t candidate) {
  std::size_t seen = value.load(std::memory_order_relaxed);
  // A failed exchange reloads seen, so the loop retries after another thread's change and stops
  // once the stored value is at least the candidate.
  while (candidate > seen && !value.compare_exchange_weak(seen, candidate)) {
  }
}

}  // namespace

void reset() {
  base = live.load();
  peak = live.load();
  largest = 0;
}

std::size_t largest_allocation() { return largest; }

std::size_t peak_live_bytes() { return peak - base; }

MemoryCeiling::MemoryCeiling(std::size_t bytes) { ceiling = live + bytes; }
MemoryCeiling::~MemoryCeiling() { ceiling = SIZE_MAX; }

}  // namespace zra::probe

using namespace zra::probe;

void* operator new(std::size_t size) {
  raise_to(largest, size);
  void* p = std::malloc(size ? size : 1);
  if (p == nullptr) throw std::bad_alloc();
  const std::size_t taken = zra::forge::usable_size(p);
  const std::size_t now = live += taken;
  // The block is counted before the check, so a refused block is taken back out of the total
  // before it is freed and the throw.
  if (now > ceiling) {
    live -= taken;
    std::free(p);
    throw std::bad_alloc();
  }
  raise_to(peak, now);
  return p;
}
void* operator new[](std::size_t size) { return ::operator new(size); }
void operator delete(void* p) noexcept {
  if (p == nullptr) return;
  live -= zra::forge::usable_size(p);
  std::free(p);
}
void operator delete[](void* p) noexcept { ::operator delete(p); }
void operator delete(void* p, std::size_t) noexcept { ::operator delete(p); }
void operator delete[](void* p, std::size_t) noexcept { ::operator delete(p); }
