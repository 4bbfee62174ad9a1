#include "tests/support/fw_board.h"

#include <array>
#include <utility>

#include "cmsis_os2.h"
#include "main.h"
#include "sim_rtos.h"
#include "stm32f4xx_it.h"

namespace fwtest {

namespace {

sim::BoardOptions firmware_options() {
  sim::BoardOptions o;
  o.default_handler = Default_Handler;
  return o;
}

bool setup_done() {
  return huart3.gState == HAL_UART_STATE_READY;
}

// ---- the test thread of ThreadBoard

std::function<void()> g_body;
bool g_body_pending = false;
bool g_body_done = false;
osThreadId_t g_test_thread = nullptr;
std::uint64_t g_start_tick = 0;

// Polls for a body once per tick, so the harness never has to call into the kernel.
void test_thread(void *) {
  while (true) {
    if (g_body_pending) {
      g_body_pending = false;
      g_body();
      g_body_done = true;
    }
    osDelay(1);
  }
}

// The firmware's own start-up up to the kernel, then one test thread instead of the firmware's.
void test_reset(void) {
  SystemInit();
  HAL_Init();
  SystemClock_Config();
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
  osThreadAttr_t attr = {};
  attr.name = "test";
  attr.stack_size = 4096;
  attr.priority = osPriorityNormal;
  g_test_thread = osThreadNew(test_thread, nullptr, &attr);
  sim::rtos::start_tick_at(g_start_tick);
  osKernelStart();
}

const sim::IsrHandler *test_vectors() {
  static std::array<sim::IsrHandler, VECTOR_TABLE_WORDS> table = [] {
    std::array<sim::IsrHandler, VECTOR_TABLE_WORDS> t{};
    for (std::size_t i = 0; i < t.size(); ++i)
      t[i] = g_pfnVectors[i];
    t[1] = test_reset;
    return t;
  }();
  return table.data();
}

}  // namespace

FirmwareBoard::FirmwareBoard(sim::McuConfig config)
    : board_(firmware_options()), mcu_(board_.emplace_part<sim::Mcu>(std::move(config))) {}

void FirmwareBoard::power_on_once() {
  if (powered_) return;
  powered_ = true;
  board_.power_on(g_pfnVectors);
}

sim::Ending FirmwareBoard::run_to_setup_done(std::uint64_t max_ns) {
  power_on_once();
  return board_.run_until(setup_done, max_ns);
}

sim::Ending FirmwareBoard::run_for(std::uint64_t ns) {
  power_on_once();
  return board_.run_for(ns);
}

ThreadBoard::ThreadBoard(std::uint64_t start_tick)
    : board_(firmware_options()), mcu_(board_.emplace_part<sim::Mcu>()) {
  g_start_tick = start_tick;
}

bool ThreadBoard::run(std::function<void()> body, std::uint64_t max_ns) {
  if (!powered_) {
    powered_ = true;
    board_.power_on(test_vectors());
    // Up to the point where the test thread waits for its first body.
    board_.run_until([] { return sim::rtos::switch_count() > 0; }, 2000 * kMs);
  }
  g_body = std::move(body);
  g_body_pending = true;
  g_body_done = false;
  const sim::Ending e = board_.run_until([] { return g_body_done; }, max_ns);
  return e == sim::Ending::kConditionMet;
}

}  // namespace fwtest
