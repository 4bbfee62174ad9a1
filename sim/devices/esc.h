// The four ESCs on the motor pins PE9, PE11, PE13, PE14 (TIM1 CH1..CH4 when the pins are routed to
// them, alternate function 1): each reads the pulse width its pin carries and turns it into the
// motor command the world's rotors follow, a fraction 0..1 of full speed. This is the one place
// where pulse widths become motor commands.
//
// Each ESC behaves as a BLHeli_S one with its default calibration:
//  - pulse at or below the low end point (1148 us): zero throttle, motor stopped;
//  - between the end points: command = (pulse - low) / (high - low); at or above the high end
//    point (1832 us): full speed;
//  - it arms only after it has seen zero throttle for `arm_after_low_ns` without a break, and
//    until then keeps its motor stopped whatever the pulse;
//  - no pulses (pin not routed to its channel, channel not driving the pin, counter stopped, or
//    a 0 us pulse): motor stopped at once, and the ESC disarms, so it needs zero throttle again
//    before it runs.
// The bank samples the channels every `sample_ns` on the wire clock and hands the world new
// commands when any of them changed.
#pragma once

#include <array>
#include <cstdint>

#include "sim/mcu/board.h"
#include "sim/mcu/event.h"
#include "sim/mcu/mcu.h"
#include "sim/world/world.h"

namespace sim {

struct EscSettings {
  double pulse_min_us = 1148.0;  // BLHeli_S default low end point
  double pulse_max_us = 1832.0;  // BLHeli_S default high end point
  std::uint64_t arm_after_low_ns = 300'000'000;
  std::uint64_t sample_ns = 1'000'000;
};

// Pulse width (us; 0 = no pulses) to motor command, with the end points above; NaN is no pulses.
double esc_fraction(const EscSettings &settings, double pulse_us);

class EscBank final : public BoardPart {
 public:
  static constexpr int kMotors = 4;

  EscBank(Mcu &mcu, World &world, const EscSettings &settings = {});
  void power_on_reset() override;

  // What ESC i (0..3 = motor 1..4) sees and does, as of its last sample.
  double pulse_us(int i) const { return pulse_us_[i]; }
  bool armed(int i) const { return armed_[i]; }
  double command(int i) const { return commands_.throttle[i]; }
  const MotorCommands &commands() const { return commands_; }
  const EscSettings &settings() const { return settings_; }

  // Takes a sample now (the bank also samples by itself on its period).
  void sample();

 private:
  Mcu &mcu_;
  World &world_;
  EscSettings settings_;
  std::array<double, kMotors> pulse_us_{};
  std::array<bool, kMotors> armed_{};
  std::array<std::uint64_t, kMotors> low_since_ns_{};
  std::array<bool, kMotors> low_seen_{};
  MotorCommands commands_;
  Event event_;
};

}  // namespace sim
