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

  const uint64_t v = (ticks_old == ticks_new) ? tick_value_old : tick_value_new;
  const uint64_t load = SysTick->LOAD;

  // The counter runs down from LOAD to 0, so the fraction of the tick goes 1 .. 1000 us and the
  // result rises across the boundary.
  return ticks_new * 1000u + 1000u - (v * 1000u) / (load + 1u);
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
