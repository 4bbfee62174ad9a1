// Reset and clock control with the flash interface and the power controller: oscillator start,
// PLL lock, the system clock switch, bus dividers, peripheral clock enables, flash wait states
// and the regulator's voltage scale. The clock tree is derived from the registers; every change of
// HCLK is passed to the core (its cycle clock) and to the peripherals that count time.
#pragma once

#include <cstdint>

#include "sim/mcu/core.h"
#include "sim/mcu/event.h"
#include "sim/mcu/peripheral.h"
#include "sim/mcu/reg.h"
#include "sim/mcu/register_table.h"

namespace sim {

class Mcu;

// ---- Register tables (reference manual values). Word by word; the model's register ids are the
// word index for RCC, kFlashBase + word for FLASH and kPwrBase + word for PWR.
inline constexpr std::uint32_t kAll = 0xFFFFFFFFu;
inline constexpr RegisterInfo kRccRegisters[] = {
    // PLLI2SON and the clock security system are not modelled.
    {"CR", 0x00, 0x00000083, 0x050D00F9, 0x010500F9},
    {"PLLCFGR", 0x04, 0x24003010, 0x0F437FFF, 0x0F437FFF},
    // RTC prescaler, MCO1/MCO2 and the I2S clock source are not modelled.
    {"CFGR", 0x08, 0, 0xFFFFFCF3, 0x0000FCF3},
    // Clock interrupt enables are not modelled; their flags never set, so clearing them is exact.
    {"CIR", 0x0C, 0, 0x00BF3F00, 0x00BF0000},
    {"AHB1RSTR", 0x10, 0, 0x22E017FF, 0},
    {"AHB2RSTR", 0x14, 0, 0x000000F1, 0},
    {"AHB3RSTR", 0x18, 0, 0x00000001, 0},
    {"", 0x1C, 0, 0, 0},
    {"APB1RSTR", 0x20, 0, 0x36FEC9FF, 0},
    {"APB2RSTR", 0x24, 0, 0x00075933, 0},
    {"", 0x28, 0, 0, 0},
    {"", 0x2C, 0, 0, 0},
    // Enables of peripherals the board does not model are kept: they gate nothing.
    {"AHB1ENR", 0x30, 0x00100000, 0x7E7C1FFF, 0x7E7C1FFF},
    {"AHB2ENR", 0x34, 0, 0x000000F1, 0x000000F1},
    {"AHB3ENR", 0x38, 0, 0x00000001, 0x00000001},
    {"", 0x3C, 0, 0, 0},
    {"APB1ENR", 0x40, 0, 0x36FEC9FF, 0x36FEC9FF},
    {"APB2ENR", 0x44, 0, 0x00075F33, 0x00075F33},
    {"", 0x48, 0, 0, 0},
    {"", 0x4C, 0, 0, 0},
    // Low-power (sleep mode) clock enables: the core never sleeps with clocks gated, so kept only.
    {"AHB1LPENR", 0x50, 0x7E6791FF, 0x7E6791FF, 0x7E6791FF},
    {"AHB2LPENR", 0x54, 0x000000F1, 0x000000F1, 0x000000F1},
    {"AHB3LPENR", 0x58, 0x00000001, 0x00000001, 0x00000001},
    {"", 0x5C, 0, 0, 0},
    {"APB1LPENR", 0x60, 0x36FEC9FF, 0x36FEC9FF, 0x36FEC9FF},
    {"APB2LPENR", 0x64, 0x00075F33, 0x00075F33, 0x00075F33},
    {"", 0x68, 0, 0, 0},
    {"", 0x6C, 0, 0, 0},
    {"BDCR", 0x70, 0, 0x00018F05, 0},          // LSE and RTC: not modelled
    {"CSR", 0x74, 0x0E000000, 0x01000001, 0},  // LSI, reset flag clearing: not modelled
    {"", 0x78, 0, 0, 0},
    {"", 0x7C, 0, 0, 0},
    {"SSCGR", 0x80, 0, 0xCFFFFFFF, 0},                // spread spectrum: not modelled
    {"PLLI2SCFGR", 0x84, 0x20003000, 0x70007FC0, 0},  // PLLI2S: not modelled
};
inline constexpr RegisterTable kRccTable = make_register_table("RCC", kRccRegisters);
static_assert(kRccTable.well_formed());

inline constexpr RegisterInfo kFlashRegisters[] = {
    {"ACR", 0x00, 0, 0x00001F07, 0x00001F07},
    // Programming and option bytes are not modelled.
    {"KEYR", 0x04, 0, kAll, 0, false},
    {"OPTKEYR", 0x08, 0, kAll, 0, false},
    {"SR", 0x0C, 0, 0x000000F3, 0, false},
    {"CR", 0x10, 0x80000000, 0x8101037F, 0, false},
    {"OPTCR", 0x14, 0x0FFFAAED, 0x0FFFFFEF, 0, false},
};
inline constexpr RegisterTable kFlashTable = make_register_table("FLASH", kFlashRegisters);
static_assert(kFlashTable.well_formed());

inline constexpr RegisterInfo kPwrRegisters[] = {
    {"CR", 0x00, 0x00004000, 0x000043FF, 0x00004000},  // the regulator scale (VOS) only
    {"CSR", 0x04, 0x00004000, 0x00000300, 0},          // wake-up pin, backup regulator
};
inline constexpr RegisterTable kPwrTable = make_register_table("PWR", kPwrRegisters);
static_assert(kPwrTable.well_formed());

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
  std::uint32_t peek_register(unsigned id) override;

  bool enabled(ClockGate g) const { return (enr_[static_cast<int>(g.bus)] & g.bit) != 0; }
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
  // Writes by block and, for the two registers that start and switch clocks, by register.
  void write_pwr(unsigned word, std::uint32_t v);
  void write_flash(unsigned word, std::uint32_t v);
  void write_rcc(unsigned id, std::uint32_t v);
  void write_cr(std::uint32_t v);
  void write_cfgr(std::uint32_t v);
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
