// The start-up sequence: library and tick, clock tree, every peripheral, then the kernel.
//
// Every peripheral is configured before the kernel starts, so no thread ever sees a half-set-up
// board; a failed step stops the board in Error_Handler rather than running on partly configured.
#include "main.h"

#include "cmsis_os2.h"

int main(void) {
  HAL_Init();
  SystemClock_Config();

  // GPIO first: the chip selects are high before SPI1 exists. DMA second: its controller clocks
  // must run before the peripherals that set up streams in their call-backs.
  MX_GPIO_Init();
  MX_DMA_Init();
  MX_I2C3_Init();
  MX_TIM1_Init();
  MX_TIM4_Init();
  MX_TIM5_Init();
  MX_TIM10_Init();
  MX_SPI1_Init();
  MX_USART6_UART_Init();
  MX_USART3_UART_Init();

  osKernelInitialize();
  MX_FREERTOS_Init();
  osKernelStart();

  // The kernel never hands control back; should it, stay here.
  while (1) {
    __NOP();
  }
}

// Library-level set-up, called back by HAL_Init. It lives here, with main, rather than in a file of
// its own: the library carries an empty weak default, and in a static firmware library a file that
// only defines call-backs would never be pulled into the image.
extern "C" void HAL_MspInit(void) {
  __HAL_RCC_SYSCFG_CLK_ENABLE();
  __HAL_RCC_PWR_CLK_ENABLE();
  // The kernel's context switch runs at the lowest priority, below every peripheral interrupt.
  HAL_NVIC_SetPriority(PendSV_IRQn, 15, 0);
}

// 12 MHz crystal -> PLL (M 6, N 168, P 2, Q 4) -> 168 MHz core; APB1 /4 (42 MHz, timers 84 MHz),
// APB2 /2 (84 MHz, timers 168 MHz). 168 MHz needs voltage scale 1 and 5 flash wait states.
extern "C" void SystemClock_Config(void) {
  RCC_OscInitTypeDef RCC_OscInitStruct = {};
  RCC_ClkInitTypeDef RCC_ClkInitStruct = {};

  __HAL_RCC_PWR_CLK_ENABLE();
  __HAL_PWR_VOLTAGESCALING_CONFIG(PWR_REGULATOR_VOLTAGE_SCALE1);

  RCC_OscInitStruct.OscillatorType = RCC_OSCILLATORTYPE_HSE;
  RCC_OscInitStruct.HSEState = RCC_HSE_ON;
  RCC_OscInitStruct.PLL.PLLState = RCC_PLL_ON;
  RCC_OscInitStruct.PLL.PLLSource = RCC_PLLSOURCE_HSE;
  RCC_OscInitStruct.PLL.PLLM = 6;
  RCC_OscInitStruct.PLL.PLLN = 168;
  RCC_OscInitStruct.PLL.PLLP = RCC_PLLP_DIV2;
  RCC_OscInitStruct.PLL.PLLQ = 4;
  if (HAL_RCC_OscConfig(&RCC_OscInitStruct) != HAL_OK) {
    Error_Handler();
  }

  RCC_ClkInitStruct.ClockType =
      RCC_CLOCKTYPE_HCLK | RCC_CLOCKTYPE_SYSCLK | RCC_CLOCKTYPE_PCLK1 | RCC_CLOCKTYPE_PCLK2;
  RCC_ClkInitStruct.SYSCLKSource = RCC_SYSCLKSOURCE_PLLCLK;
  RCC_ClkInitStruct.AHBCLKDivider = RCC_SYSCLK_DIV1;
  RCC_ClkInitStruct.APB1CLKDivider = RCC_HCLK_DIV4;
  RCC_ClkInitStruct.APB2CLKDivider = RCC_HCLK_DIV2;
  if (HAL_RCC_ClockConfig(&RCC_ClkInitStruct, FLASH_LATENCY_5) != HAL_OK) {
    Error_Handler();
  }
}

// No message, no retry, no reset: with interrupts masked nothing else can run, and the outputs
// keep whatever state they had.
extern "C" void Error_Handler(void) {
  __disable_irq();
  while (1) {
    __NOP();
  }
}
