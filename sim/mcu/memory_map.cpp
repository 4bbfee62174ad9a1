/*
 * Gives host buffers simulated bus addresses and turns those addresses back into host pointers.
 * Placing searches a window's live map by host address and appends to by_bus; resolving searches
 * by_bus alone, by bus address. A buffer must therefore be placed before a transfer over it can
 * resolve to memory.
 */
#include "sim/mcu/memory_map.h"

#include <algorithm>
#include <string>

#include "sim/mcu/diagnostics.h"

namespace sim {

MemoryMap::MemoryMap(Diagnostics &diag) : diag_(diag) {}

std::uint32_t MemoryMap::place(const void *host, std::uint32_t bytes) {
  return place(sram_, host, bytes);
}

std::uint32_t MemoryMap::place_in_flash(const void *host, std::uint32_t bytes) {
  return place(flash_, host, bytes);
}

std::uint32_t MemoryMap::place(Window &w, const void *host, std::uint32_t bytes) {
  auto start = reinterpret_cast<std::uintptr_t>(host);
  // A zero-length request counts as one byte, so its range is never empty.
  std::uintptr_t end = start + std::max<std::uint32_t>(bytes, 1);
  // The placed buffers it touches: the last one starting at or before it, and those after.
  auto it = w.live.upper_bound(start);
  if (it != w.live.begin()) {
    auto before = std::prev(it);
    const Placement &p = w.by_bus[before->second];
    if (start >= p.host && end <= p.host + p.bytes)
      return p.bus + static_cast<std::uint32_t>(start - p.host);
    // Live ranges are disjoint, so only the nearest earlier placement can reach past start; the
    // merge then begins with it.
    if (p.host + p.bytes > start) it = before;
  }
  auto last = it;
  while (last != w.live.end() && last->first < end) {
    const Placement &p = w.by_bus[last->second];
    start = std::min(start, p.host);
    end = std::max(end, p.host + p.bytes);
    ++last;
  }
  const std::uintptr_t asked = reinterpret_cast<std::uintptr_t>(host);
  const std::uintptr_t size = end - start;
  // With next at 0x20000005 and a host address ending in 4, this rounds up to 0x20000008 and gives
  // 0x2000000C.
  const std::uint32_t bus = ((w.next + 7u) & ~7u) + static_cast<std::uint32_t>(start & 7u);
  if (std::uint64_t{bus} + size > std::uint64_t{w.base} + w.size) {
    diag_.not_modelled(std::string("DMA buffers beyond the ") + w.name +
                       " window: the host's buffers do not fit in " +
                       std::to_string(w.size / 1024) + " KB");
    return 0;
  }
  // Only the host lookup forgets the merged placements; their by_bus entries stay, so addresses
  // already handed out still resolve.
  w.live.erase(it, last);
  // The index must be taken before push_back, while size() is still the new entry's position.
  w.live.emplace(start, w.by_bus.size());
  w.by_bus.push_back({start, static_cast<std::uint32_t>(size), bus});
  w.next = bus + static_cast<std::uint32_t>(size);
  return bus + static_cast<std::uint32_t>(asked - start);
}

const MemoryMap::Placement *MemoryMap::find(const Window &w, std::uint32_t address,
                                            std::uint32_t bytes) {
  auto after = std::upper_bound(w.by_bus.begin(), w.by_bus.end(), address,
                                [](std::uint32_t a, const Placement &p) { return a < p.bus; });
  if (after == w.by_bus.begin()) return nullptr;
  const Placement &p = *std::prev(after);
  const std::uint64_t off = address - p.bus;
  // A span running into the next placement fails even when the bus addresses are adjacent, as the
  // host memory need not be.
  return off + bytes <= p.bytes ? &p : nullptr;
}

MemoryMap::Resolved MemoryMap::resolve(std::uint32_t address, std::uint32_t bytes,
                                       bool write) const {
  const std::uint64_t end = std::uint64_t{address} + bytes;
  for (const Window *w : {&sram_, &flash_}) {
    if (address < w->base || end > std::uint64_t{w->base} + w->size) continue;
    // Tested before the lookup, so a write to flash reports kReadOnly even where nothing is
    // placed.
    if (write && w == &flash_) return {Reach::kReadOnly, nullptr};
    const Placement *p = find(*w, address, bytes);
    if (p == nullptr) return {Reach::kUnbacked, nullptr};
    return {Reach::kMemory, reinterpret_cast<std::uint8_t *>(p->host + (address - p->bus))};
  }
  return {Reach::kBusError, nullptr};
}

}  // namespace sim
