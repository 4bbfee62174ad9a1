// Reset entry and the vector table.
//
// The table is 98 words: the initial main stack pointer, the 15 system exceptions and the 82
// peripheral interrupts. Peripheral interrupts the board does not use all go to Default_Handler,
// so an unexpected one stops the board where a debugger can see it instead of running on.
#include <stdint.h>

#include "FreeRTOS.h"
#include "stm32f4xx.h"
#include "stm32f4xx_it.h"
#include "task.h"

// On the host the entry point of the firmware cannot be called `main` (C++ forbids calling it),
// so this file and main.cpp are both built with main renamed; see Core/CMakeLists.txt.
int main(void);

namespace {

// The main stack (start-up code, main, and every interrupt handler once the kernel runs) sits
// after all other RAM data with the C-runtime heap directly below it; the firmware allocates
// nothing from that heap.
constexpr uint32_t kMainStackBytes = 0x400;
constexpr uint32_t kCHeapBytes = 0x200;
alignas(8) uint8_t c_heap_and_main_stack[kCHeapBytes + kMainStackBytes];

using Vector = void (*)(void);

Vector initial_stack_pointer() {
  return reinterpret_cast<Vector>(
      reinterpret_cast<uintptr_t>(c_heap_and_main_stack + sizeof c_heap_and_main_stack));
}

}  // namespace

extern "C" void Reset_Handler(void) {
  SystemInit();
  // The data copy and zero fill of the C runtime have been done by the loader when this runs as
  // a host program; on the board the runtime start does them here before calling main.
  main();
}

extern "C" void Default_Handler(void) {
  while (1) {
    __NOP();
  }
}

#define D Default_Handler
extern "C" void (*const g_pfnVectors[])(void) = {
    initial_stack_pointer(),
    Reset_Handler,
    NMI_Handler,
    HardFault_Handler,
    MemManage_Handler,
    BusFault_Handler,
    UsageFault_Handler,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    SVC_Handler,
    DebugMon_Handler,
    nullptr,
    PendSV_Handler,
    SysTick_Handler,
    // 0 WWDG, PVD, TAMP_STAMP, RTC_WKUP, FLASH, RCC, EXTI0, EXTI1, EXTI2
    D,
    D,
    D,
    D,
    D,
    D,
    D,
    D,
    D,
    EXTI3_IRQHandler,         // 9
    EXTI4_IRQHandler,         // 10
    D,                        // 11 DMA1 stream 0
    DMA1_Stream1_IRQHandler,  // 12
    DMA1_Stream2_IRQHandler,  // 13
    // 14..22: DMA1 streams 3..6, ADC, CAN1 TX, RX0, RX1, SCE
    D,
    D,
    D,
    D,
    D,
    D,
    D,
    D,
    D,
    EXTI9_5_IRQHandler,  // 23
    // 24..56: TIM1/TIM9..TIM14, DMA1 stream 7, FSMC, SDIO, TIM5, SPI3, UART4/5, TIM6/7,
    // DMA2 stream 0 — none used
    D,
    D,
    D,
    D,
    D,
    D,
    D,
    D,
    D,
    D,
    D,
    D,
    D,
    D,
    D,
    D,
    D,
    D,
    D,
    D,
    D,
    D,
    D,
    D,
    D,
    D,
    D,
    D,
    D,
    D,
    D,
    D,
    D,
    DMA2_Stream1_IRQHandler,  // 57
    DMA2_Stream2_IRQHandler,  // 58
    DMA2_Stream3_IRQHandler,  // 59
    // 60..68: DMA2 stream 4, ETH, ETH wake-up, CAN2 TX, RX0, RX1, SCE, OTG FS, DMA2 stream 5
    D,
    D,
    D,
    D,
    D,
    D,
    D,
    D,
    D,
    DMA2_Stream6_IRQHandler,  // 69
    D,                        // 70 DMA2 stream 7
    USART6_IRQHandler,        // 71
    // 72..81: I2C3 EV/ER, OTG HS (4), DCMI, (reserved), HASH/RNG, FPU
    D,
    D,
    D,
    D,
    D,
    D,
    D,
    D,
    D,
    D,
};
#undef D

static_assert(sizeof g_pfnVectors / sizeof g_pfnVectors[0] == VECTOR_TABLE_WORDS);
