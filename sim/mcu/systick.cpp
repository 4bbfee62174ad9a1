// SysTick: the counter is a function of the cycle clock between reconfigurations; the only event
// is the next zero crossing, which sets COUNTFLAG and pends the exception.
#include "sim/mcu/systick.h"

namespace sim {

namespace {
constexpr std::uint32_t kEnable = 1u << 0;
constexpr std::uint32_t kTickInt = 1u << 1;
constexpr std::uint32_t kClkSource = 1u << 2;
constexpr std::uint32_t kCountFlag = 1u << 16;
constexpr std::uint32_t kMask24 = 0xFFFFFFu;
}  // namespace

std::uint32_t SysTickModel::value_after_reload(std::uint64_t after) const {
  if (load_ == 0) return 0;  // a zero reload stops the counter at the next wrap
  return static_cast<std::uint32_t>(load_ - after % (std::uint64_t{load_} + 1));
}

void SysTickModel::reanchor() {
  anchor_val_ = value();
  anchor_ = ticks_now();
}

void SysTickModel::reset() {
  zero_.cancel();
  ctrl_ = 0;
  load_ = 0;
  anchor_ = 0;
  anchor_val_ = 0;
  reloads_ = 0;
  publish();
}

// The same values value() and read_register give, over the stretch of cycles where one formula
// holds: the counter from its anchor down to 0, or, anchored at 0 (each crossing), the period
// after it from LOAD down to 0. Reads past the stretch, and a counter clocked at a division of
// the core clock, go to the model.
void SysTickModel::publish() {
  core_.live_value(kLiveSysTickLoad) = {0, ~std::uint64_t{0}, load_, 0};
  LiveValue &val = core_.live_value(kLiveSysTickVal);
  if (!(ctrl_ & kEnableBit))
    val = {0, ~std::uint64_t{0}, anchor_val_, 0};
  else if (!(ctrl_ & kClkSourceBit))
    val = {};
  else if (anchor_val_ > 0)
    val = {anchor_, std::uint64_t{anchor_val_} + 1, anchor_ + anchor_val_, ~std::uint64_t{0}};
  else
    val = {anchor_ + 1, std::uint64_t{load_} + 1, anchor_ + 1 + load_, ~std::uint64_t{0}};
}

void SysTickModel::reschedule() {
  zero_.cancel();
  if (!(ctrl_ & kEnable)) return;
  // Next 1 -> 0 transition strictly after now.
  const std::uint64_t t = ticks_now();
  std::uint64_t z;
  if (anchor_val_ > 0 && anchor_ + anchor_val_ > t) {
    z = anchor_ + anchor_val_;
  } else {
    if (load_ == 0) return;
    const std::uint64_t period = std::uint64_t{load_} + 1;
    const std::uint64_t first = anchor_ + anchor_val_ + period;
    z = first;
    if (first <= t) z = first + ((t - first) / period + 1) * period;
  }
  const std::uint64_t div = (ctrl_ & kClkSource) ? 1 : 8;
  event_tick_ = z;
  zero_.at_cycle(z * div);
}

void SysTickModel::on_zero() {
  ++reloads_;
  ctrl_ |= kCountFlag;
  if (ctrl_ & kTickInt) core_.set_pending(exc::kSysTick);
  // Anchor at the crossing itself (the event may run a little later) so that the following
  // reloads read the LOAD in force now and the period never drifts.
  anchor_ = event_tick_;
  anchor_val_ = 0;
  reschedule();
  publish();
}

std::uint32_t SysTickModel::read_register(unsigned id) {
  switch (id) {
    case kCtrl: {
      const std::uint32_t v = ctrl_;
      ctrl_ &= ~kCountFlag;
      return v;
    }
    case kLoad:
      return load_;
    case kVal:
      return value();
    case kCalib:
      return kCalibValue;
    default:
      return 0;
  }
}

std::uint32_t SysTickModel::peek_register(unsigned id) {
  return id == kCtrl ? ctrl_ : read_register(id);
}

void SysTickModel::write_register(unsigned id, std::uint32_t v) {
  switch (id) {
    case kCtrl:
      reanchor();
      ctrl_ = (ctrl_ & kCountFlag) | (v & (kEnable | kTickInt | kClkSource));
      anchor_ = ticks_now();
      reschedule();
      break;
    case kLoad:
      reanchor();
      load_ = v & kMask24;
      reschedule();
      break;
    case kVal:
      anchor_val_ = 0;
      anchor_ = ticks_now();
      ctrl_ &= ~kCountFlag;
      reschedule();
      break;
    default:
      break;  // CALIB is read-only
  }
  publish();
}

}  // namespace sim
