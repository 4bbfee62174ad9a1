// A bare board for the peripheral and library tests: the simulated MCU, a vector table that routes
// the board's interrupts into the library the way the firmware does, the board's handles, the
// library call-backs recorded as events, and set-up helpers with the board's settings.
// Include from exactly one source file per test program (it defines the handles and call-backs).
#pragma once

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "sim/machine/machine.h"
#include "sim/mcu/board.h"
#include "sim/mcu/mcu.h"
#include "stm32f4xx_hal.h"

namespace fx {

inline constexpr std::uint64_t kUs = 1'000;
inline constexpr std::uint64_t kMs = 1'000'000;

// Library call-backs as they arrive: name and virtual time.
struct Event {
  std::string name;
  std::uint64_t ns;
  std::uint16_t pin = 0;
};
inline std::vector<Event> &events() {
  static std::vector<Event> e;
  return e;
}
inline void log(const char *name, std::uint16_t pin = 0) {
  events().push_back({name, sim::core().now_ns(), pin});
}
inline int count(const std::string &name) {
  int n = 0;
  for (const auto &e : events())
    n += e.name == name;
  return n;
}
inline const Event *first(const std::string &name) {
  for (const auto &e : events())
    if (e.name == name) return &e;
  return nullptr;
}

inline std::function<void()> &test_main() {
  static std::function<void()> f;
  return f;
}

}  // namespace fx

// ---- the board's handles
SPI_HandleTypeDef hspi1;
I2C_HandleTypeDef hi2c3;
UART_HandleTypeDef huart3, huart6;
TIM_HandleTypeDef htim1, htim4, htim5, htim10;
DMA_HandleTypeDef hdma_spi1_rx, hdma_spi1_tx, hdma_i2c3_rx, hdma_i2c3_tx, hdma_usart3_rx,
    hdma_usart6_rx, hdma_usart6_tx;
bool g_msp_init_called = false;

extern "C" {
void HAL_MspInit(void) {
  g_msp_init_called = true;
  __HAL_RCC_SYSCFG_CLK_ENABLE();
  __HAL_RCC_PWR_CLK_ENABLE();
}
void HAL_GPIO_EXTI_Callback(uint16_t pin) {
  fx::log("exti", pin);
}
void HAL_SPI_TxCpltCallback(SPI_HandleTypeDef *) {
  fx::log("spi_tx");
}
void HAL_SPI_RxCpltCallback(SPI_HandleTypeDef *) {
  fx::log("spi_rx");
}
void HAL_SPI_TxRxCpltCallback(SPI_HandleTypeDef *) {
  fx::log("spi_txrx");
}
void HAL_SPI_ErrorCallback(SPI_HandleTypeDef *) {
  fx::log("spi_error");
}
void HAL_UART_RxCpltCallback(UART_HandleTypeDef *h) {
  fx::log(h == &huart3 ? "uart3_rx" : "uart6_rx");
}
void HAL_UART_TxCpltCallback(UART_HandleTypeDef *h) {
  fx::log(h == &huart3 ? "uart3_tx" : "uart6_tx");
}
void HAL_UART_ErrorCallback(UART_HandleTypeDef *h) {
  fx::log(h == &huart3 ? "uart3_error" : "uart6_error");
}
void HAL_I2C_MemRxCpltCallback(I2C_HandleTypeDef *) {
  fx::log("i2c_mem_rx");
}
void HAL_I2C_MemTxCpltCallback(I2C_HandleTypeDef *) {
  fx::log("i2c_mem_tx");
}
void HAL_I2C_MasterTxCpltCallback(I2C_HandleTypeDef *) {
  fx::log("i2c_master_tx");
}
void HAL_I2C_MasterRxCpltCallback(I2C_HandleTypeDef *) {
  fx::log("i2c_master_rx");
}
void HAL_I2C_ErrorCallback(I2C_HandleTypeDef *) {
  fx::log("i2c_error");
}
}

namespace fx {

inline void reset_handler() {
  if (test_main()) test_main()();
  for (;;)
    __WFI();
}
inline void spin() {
  for (;;) {
  }
}
inline void systick() {
  HAL_IncTick();
}
inline void exti3() {
  HAL_GPIO_EXTI_IRQHandler(GPIO_PIN_3);
}
inline void exti4() {
  HAL_GPIO_EXTI_IRQHandler(GPIO_PIN_4);
}
inline void exti9_5() {
  HAL_GPIO_EXTI_IRQHandler(GPIO_PIN_5);
}
inline void dma1_s1() {
  HAL_DMA_IRQHandler(&hdma_usart3_rx);
}
inline void dma1_s2() {
  HAL_DMA_IRQHandler(&hdma_i2c3_rx);
}
inline void dma1_s4() {
  HAL_DMA_IRQHandler(&hdma_i2c3_tx);
}
inline void dma2_s1() {
  HAL_DMA_IRQHandler(&hdma_usart6_rx);
}
inline void dma2_s2() {
  HAL_DMA_IRQHandler(&hdma_spi1_rx);
}
inline void dma2_s3() {
  HAL_DMA_IRQHandler(&hdma_spi1_tx);
}
inline void dma2_s6() {
  HAL_DMA_IRQHandler(&hdma_usart6_tx);
}
inline void usart6() {
  HAL_UART_IRQHandler(&huart6);
}

inline std::array<sim::IsrHandler, sim::exc::kVectorCount> vectors() {
  std::array<sim::IsrHandler, sim::exc::kVectorCount> v{};
  v.fill(&spin);
  v[0] = nullptr;
  v[sim::exc::kReset] = &reset_handler;
  auto irq = [&v](int n, sim::IsrHandler h) {
    v[static_cast<std::size_t>(sim::exc::kFirstIrq + n)] = h;
  };
  v[sim::exc::kSysTick] = &systick;
  irq(EXTI3_IRQn, &exti3);
  irq(EXTI4_IRQn, &exti4);
  irq(EXTI9_5_IRQn, &exti9_5);
  irq(DMA1_Stream1_IRQn, &dma1_s1);
  irq(DMA1_Stream2_IRQn, &dma1_s2);
  irq(DMA1_Stream4_IRQn, &dma1_s4);
  irq(DMA2_Stream1_IRQn, &dma2_s1);
  irq(DMA2_Stream2_IRQn, &dma2_s2);
  irq(DMA2_Stream3_IRQn, &dma2_s3);
  irq(DMA2_Stream6_IRQn, &dma2_s6);
  irq(USART6_IRQn, &usart6);
  return v;
}

// A powered-on board whose reset handler runs `main`; handles and events start fresh.
class McuBoard {
 public:
  // `chips`: chips of the test's own, fitted through the machine's chip entries.
  explicit McuBoard(std::function<void()> main, sim::McuConfig config = {},
                    std::vector<sim::machine::ChipEntry> chips = {})
      : vectors_(vectors()),
        machine_(machine_config(vectors_, std::move(config), std::move(chips))) {
    events().clear();
    g_msp_init_called = false;
    for (auto *h : {&hspi1})
      *h = SPI_HandleTypeDef{};
    hi2c3 = I2C_HandleTypeDef{};
    huart3 = huart6 = UART_HandleTypeDef{};
    htim1 = htim4 = htim5 = htim10 = TIM_HandleTypeDef{};
    for (auto *d : {&hdma_spi1_rx, &hdma_spi1_tx, &hdma_i2c3_rx, &hdma_i2c3_tx, &hdma_usart3_rx,
                    &hdma_usart6_rx, &hdma_usart6_tx})
      *d = DMA_HandleTypeDef{};
    test_main() = std::move(main);
    machine_.power_on();
  }
  ~McuBoard() { test_main() = nullptr; }
  sim::Board &board() { return machine_.board(); }
  sim::Mcu &mcu() { return machine_.mcu(); }
  sim::machine::Machine &machine() { return machine_; }
  sim::Ending run_ms(std::uint64_t ms) { return board().run_for(ms * kMs); }
  sim::Ending run_us(std::uint64_t us) { return board().run_for(us * kUs); }
  std::uint64_t now_ns() { return board().core().now_ns(); }

 private:
  static sim::machine::MachineConfig machine_config(
      const std::array<sim::IsrHandler, sim::exc::kVectorCount> &v, sim::McuConfig mcu,
      std::vector<sim::machine::ChipEntry> chips) {
    sim::machine::MachineConfig c;
    c.extra_chips = std::move(chips);
    c.mcu = std::move(mcu);
    c.board.default_handler = &spin;
    c.vectors = v.data();
    // These tests drive the MCU's pins themselves; no chip may answer on them or pull them.
    c.magnetometer.present = false;
    c.receiver.present = false;  // the bare MCU: tests put their own bytes on the receive pins
    c.imu.present = false;       // the tests bring their own chips to SPI1
    return c;
  }
  std::array<sim::IsrHandler, sim::exc::kVectorCount> vectors_;
  sim::machine::Machine machine_;
};

// ---- the board's settings

inline HAL_StatusTypeDef clock_168mhz() {
  __HAL_RCC_PWR_CLK_ENABLE();
  __HAL_PWR_VOLTAGESCALING_CONFIG(PWR_REGULATOR_VOLTAGE_SCALE1);
  RCC_OscInitTypeDef o = {};
  o.OscillatorType = RCC_OSCILLATORTYPE_HSE;
  o.HSEState = RCC_HSE_ON;
  o.PLL.PLLState = RCC_PLL_ON;
  o.PLL.PLLSource = RCC_PLLSOURCE_HSE;
  o.PLL.PLLM = 6;
  o.PLL.PLLN = 168;
  o.PLL.PLLP = RCC_PLLP_DIV2;
  o.PLL.PLLQ = 4;
  if (HAL_StatusTypeDef s = HAL_RCC_OscConfig(&o); s != HAL_OK) return s;
  RCC_ClkInitTypeDef c = {};
  c.ClockType =
      RCC_CLOCKTYPE_HCLK | RCC_CLOCKTYPE_SYSCLK | RCC_CLOCKTYPE_PCLK1 | RCC_CLOCKTYPE_PCLK2;
  c.SYSCLKSource = RCC_SYSCLKSOURCE_PLLCLK;
  c.AHBCLKDivider = RCC_SYSCLK_DIV1;
  c.APB1CLKDivider = RCC_HCLK_DIV4;
  c.APB2CLKDivider = RCC_HCLK_DIV2;
  return HAL_RCC_ClockConfig(&c, FLASH_LATENCY_5);
}

inline void boot() {
  HAL_Init();
  EXPECT_EQ(clock_168mhz(), HAL_OK);
}

inline void pins(GPIO_TypeDef *port, uint32_t mask, uint32_t mode, uint32_t pull, uint32_t af = 0) {
  GPIO_InitTypeDef g = {};
  g.Pin = mask;
  g.Mode = mode;
  g.Pull = pull;
  g.Speed = GPIO_SPEED_FREQ_VERY_HIGH;
  g.Alternate = af;
  HAL_GPIO_Init(port, &g);
}

// TIM1 as the board sets it up for the motors: 1 MHz count, 4000 steps (4 ms), PWM mode 1 on all
// four channels with `pulse` steps high. Its pins are the caller's to route.
inline void tim1_pwm(uint32_t pulse) {
  __HAL_RCC_TIM1_CLK_ENABLE();
  htim1.Instance = TIM1;
  htim1.Init.Prescaler = 167;
  htim1.Init.CounterMode = TIM_COUNTERMODE_UP;
  htim1.Init.Period = 3999;
  htim1.Init.ClockDivision = TIM_CLOCKDIVISION_DIV1;
  ASSERT_EQ(HAL_TIM_PWM_Init(&htim1), HAL_OK);
  TIM_MasterConfigTypeDef m = {};
  ASSERT_EQ(HAL_TIMEx_MasterConfigSynchronization(&htim1, &m), HAL_OK);
  TIM_OC_InitTypeDef oc = {};
  oc.OCMode = TIM_OCMODE_PWM1;
  oc.Pulse = pulse;
  for (uint32_t ch : {TIM_CHANNEL_1, TIM_CHANNEL_2, TIM_CHANNEL_3, TIM_CHANNEL_4})
    ASSERT_EQ(HAL_TIM_PWM_ConfigChannel(&htim1, &oc, ch), HAL_OK);
  TIM_BreakDeadTimeConfigTypeDef bd = {};
  ASSERT_EQ(HAL_TIMEx_ConfigBreakDeadTime(&htim1, &bd), HAL_OK);
}

// SPI1's pins as the board wires them: the chip select on PA4 driven and idle high, SCK (PB3),
// MISO (PB4, with `miso_pull`) and MOSI (PA7) on the peripheral.
inline void spi1_pins(uint32_t miso_pull = GPIO_PULLUP) {
  __HAL_RCC_SPI1_CLK_ENABLE();
  __HAL_RCC_GPIOA_CLK_ENABLE();
  __HAL_RCC_GPIOB_CLK_ENABLE();
  HAL_GPIO_WritePin(GPIOA, GPIO_PIN_4, GPIO_PIN_SET);
  pins(GPIOA, GPIO_PIN_4, GPIO_MODE_OUTPUT_PP, GPIO_PULLUP);
  pins(GPIOB, GPIO_PIN_3, GPIO_MODE_AF_PP, GPIO_PULLUP, GPIO_AF5_SPI1);
  pins(GPIOB, GPIO_PIN_4, GPIO_MODE_AF_PP, miso_pull, GPIO_AF5_SPI1);
  pins(GPIOA, GPIO_PIN_7, GPIO_MODE_AF_PP, GPIO_PULLUP, GPIO_AF5_SPI1);
}

// SPI1 as a full-duplex master at APB2 / 16, software chip select, in the mode given (the
// board's chips take mode 3).
inline void spi1_master(uint32_t cpol = SPI_POLARITY_HIGH, uint32_t cpha = SPI_PHASE_2EDGE) {
  hspi1.Instance = SPI1;
  hspi1.Init.Mode = SPI_MODE_MASTER;
  hspi1.Init.Direction = SPI_DIRECTION_2LINES;
  hspi1.Init.DataSize = SPI_DATASIZE_8BIT;
  hspi1.Init.CLKPolarity = cpol;
  hspi1.Init.CLKPhase = cpha;
  hspi1.Init.NSS = SPI_NSS_SOFT;
  hspi1.Init.BaudRatePrescaler = SPI_BAUDRATEPRESCALER_16;
  hspi1.Init.FirstBit = SPI_FIRSTBIT_MSB;
  hspi1.Init.CRCPolynomial = 10;
  ASSERT_EQ(HAL_SPI_Init(&hspi1), HAL_OK);
}

inline void dma_stream(DMA_HandleTypeDef &h, DMA_Stream_TypeDef *s, uint32_t channel,
                       uint32_t dir) {
  h.Instance = s;
  h.Init.Channel = channel;
  h.Init.Direction = dir;
  h.Init.PeriphInc = DMA_PINC_DISABLE;
  h.Init.MemInc = DMA_MINC_ENABLE;
  h.Init.PeriphDataAlignment = DMA_PDATAALIGN_BYTE;
  h.Init.MemDataAlignment = DMA_MDATAALIGN_BYTE;
  h.Init.Mode = DMA_NORMAL;
  h.Init.Priority = DMA_PRIORITY_LOW;
  h.Init.FIFOMode = DMA_FIFOMODE_DISABLE;
  EXPECT_EQ(HAL_DMA_Init(&h), HAL_OK);
}

inline void enable_irq(IRQn_Type n) {
  HAL_NVIC_SetPriority(n, 5, 0);
  HAL_NVIC_EnableIRQ(n);
}

}  // namespace fx
