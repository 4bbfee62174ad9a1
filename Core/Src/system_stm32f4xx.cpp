// Start-up code that runs before the C runtime: the FPU must be usable before any float code runs.
#include "stm32f4xx.h"

extern "C" void SystemInit(void) {
  // Full access to coprocessors CP10 and CP11 (the single-precision FPU).
  SCB->CPACR |= ((3UL << 10 * 2) | (3UL << 11 * 2));
}
