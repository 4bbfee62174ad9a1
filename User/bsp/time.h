// Time base: a microsecond timestamp since the scheduler started, and two delays.
//
// Include it as "bsp/time.h": the folder above is on the include path, never this one, so the
// C library's <time.h> is not shadowed.
#pragma once

#include <stdint.h>

// Microseconds since the scheduler started (the position inside the current millisecond before
// it starts). A true 64-bit count; it restarts only when the kernel's 32-bit tick count wraps.
uint64_t BSP_TIME_Get_us(void);
uint64_t BSP_TIME_Get(void);  // same operation as BSP_TIME_Get_us

// The timestamp's position inside a tick from SysTick's counter v and reload value load:
// (v * 1000) / (load + 1), integer division, equal to the 64-bit form for every input.
uint64_t BSP_TIME_TickFraction(uint32_t v, uint32_t load);
// The same quotient by 32-bit divisions only (the form a 32-bit core such as the board's takes;
// BSP_TIME_TickFraction is this one there).
uint64_t BSP_TIME_TickFraction32(uint32_t v, uint32_t load);

// A microsecond count as the nearest float, the same value as static_cast<float>(us). Below
// 2^32 that is the core's one-instruction conversion; above, the count is cut to its top 32 bits
// with every lower bit folded into the lowest one, so the rounding to 24 bits sees the same
// round and sticky bits, and the power of two goes back on exactly. The runtime library's 64-bit
// conversion it replaces costs some thirty instructions on the core.
inline float BSP_TIME_ToFloat(uint64_t us) {
  const uint32_t high = static_cast<uint32_t>(us >> 32);
  if (high == 0u) return static_cast<float>(static_cast<uint32_t>(us));
  const int shift = 32 - __builtin_clz(high);  // 1 .. 32
  uint32_t top = static_cast<uint32_t>(us >> shift);
  if ((us & ((uint64_t{1} << shift) - 1u)) != 0u) top |= 1u;
  const uint32_t scale_bits = static_cast<uint32_t>(127 + shift) << 23;
  float scale;
  __builtin_memcpy(&scale, &scale_bits, sizeof scale);
  return static_cast<float>(top) * scale;
}

// Waits ms milliseconds (at least one tick while the kernel runs; a busy-wait before it starts).
// 0, or -1 when the kernel is locked, suspended or in error and no wait is allowed.
int8_t BSP_TIME_Delay_ms(uint32_t ms);
int8_t BSP_TIME_Delay(uint32_t ms);  // same operation as BSP_TIME_Delay_ms

// Busy-waits us microseconds on the timestamp; always 0.
int8_t BSP_TIME_Delay_us(uint32_t us);
