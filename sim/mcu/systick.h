// The core's SysTick timer: a 24-bit down-counter clocked from the core clock (CLKSOURCE = 1) or
// from the core clock / 8 (CLKSOURCE = 0), reloading from LOAD, setting COUNTFLAG and pending the
// SysTick exception (TICKINT) each time it reaches zero. The counter is derived from the cycle
// clock, so reading VAL costs nothing but the register access.
#pragma once

#include <cstdint>

#include "sim/mcu/core.h"
#include "sim/mcu/reg.h"
#include "sim/mcu/event.h"

namespace sim {

class SysTickModel : public RegisterModel {
 public:
  enum Id : unsigned { kCtrl = 0, kLoad = 1, kVal = 2, kCalib = 3 };
  // CALIB: NOREF clear (the core clock / 8 reference exists), SKEW set (its 10 ms figure is not
  // exact); nothing on the board relies on the TENMS figure.
  static constexpr std::uint32_t kCalibValue = 0x40002904u;

  explicit SysTickModel(Core &core)
      : core_(core),
        zero_(
            "SysTick", [this] { on_zero(); }, Event::Clock::kCore) {}
  std::uint32_t read_register(unsigned id) override;
  void write_register(unsigned id, std::uint32_t value) override;
  std::uint32_t peek_register(unsigned id) override;  // CTRL without clearing COUNTFLAG
  void reset();

  std::uint32_t ctrl() const { return ctrl_; }
  std::uint32_t load() const { return load_; }
  std::uint32_t value() const;                        // current counter, no side effects
  std::uint64_t reloads() const { return reloads_; }  // zero crossings so far (observation)

 private:
  std::uint64_t ticks_now() const;  // counter clocks since power-on
  void reanchor();                  // fix the current value as the new anchor
  void reschedule();
  void on_zero();

  Core &core_;
  std::uint32_t ctrl_ = 0;  // ENABLE, TICKINT, CLKSOURCE, COUNTFLAG (bit 16)
  std::uint32_t load_ = 0;
  // The counter held `anchor_val_` at counter clock `anchor_`; while disabled it holds it.
  std::uint64_t anchor_ = 0;
  std::uint32_t anchor_val_ = 0;
  Event zero_;                    // the next 1 -> 0 transition, in core cycles
  std::uint64_t event_tick_ = 0;  // its counter clock
  std::uint64_t reloads_ = 0;
};

}  // namespace sim
