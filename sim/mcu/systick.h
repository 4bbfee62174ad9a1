// The core's SysTick timer: a 24-bit down-counter clocked from the core clock (CLKSOURCE = 1) or
// from the core clock / 8 (CLKSOURCE = 0), reloading from LOAD, setting COUNTFLAG and pending the
// SysTick exception (TICKINT) each time it reaches zero. The counter is derived from the cycle
// clock, so reading VAL costs nothing but the register access.
#pragma once

#include <cstdint>

#include "sim/mcu/core.h"
#include "sim/mcu/event.h"
#include "sim/mcu/reg.h"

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
            "SysTick", [this] { on_zero(); }, Event::Clock::kCore) {
    publish();
  }
  std::uint32_t read_register(unsigned id) override;
  void write_register(unsigned id, std::uint32_t value) override;
  std::uint32_t peek_register(unsigned id) override;  // CTRL without clearing COUNTFLAG
  void reset();

  std::uint32_t ctrl() const { return ctrl_; }
  std::uint32_t load() const { return load_; }
  // Current counter, no side effects. Inline: a busy-wait reads it on every turn.
  std::uint32_t value() const {
    if (!(ctrl_ & kEnableBit)) return anchor_val_;
    const std::uint64_t d = ticks_now() - anchor_;
    if (d <= anchor_val_) return static_cast<std::uint32_t>(anchor_val_ - d);
    // Each zero crossing's event re-anchors the counter at 0, so a read nearly always falls in
    // the first period after that.
    const std::uint64_t after = d - anchor_val_ - 1;  // clocks since the first reload
    if (after <= load_) [[likely]]
      return static_cast<std::uint32_t>(load_ - after);
    return value_after_reload(after);
  }
  std::uint64_t reloads() const { return reloads_; }  // zero crossings so far (observation)

 private:
  static constexpr std::uint32_t kEnableBit = 1u << 0;
  static constexpr std::uint32_t kClkSourceBit = 1u << 2;
  std::uint64_t ticks_now() const {  // counter clocks since power-on
    return (ctrl_ & kClkSourceBit) ? core_.now() : core_.now() / 8;
  }
  // A read made before the crossing's event has run (from inside another event that came due
  // first): `after` clocks since the first reload, more than one period.
  std::uint32_t value_after_reload(std::uint64_t after) const;
  void reanchor();  // fix the current value as the new anchor
  void reschedule();
  void on_zero();
  // Puts VAL and LOAD on the core's gate as they stand (after every change of state).
  void publish();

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
