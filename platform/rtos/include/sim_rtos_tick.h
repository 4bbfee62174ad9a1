// The kernel's tick reads, inline on the host. A busy-wait on the microsecond clock makes three of
// them per clock read, millions per virtual second, so their common case (a kernel exists and the
// core has nothing due) is the entry gate's comparison and a load, compiled into the caller; every
// other case takes the full call out of line, which behaves exactly as before. Included by
// cmsis_os2.h and task.h; not part of the board's API tree.
#pragma once

#include <stdint.h>

#include <cstdint>

#include "sim/mcu/costs.h"
#include "sim/mcu/entry_gate.h"

namespace sim::rtos::detail {
// The running kernel's tick count, or null while there is no kernel.
extern const std::uint64_t *g_tick;
// The full call: make the kernel if needed, enter the core, read.
std::uint32_t tick_count_entry();
// The rest of it once the entry is charged: make the kernel and read (first use only).
std::uint32_t tick_count_after_entry();
// The full entry of the frequency read (the frequency itself is fixed).
void tick_freq_entry();
inline constexpr std::uint32_t kTickFreqHz = 1000;

// The gate comes first on every path, so that the compiler can carry the core's clock in a
// register from one inlined entry to the next (the slow paths reload it).
[[gnu::always_inline]] inline std::uint32_t tick_count() {
  if (::sim::enter_quietly(::sim::cost::kKernelCall)) [[likely]] {
    const std::uint64_t *tick = g_tick;
    if (tick != nullptr) [[likely]]
      return static_cast<std::uint32_t>(*tick);
    return tick_count_after_entry();
  }
  return tick_count_entry();
}
}  // namespace sim::rtos::detail

extern "C" {
inline uint32_t osKernelGetTickCount(void) {
  return ::sim::rtos::detail::tick_count();
}
inline uint32_t osKernelGetTickFreq(void) {
  if (!::sim::enter_quietly(::sim::cost::kKernelCall)) [[unlikely]]
    ::sim::rtos::detail::tick_freq_entry();
  return ::sim::rtos::detail::kTickFreqHz;
}
}
