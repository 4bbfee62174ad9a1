// The kernel heap: 25000 bytes, first fit, a freed block merges with its free neighbours.
#include <algorithm>

#include "kernel_state.h"

namespace sim::rtos {

Heap::Heap() {
  free_.emplace(0, kHeapBytes);
}

// Walks the free blocks in offset order and takes the first that holds payload plus header,
// rounded up. The result is an offset into the heap just past the header, not a pointer.
std::optional<std::size_t> Heap::allocate(std::size_t bytes) {
  if (bytes == 0 || bytes > kHeapBytes) return std::nullopt;
  const std::size_t need =
      (bytes + kHeapBlockHeader + kHeapAlignment - 1) / kHeapAlignment * kHeapAlignment;
  for (auto it = free_.begin(); it != free_.end(); ++it) {
    if (it->second < need) continue;
    const std::size_t off = it->first;
    const std::size_t size = it->second;
    free_.erase(it);
    std::size_t taken = size;
    // A remainder under two headers stays with the block, so taken can exceed need and the
    // counters must use taken.
    if (size - need >= 2 * kHeapBlockHeader) {  // split off the rest
      free_.emplace(off + need, size - need);
      taken = need;
    }
    used_.emplace(off, taken);
    free_bytes_ -= taken;
    min_free_ = std::min(min_free_, free_bytes_);
    return off + kHeapBlockHeader;
  }
  return std::nullopt;
}

// An offset with no entry in used_ is ignored. Merging with both sides before the single insert
// below keeps two free blocks from ever lying next to each other.
void Heap::release(std::size_t payload) {
  const std::size_t off = payload - kHeapBlockHeader;
  auto u = used_.find(off);
  if (u == used_.end()) return;
  std::size_t start = off;
  std::size_t size = u->second;
  used_.erase(u);
  free_bytes_ += size;
  auto next = free_.lower_bound(start);
  if (next != free_.end() && start + size == next->first) {
    size += next->second;
    next = free_.erase(next);
  }
  if (next != free_.begin()) {
    auto prev = std::prev(next);
    if (prev->first + prev->second == start) {
      start = prev->first;
      size += prev->second;
      free_.erase(prev);
    }
  }
  free_.emplace(start, size);
}

}  // namespace sim::rtos
