// Reset and clock control with the flash interface and the power controller: oscillator start,
// PLL lock, the system clock switch, bus dividers, peripheral clock enables, flash wait states
// and the regulator's voltage scale. The clock tree is derived from the registers; every change of
// HCLK is passed to the core (its cycle clock) and to the peripherals that count time.
#pragma once

#include <cstdint>

#include "platform/hal/include/sim_reg.h"
#include "sim/mcu/core.h"
#include "sim/mcu/event.h"
#include "sim/mcu/peripheral.h"

namespace sim {

class Mcu;

struct ClockTree {
  std::uint32_t sysclk = 16'000'000;
  std::uint32_t hclk = 16'000'000;
  std::uint32_t pclk1 = 16'000'000;
  std::uint32_t pclk2 = 16'000'000;
  std::uint32_t apb1_div = 1, apb2_div = 1;
  // Timers on APB1 / APB2 run at twice the bus clock whenever the bus divider is not 1.
  std::uint32_t tim_apb1() const { return apb1_div == 1 ? pclk1 : 2 * pclk1; }
  std::uint32_t tim_apb2() const { return apb2_div == 1 ? pclk2 : 2 * pclk2; }
};

class Rcc final : public Peripheral {
 public:
  // Register ids: RCC block words 0..33, then FLASH and PWR.
  static constexpr unsigned kFlashBase = 100;
  static constexpr unsigned kPwrBase = 120;
  // Start-up times of the real parts (typical crystal start, PLL lock).
  static constexpr std::uint64_t kHseStartupNs = 2'000'000;
  static constexpr std::uint64_t kPllLockNs = 100'000;

  Rcc(Mcu &mcu, std::uint32_t hse_hz);
  void reset() override;
  std::uint32_t read_register(unsigned id) override;
  void write_register(unsigned id, std::uint32_t value) override;

  bool enabled(ClockGate g) const;
  const ClockTree &clocks() const { return clocks_; }
  std::uint32_t hse_hz() const { return hse_hz_; }
  std::uint32_t flash_latency() const { return flash_acr_ & 7u; }
  bool voltage_scale1() const { return (pwr_cr_ & 0x4000u) != 0; }
  std::uint32_t cr() const { return cr_; }
  std::uint32_t pllcfgr() const { return pllcfgr_; }
  std::uint32_t cfgr() const { return cfgr_; }
  std::uint32_t flash_acr() const { return flash_acr_; }
  // The PLL output that the registers select (0 when its inputs are out of range).
  std::uint32_t pll_hz() const;
  // The highest HCLK that `latency` wait states allow at 2.7-3.6 V.
  static std::uint32_t max_hclk_for_latency(std::uint32_t latency);

 private:
  void recompute();
  void hse_started();
  void gates_changed(Bus bus, std::uint32_t before, std::uint32_t after);

  Mcu &mcu_;
  std::uint32_t hse_hz_;
  std::uint32_t cr_ = 0, pllcfgr_ = 0, cfgr_ = 0, cir_ = 0;
  std::uint32_t enr_[3] = {};  // AHB1ENR, APB1ENR, APB2ENR
  std::uint32_t other_[34] = {};
  std::uint32_t flash_acr_ = 0;
  std::uint32_t pwr_cr_ = 0, pwr_csr_ = 0;
  // Oscillator start-up and PLL lock take wire time: they keep it across a core clock change.
  Event hse_ready_, pll_locked_;
  ClockTree clocks_;
};

}  // namespace sim
