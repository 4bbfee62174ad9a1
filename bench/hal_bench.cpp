// Host cost of the peripheral models as firmware sees them. The firmware-side loop runs on the
// simulated board for a stretch of virtual time; each figure is host time per operation:
//   reg_write_ns   one TIM1->CCR1 store (compare preload on a running timer)
//   reg_read_ns    one TIM1->CNT load (counter computed from the cycle clock)
//   gpio_write_ns  one HAL_GPIO_WritePin on a push-pull output (level resolved, edge delivered)
//   gpio_watched_ns  the same with a device watching the pin
//   i2c_pin_write_ns one HAL_GPIO_WritePin on the bit-banged bus's open-drain SDA/SCL (PF0/PF1)
//                    while the barometer's pin-level I2C slave decodes the transactions
//                    (write transactions to its address; the acknowledge reads included)
#include <benchmark/benchmark.h>

#include <array>
#include <chrono>
#include <cstdint>

#include "sim/machine/machine.h"
#include "sim/mcu/board.h"
#include "sim/mcu/mcu.h"
#include "stm32f4xx_hal.h"

namespace {

using Clock = std::chrono::steady_clock;

volatile std::uint64_t g_ops = 0;
void (*g_loop)() = nullptr;

void spin() {
  for (;;) {
  }
}
void systick() {
  HAL_IncTick();
}

void setup() {
  HAL_Init();
  __HAL_RCC_PWR_CLK_ENABLE();
  RCC_OscInitTypeDef o = {};
  o.OscillatorType = RCC_OSCILLATORTYPE_HSE;
  o.HSEState = RCC_HSE_ON;
  o.PLL = {RCC_PLL_ON, RCC_PLLSOURCE_HSE, 6, 168, 2, 4};
  HAL_RCC_OscConfig(&o);
  RCC_ClkInitTypeDef c = {};
  c.ClockType =
      RCC_CLOCKTYPE_HCLK | RCC_CLOCKTYPE_SYSCLK | RCC_CLOCKTYPE_PCLK1 | RCC_CLOCKTYPE_PCLK2;
  c.SYSCLKSource = RCC_SYSCLKSOURCE_PLLCLK;
  c.APB1CLKDivider = RCC_HCLK_DIV4;
  c.APB2CLKDivider = RCC_HCLK_DIV2;
  HAL_RCC_ClockConfig(&c, FLASH_LATENCY_5);
  __HAL_RCC_TIM1_CLK_ENABLE();
  __HAL_RCC_GPIOE_CLK_ENABLE();
  static TIM_HandleTypeDef h;
  h.Instance = TIM1;
  h.Init.Prescaler = 167;
  h.Init.Period = 3999;
  HAL_TIM_PWM_Init(&h);
  TIM_OC_InitTypeDef oc = {};
  oc.OCMode = TIM_OCMODE_PWM1;
  HAL_TIM_PWM_ConfigChannel(&h, &oc, TIM_CHANNEL_1);
  HAL_TIM_PWM_Start(&h, TIM_CHANNEL_1);
  GPIO_InitTypeDef g = {};
  g.Pin = GPIO_PIN_2;
  g.Mode = GPIO_MODE_OUTPUT_PP;
  HAL_GPIO_Init(GPIOE, &g);
}

void reset() {
  setup();
  g_loop();
}

std::array<sim::IsrHandler, sim::exc::kVectorCount> vectors() {
  std::array<sim::IsrHandler, sim::exc::kVectorCount> v{};
  v.fill(&spin);
  v[0] = nullptr;
  v[sim::exc::kReset] = &reset;
  v[sim::exc::kSysTick] = &systick;
  return v;
}

void run(benchmark::State &state, void (*loop)(), const char *counter, bool watched = false) {
  static const auto v = vectors();
  sim::machine::MachineConfig config;
  config.vectors = v.data();
  sim::machine::Machine board(config);
  std::uint64_t edges = 0;
  if (watched) board.mcu().gpio().watch(sim::PE(2), [&edges](sim::Pin, bool) { ++edges; });
  g_loop = loop;
  board.run_for(20'000'000);  // powers on, and past the clock set-up
  std::uint64_t ops = 0;
  double ns = 0;
  for (auto _ : state) {
    std::uint64_t o0 = g_ops;
    auto t0 = Clock::now();
    board.run_for(10'000'000);  // 10 ms virtual
    ns += std::chrono::duration<double, std::nano>(Clock::now() - t0).count();
    ops += g_ops - o0;
  }
  state.counters[counter] = ns / static_cast<double>(ops);
  state.counters["ops"] = static_cast<double>(ops);
  benchmark::DoNotOptimize(edges);
}

void BM_RegisterWrite(benchmark::State &state) {
  run(
      state,
      [] {
        for (std::uint32_t i = 0;; ++i) {
          TIM1->CCR1 = i & 0xFFFu;
          g_ops = g_ops + 1;
        }
      },
      "reg_write_ns");
}
BENCHMARK(BM_RegisterWrite)->Unit(benchmark::kMillisecond);

void BM_RegisterRead(benchmark::State &state) {
  run(
      state,
      [] {
        std::uint32_t sum = 0;
        for (;;) {
          sum += TIM1->CNT;
          g_ops = g_ops + 1;
          benchmark::DoNotOptimize(sum);
        }
      },
      "reg_read_ns");
}
BENCHMARK(BM_RegisterRead)->Unit(benchmark::kMillisecond);

void gpio_loop() {
  for (;;) {
    HAL_GPIO_WritePin(GPIOE, GPIO_PIN_2, GPIO_PIN_SET);
    HAL_GPIO_WritePin(GPIOE, GPIO_PIN_2, GPIO_PIN_RESET);
    g_ops = g_ops + 2;
  }
}

void BM_GpioWrite(benchmark::State &state) {
  run(state, gpio_loop, "gpio_write_ns");
}
BENCHMARK(BM_GpioWrite)->Unit(benchmark::kMillisecond);

void BM_GpioWriteWatched(benchmark::State &state) {
  run(state, gpio_loop, "gpio_watched_ns", true);
}
BENCHMARK(BM_GpioWriteWatched)->Unit(benchmark::kMillisecond);

// One write transaction to the barometer (its address, then a register pointer) on open-drain
// pins: the slave watches both lines edge by edge and acknowledges each byte on SDA.
void i2c_pin_loop() {
  __HAL_RCC_GPIOF_CLK_ENABLE();
  GPIO_InitTypeDef g = {};
  g.Pin = GPIO_PIN_0 | GPIO_PIN_1;
  g.Mode = GPIO_MODE_OUTPUT_OD;
  HAL_GPIO_Init(GPIOF, &g);
  HAL_GPIO_WritePin(GPIOF, GPIO_PIN_0 | GPIO_PIN_1, GPIO_PIN_SET);
  auto sda = [](bool high) {
    HAL_GPIO_WritePin(GPIOF, GPIO_PIN_0, high ? GPIO_PIN_SET : GPIO_PIN_RESET);
  };
  auto scl = [](bool high) {
    HAL_GPIO_WritePin(GPIOF, GPIO_PIN_1, high ? GPIO_PIN_SET : GPIO_PIN_RESET);
  };
  std::uint32_t acks = 0;
  for (;;) {
    sda(false);  // START
    scl(false);
    for (std::uint8_t byte : {std::uint8_t{0x77u << 1}, std::uint8_t{0x0D}}) {
      for (int i = 7; i >= 0; --i) {
        sda(((byte >> i) & 1u) != 0u);
        scl(true);
        scl(false);
      }
      sda(true);  // let the slave acknowledge
      scl(true);
      acks += HAL_GPIO_ReadPin(GPIOF, GPIO_PIN_0) == GPIO_PIN_RESET ? 1u : 0u;
      scl(false);
    }
    sda(false);  // STOP
    scl(true);
    sda(true);
    g_ops = g_ops + 2 + 2 * (8 * 3 + 3) + 3;
    benchmark::DoNotOptimize(acks);
  }
}

void BM_I2cPinWrite(benchmark::State &state) {
  run(state, i2c_pin_loop, "i2c_pin_write_ns");
}
BENCHMARK(BM_I2cPinWrite)->Unit(benchmark::kMillisecond);

}  // namespace
