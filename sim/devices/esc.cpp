#include "sim/devices/esc.h"

#include <algorithm>
#include <stdexcept>

namespace sim {

namespace {
constexpr Pin kPins[EscBank::kMotors] = {PE(9), PE(11), PE(13), PE(14)};
}  // namespace

double esc_fraction(const EscSettings &s, double pulse_us) {
  // Written so that a NaN pulse lands on "stopped".
  if (!(pulse_us > s.pulse_min_us)) return 0.0;
  // With the default end points, 1490 us gives 342 / 684 = 0.5.
  return std::min((pulse_us - s.pulse_min_us) / (s.pulse_max_us - s.pulse_min_us), 1.0);
}

EscBank::EscBank(Mcu &mcu, World &world, const EscSettings &settings)
    : mcu_(mcu), world_(world), settings_(settings), event_("esc.sample", [this] {
        sample();
        event_.in_ns(settings_.sample_ns);
      }) {
  // The negated test also rejects NaN, and it keeps the divisor in esc_fraction() above zero.
  if (!(settings_.pulse_max_us > settings_.pulse_min_us))
    throw std::invalid_argument("ESC high end point must lie above the low one");
  if (settings_.sample_ns == 0) throw std::invalid_argument("ESC sample period of 0 ns");
  event_.in_ns(settings_.sample_ns);
}

void EscBank::power_on_reset() {
  pulse_us_ = {};
  armed_ = {};
  low_since_ns_ = {};
  low_seen_ = {};
  commands_ = {};
  // Sent unconditionally, because sample() passes on changes only and would leave earlier commands
  // standing in the world.
  world_.set_motor_commands(commands_);
  event_.in_ns(settings_.sample_ns);
}

void EscBank::sample() {
  const std::uint64_t now = core().now_ns();
  MotorCommands next = commands_;
  for (int i = 0; i < kMotors; ++i) {
    // The ESC is wired to its pin: it sees the channel the pin is routed to, and nothing when the
    // pin carries no timer channel.
    const TimChannelView v = mcu_.pin_timer_channel(kPins[i]).value_or(TimChannelView{});
    const bool pulses = v.output_enabled && v.counting && v.high_ns > 0 && v.period_ns > 0;
    // A channel held high for the whole period carries no pulses either: nothing an ESC can time.
    const bool steady_high = pulses && v.high_ns >= v.period_ns;
    const double us = pulses && !steady_high ? static_cast<double>(v.high_ns) / 1e3 : 0.0;
    pulse_us_[i] = us;
    if (us <= 0.0) {
      armed_[i] = false;
      low_seen_[i] = false;
      next.throttle[i] = 0.0;
      continue;
    }
    const double f = esc_fraction(settings_, us);
    if (!armed_[i]) {
      if (f > 0.0) {
        low_seen_[i] = false;
      } else if (!low_seen_[i]) {
        low_seen_[i] = true;
        low_since_ns_[i] = now;
      }
      if (low_seen_[i] && now - low_since_ns_[i] >= settings_.arm_after_low_ns) armed_[i] = true;
    }
    next.throttle[i] = armed_[i] ? f : 0.0;
  }
  if (next.throttle != commands_.throttle) {
    commands_ = next;
    world_.set_motor_commands(commands_);
  }
}

}  // namespace sim
