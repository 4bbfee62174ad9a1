// System clock globals. SystemInit belongs to the board's start-up code; SystemCoreClock lives in
// the library and follows every clock change made through it.
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

extern uint32_t SystemCoreClock;  // HCLK in Hz, 16000000 after reset
extern const uint8_t AHBPrescTable[16];
extern const uint8_t APBPrescTable[8];

void SystemInit(void);
// Recomputes SystemCoreClock from the RCC registers.
void SystemCoreClockUpdate(void);

#ifdef __cplusplus
}
#endif
