// Reset to a configured board: pin levels, clock tree, and the stop when the crystal is missing.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "main.h"
#include "stm32f4xx_it.h"
#include "tests/support/fw_board.h"

namespace {

using fwtest::FirmwareBoard;
using fwtest::kMs;

struct PwmOutput {
  const char *name;
  sim::Tim &(sim::Mcu::*tim)();
  int channel;
};

const PwmOutput kPwmOutputs[] = {
    {"TIM4 CH3 buzzer", &sim::Mcu::tim4, 3},  {"TIM1 CH1 motor 1", &sim::Mcu::tim1, 1},
    {"TIM1 CH2 motor 2", &sim::Mcu::tim1, 2}, {"TIM1 CH3 motor 3", &sim::Mcu::tim1, 3},
    {"TIM1 CH4 motor 4", &sim::Mcu::tim1, 4}, {"TIM10 CH1 heater", &sim::Mcu::tim10, 1},
    {"TIM5 CH1 blue", &sim::Mcu::tim5, 1},    {"TIM5 CH2 green", &sim::Mcu::tim5, 2},
    {"TIM5 CH3 red", &sim::Mcu::tim5, 3},
};

TEST(BringUp, AfterSetUpTheSensorLinesRestAndNoPwmOutputRuns) {
  FirmwareBoard b;
  ASSERT_EQ(b.run_to_setup_done(), sim::Ending::kConditionMet);
  sim::Mcu &mcu = b.mcu();

  EXPECT_TRUE(mcu.level(sim::PA(4))) << "accelerometer chip select";
  EXPECT_TRUE(mcu.level(sim::PB(0))) << "gyroscope chip select";
  EXPECT_FALSE(mcu.level(sim::PG(6))) << "magnetometer held in reset";
  EXPECT_FALSE(mcu.level(sim::PF(0))) << "bit-banged data line";
  EXPECT_FALSE(mcu.level(sim::PF(1))) << "bit-banged clock line";
  EXPECT_TRUE(mcu.gpio().open_drain(sim::PF(0)));
  EXPECT_TRUE(mcu.gpio().open_drain(sim::PF(1)));

  for (const PwmOutput &out : kPwmOutputs) {
    sim::Tim &tim = (mcu.*out.tim)();
    const sim::TimChannelView view = tim.channel(out.channel);
    EXPECT_FALSE(view.output_enabled) << out.name;
    EXPECT_FALSE(tim.counting()) << out.name;
    EXPECT_EQ(view.compare, 0u) << out.name;
  }
  // Configured, but idle: the motor timer has its 250 Hz period ready.
  EXPECT_EQ(htim1.Instance->ARR, 3999u);
  EXPECT_EQ(htim1.Instance->PSC, 167u);
  // A clean set-up: nothing the models lack, nothing the real parts would refuse.
  EXPECT_EQ(mcu.diag().count(sim::DiagKind::kMisuse), 0u);
  EXPECT_EQ(mcu.diag().count(sim::DiagKind::kNotModelled), 0u);
}

TEST(BringUp, ClockTreeRunsAt168MHzWithApbBusesAt42And84MHz) {
  FirmwareBoard b;
  ASSERT_EQ(b.run_to_setup_done(), sim::Ending::kConditionMet);
  const sim::ClockTree &clocks = b.mcu().rcc().clocks();

  EXPECT_EQ(SystemCoreClock, 168'000'000u);
  EXPECT_EQ(clocks.hclk, 168'000'000u);
  EXPECT_EQ(HAL_RCC_GetPCLK1Freq(), 42'000'000u);
  EXPECT_EQ(HAL_RCC_GetPCLK2Freq(), 84'000'000u);
  EXPECT_EQ(clocks.tim_apb1(), 84'000'000u);
  EXPECT_EQ(clocks.tim_apb2(), 168'000'000u);
  EXPECT_EQ(b.mcu().rcc().flash_latency(), 5u);
  EXPECT_TRUE(b.mcu().rcc().voltage_scale1());
  // The library's own set-up: its clocks, and the context switch below every interrupt.
  EXPECT_TRUE(b.mcu().rcc().enabled(sim::gate::kSyscfg));
  EXPECT_TRUE(b.mcu().rcc().enabled(sim::gate::kPwr));
  EXPECT_EQ(b.board().core().priority(sim::exc::kPendSv), 0xF0u);
  EXPECT_EQ(b.board().core().priority(sim::exc::kSysTick), 0xF0u);
  EXPECT_EQ(b.board().core().priority(sim::exc::kFirstIrq + EXTI4_IRQn), 0x50u);
  EXPECT_EQ(b.board().core().priority(sim::exc::kFirstIrq + DMA2_Stream2_IRQn), 0x50u);
  EXPECT_EQ(b.board().core().priority(sim::exc::kFirstIrq + USART6_IRQn), 0x50u);
  // The 1 kHz tick follows the new clock.
  EXPECT_EQ(SysTick->LOAD, 167'999u);
}

TEST(BringUp, WithoutItsCrystalTheBoardStopsBeforeAnyPeripheralIsConfigured) {
  sim::McuConfig config;
  config.hse_hz = 0;
  FirmwareBoard b(config);

  EXPECT_EQ(b.run_for(2000 * kMs), sim::Ending::kStoppedInterruptsOff);
  EXPECT_EQ(b.board().core().primask(), 1u);
  for (int port = 0; port < sim::kPortCount; ++port) {
    EXPECT_FALSE(b.mcu().gpio().port_clock(port)) << "port " << port;
  }
  EXPECT_EQ(b.mcu().gpio().mode(sim::PA(4)), 0u);
  EXPECT_FALSE(b.mcu().rcc().enabled(sim::gate::kDma2));
  EXPECT_FALSE(b.mcu().rcc().enabled(sim::gate::kTim1));
  EXPECT_FALSE(b.mcu().rcc().enabled(sim::gate::kSpi1));
  EXPECT_EQ(SystemCoreClock, 16'000'000u);
}

TEST(BringUp, AnInterruptTheBoardDoesNotUseEndsInTheDefaultHandler) {
  FirmwareBoard b;
  ASSERT_EQ(b.run_to_setup_done(), sim::Ending::kConditionMet);
  // USART3 has no handler of its own (its reception ends through DMA); TIM2 is not used at all.
  for (IRQn_Type unused : {USART3_IRQn, TIM2_IRQn}) {
    EXPECT_EQ(g_pfnVectors[sim::exc::kFirstIrq + unused], Default_Handler) << unused;
  }
  b.board().core().set_priority(sim::exc::kFirstIrq + TIM2_IRQn, 0x50);
  b.board().core().enable_irq(TIM2_IRQn);
  b.board().core().set_pending(sim::exc::kFirstIrq + TIM2_IRQn);
  EXPECT_EQ(b.run_for(10 * kMs), sim::Ending::kFaultHandler);
}

TEST(BringUp, PeripheralsAreSetUpInTheirFixedOrder) {
  FirmwareBoard b;
  struct Gate {
    const char *name;
    sim::ClockGate gate;
  };
  const Gate gates[] = {
      {"DMA1", sim::gate::kDma1},     {"DMA2", sim::gate::kDma2}, {"I2C3", sim::gate::kI2c3},
      {"TIM1", sim::gate::kTim1},     {"TIM4", sim::gate::kTim4}, {"TIM5", sim::gate::kTim5},
      {"TIM10", sim::gate::kTim10},   {"SPI1", sim::gate::kSpi1}, {"USART6", sim::gate::kUsart6},
      {"USART3", sim::gate::kUsart3},
  };
  // Each watched pin first goes high in one set-up step: the chip select when MX_GPIO_Init drives
  // it, SPI1's clock line when its pull-up is applied, each UART's transmit line when the UART
  // takes it over idle. At that moment, the peripheral clocks already on show which steps ran.
  struct Watch {
    const char *name;
    sim::Pin pin;
    std::vector<std::string> clocks_on;
  };
  const std::vector<std::string> before_spi1 = {"DMA1", "DMA2", "I2C3",  "TIM1",
                                                "TIM4", "TIM5", "TIM10", "SPI1"};
  std::vector<std::string> before_usart6 = before_spi1;
  before_usart6.push_back("USART6");
  std::vector<std::string> all = before_usart6;
  all.push_back("USART3");
  Watch watches[] = {
      {"PA4 accelerometer CS", sim::PA(4), {}},
      {"PB3 SPI1 clock", sim::PB(3), before_spi1},
      {"PG14 USART6 transmit", sim::PG(14), before_usart6},
      {"PC10 USART3 transmit", sim::PC(10), all},
  };
  std::vector<std::string> seen[std::size(watches)];
  bool risen[std::size(watches)] = {};
  for (std::size_t i = 0; i < std::size(watches); ++i) {
    b.mcu().gpio().watch(watches[i].pin, [&, i](sim::Pin, bool level) {
      if (!level || risen[i]) return;
      risen[i] = true;
      for (const Gate &g : gates)
        if (b.mcu().rcc().enabled(g.gate)) seen[i].push_back(g.name);
    });
  }
  ASSERT_EQ(b.run_to_setup_done(), sim::Ending::kConditionMet);
  for (std::size_t i = 0; i < std::size(watches); ++i) {
    EXPECT_TRUE(risen[i]) << watches[i].name;
    EXPECT_EQ(seen[i], watches[i].clocks_on) << watches[i].name;
  }
}

}  // namespace
