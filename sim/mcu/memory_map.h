// The STM32F407's memory as its DMA controllers reach it, and where the host's buffers sit in it.
//
// A stream's address registers hold 32-bit bus addresses. On the board the linker has put every
// buffer at one; on the host a buffer is wherever the host put it, so the map stands in for the
// linker: the vendor library's stand-in asks it for the bus address of a buffer before it writes
// the address register, and the DMA turns the address back into host memory when the stream is
// enabled. Firmware code never sees any of this; it hands the library pointers, as on the board.
//
// Regions (reference manual memory map):
//   flash       0x08000000, 1 MB   read by the DMA (constant data); never written by it
//   CCM RAM     0x10000000, 64 KB  on the core's data bus only: out of the DMA's reach
//   SRAM1/SRAM2 0x20000000, 112 KB + 16 KB, one contiguous window: read and written
// Anything else (the boot alias at 0, the gaps, a span running past a region's end) is not memory
// the DMA reaches: a transfer there ends in a bus error.
//
// Placement, per window, in order of first sight: a buffer goes to the next free address, keeping
// its host alignment within 8 bytes (a word-aligned array stays word-aligned). A buffer seen again,
// or one inside a placed buffer, resolves within it. One that overlaps placed buffers without
// fitting inside one of them (a buffer asked for again with a larger size) is placed anew covering
// them all; their earlier addresses stay valid for the same host memory. Nothing is freed or
// moved, so two placements never share a bus address, and the same run places the same buffers at
// the same addresses whatever the host's own addresses are. The placement belongs to the image,
// not to the chip's state: a reset keeps it.
#pragma once

#include <cstdint>
#include <map>
#include <vector>

namespace sim {

class Diagnostics;

class MemoryMap {
 public:
  static constexpr std::uint32_t kFlashBase = 0x0800'0000, kFlashSize = 1024 * 1024;
  static constexpr std::uint32_t kCcmBase = 0x1000'0000, kCcmSize = 64 * 1024;
  static constexpr std::uint32_t kSramBase = 0x2000'0000, kSramSize = (112 + 16) * 1024;

  explicit MemoryMap(Diagnostics &diag);

  // The bus address of host memory [host, host + bytes), placed into SRAM on first sight. 0 (no
  // memory there) when SRAM has no room left, reported as not modelled.
  std::uint32_t place(const void *host, std::uint32_t bytes);
  // The same in flash, for constant data the board's image would hold there.
  std::uint32_t place_in_flash(const void *host, std::uint32_t bytes);

  // What a DMA transfer over [address, address + bytes) finds.
  enum class Reach : std::uint8_t {
    kMemory,    // host memory behind all of it
    kBusError,  // not memory the DMA reaches (CCM RAM, unmapped, past a region's end)
    kReadOnly,  // flash, to be written
    kUnbacked,  // SRAM or flash where the host has placed no buffer, or a span across buffers
  };
  struct Resolved {
    Reach reach;
    std::uint8_t *host;  // set for kMemory only
  };
  Resolved resolve(std::uint32_t address, std::uint32_t bytes, bool write) const;

 private:
  struct Placement {
    std::uintptr_t host;
    std::uint32_t bytes, bus;
  };
  struct Window {
    const char *name;
    std::uint32_t base, size, next;
    std::vector<Placement> by_bus;  // ascending: addresses are handed out upwards
    // The placements host lookups find, by host start; their host ranges never overlap.
    std::map<std::uintptr_t, std::size_t> live;
  };
  std::uint32_t place(Window &w, const void *host, std::uint32_t bytes);
  static const Placement *find(const Window &w, std::uint32_t address, std::uint32_t bytes);

  Diagnostics &diag_;
  Window sram_{"SRAM", kSramBase, kSramSize, kSramBase, {}, {}};
  Window flash_{"flash", kFlashBase, kFlashSize, kFlashBase, {}, {}};
};

}  // namespace sim
