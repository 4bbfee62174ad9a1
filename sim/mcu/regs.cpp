// The vendor register blocks of this process's one board, and the library globals that live in
// the board's RAM and start from their reset values at every power-on.
#include "platform/hal/include/stm32f4xx_hal.h"

namespace sim::regs {
GPIO_TypeDef gpio[9];
RCC_TypeDef rcc;
PWR_TypeDef pwr;
FLASH_TypeDef flash;
EXTI_TypeDef exti;
SYSCFG_TypeDef syscfg;
DMA_TypeDef dma[2];
DMA_Stream_TypeDef dma_stream[2][8];
SPI_TypeDef spi1;
I2C_TypeDef i2c3;
USART_TypeDef usart3, usart6;
TIM_TypeDef tim1, tim4, tim5, tim10;
}  // namespace sim::regs

extern "C" {
uint32_t SystemCoreClock = 16000000U;
const uint8_t AHBPrescTable[16] = {0, 0, 0, 0, 0, 0, 0, 0, 1, 2, 3, 4, 6, 7, 8, 9};
const uint8_t APBPrescTable[8] = {0, 0, 0, 0, 1, 2, 3, 4};
__IO uint32_t uwTick = 0;
uint32_t uwTickPrio = 16U;  // no valid priority until the tick is set up
HAL_TickFreqTypeDef uwTickFreq = HAL_TICK_FREQ_DEFAULT;
}

namespace sim {
// Library memory back to its reset values (the C runtime's data initialisation on the board).
void reset_library_memory() {
  SystemCoreClock = 16000000U;
  uwTick = 0;
  uwTickPrio = 16U;
  uwTickFreq = HAL_TICK_FREQ_DEFAULT;
}
}  // namespace sim
