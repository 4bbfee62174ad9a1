#include "bsp/time.h"

#include "FreeRTOS.h"
#include "cmsis_os2.h"
#include "stm32f4xx_hal.h"
#include "task.h"

uint64_t BSP_TIME_Get_us(void) {
  const uint32_t tick_freq = osKernelGetTickFreq();
  const uint64_t tick_period_ms = 1000u / tick_freq;

  // Count, counter, count, counter: if no tick boundary fell between the two count reads, the
  // first counter value belongs to that count; otherwise the second one, read after the new
  // count, does. No critical section needed.
  const uint64_t ticks_old = static_cast<uint64_t>(xTaskGetTickCount()) * tick_period_ms;
  const uint32_t tick_value_old = SysTick->VAL;
  const uint64_t ticks_new = static_cast<uint64_t>(xTaskGetTickCount()) * tick_period_ms;
  const uint32_t tick_value_new = SysTick->VAL;

  const uint32_t v = (ticks_old == ticks_new) ? tick_value_old : tick_value_new;
  const uint32_t load = SysTick->LOAD;

  // The counter runs down from LOAD to 0, so the fraction of the tick goes 1 .. 1000 us and the
  // result rises across the boundary.
  return ticks_new * 1000u + 1000u - BSP_TIME_TickFraction(v, load);
}

uint64_t BSP_TIME_TickFraction(uint32_t v, uint32_t load) {
#if UINTPTR_MAX > UINT32_MAX
  // A 64-bit processor divides 64 by 64 bits in one instruction, as fast as it divides 32 bits,
  // so the plain form is one division where the 32-bit form needs two in a row (every clock read
  // of a busy-wait pays for them).
  return (static_cast<uint64_t>(v) * 1000u) / (static_cast<uint64_t>(load) + 1u);
#else
  return BSP_TIME_TickFraction32(v, load);
#endif
}

uint64_t BSP_TIME_TickFraction32(uint32_t v, uint32_t load) {
  // SysTick's counter and reload are 24 bits wide, so v * 125 stays below 2^31 and the division
  // fits the core's 32-bit divide instead of the runtime library's 64-bit one. With
  // q, rem = divmod(v * 125, load + 1): v * 1000 = 8 * q * (load + 1) + 8 * rem, and 8 * rem is
  // below 8 * (load + 1), so (v * 1000) / (load + 1) = 8 * q + (8 * rem) / (load + 1) exactly.
  constexpr uint32_t kCounterMask = 0x00FFFFFFu;
  if (((v | load) & ~kCounterMask) == 0u) {
    const uint32_t d = load + 1u;
    const uint32_t scaled = v * 125u;
    const uint32_t q = scaled / d;
    const uint32_t rem = scaled - q * d;
    // 8 * q itself can pass 2^32 when v is far above a small reload value.
    return 8u * static_cast<uint64_t>(q) + (8u * rem) / d;
  }
  // Wider values never come from the counter; they take the plain form.
  return (static_cast<uint64_t>(v) * 1000u) / (static_cast<uint64_t>(load) + 1u);
}

uint64_t BSP_TIME_Get(void) {
  return BSP_TIME_Get_us();
}

int8_t BSP_TIME_Delay_ms(uint32_t ms) {
  const uint32_t tick_period = 1000u / osKernelGetTickFreq();
  uint32_t ticks = ms / tick_period;
  if (ms < tick_period) ticks = 1u;

  switch (osKernelGetState()) {
    case osKernelRunning:
      osDelay(ticks);
      return 0;
    case osKernelInactive:
    case osKernelReady:
      // No scheduler yet: spin on the library's own millisecond tick.
      HAL_Delay(ms);
      return 0;
    case osKernelLocked:
    case osKernelSuspended:
    case osKernelError:
    case osKernelReserved:
      return -1;
    default:
      return 0;
  }
}

int8_t BSP_TIME_Delay(uint32_t ms) {
  return BSP_TIME_Delay_ms(ms);
}

int8_t BSP_TIME_Delay_us(uint32_t us) {
  const uint64_t start = BSP_TIME_Get_us();
  while (BSP_TIME_Get_us() - start < us) {
  }
  return 0;
}
