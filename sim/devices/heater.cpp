/*
 * Reads the heater pin's timer channel as a duty and passes it to the world; power_on_reset()
 * starts the chain of ticks and update() re-arms it.
 */
#include "sim/devices/heater.h"

#include "sim/world/world.h"

namespace sim::devices {

namespace {
constexpr Pin kPin = PF(6);  // switched by TIM10 channel 1 when routed to it (alternate function 3)
}  // namespace

Heater::Heater(Mcu &mcu, World &world)
    : mcu_(mcu), world_(world), tick_("heater", [this] { update(); }) {}

void Heater::power_on_reset() {
  duty_ = 0;
  world_.set_heater_duty(0);
  next_ns_ = core().now_ns() + kPeriodNs;
  tick_.at_ns(next_ns_);
}

void Heater::update() {
  const TimChannelView ch = mcu_.pin_timer_channel(kPin).value_or(TimChannelView{});
  duty_ = ch.output_enabled && ch.counting && ch.period_ns > 0
              ? static_cast<double>(ch.high_ns) / static_cast<double>(ch.period_ns)
              : 0.0;
  world_.set_heater_duty(duty_);
  // Steps from the previous due time, not from now, so rounding or delay cannot build up.
  next_ns_ += kPeriodNs;
  tick_.at_ns(next_ns_);
}

}  // namespace sim::devices
