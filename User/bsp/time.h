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

// Waits ms milliseconds (at least one tick while the kernel runs; a busy-wait before it starts).
// 0, or -1 when the kernel is locked, suspended or in error and no wait is allowed.
int8_t BSP_TIME_Delay_ms(uint32_t ms);
int8_t BSP_TIME_Delay(uint32_t ms);  // same operation as BSP_TIME_Delay_ms

// Busy-waits us microseconds on the timestamp; always 0.
int8_t BSP_TIME_Delay_us(uint32_t us);
