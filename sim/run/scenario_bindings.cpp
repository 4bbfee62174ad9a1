#include "sim/run/scenario_bindings.h"

namespace sim::run {

// Wiring still to do, as the models join the machine (each returns its model through a Machine
// accessor, null when absent; the calls below are their planned interfaces):
//
//   receiver (Machine::receiver()):
//     apply_pilot:      rx->transmitter().set_sticks(throttle, yaw, pitch, roll) in transmitter
//                       terms (throttle 0..1, the others -1..1) and set_switch(i, position) for
//                       switches a..h;
//     apply_link_event: link_lost_failsafe(), link_lost_silent(), link_regained(),
//                       corrupt_next_byte(value), drop_next_byte();
//     faults:           rx->faults().set(name, on).
//   IMU (Machine::imu()): accelerometer and gyroscope faults: imu->accel_faults() / gyro_faults().
//   barometer, magnetometer: their faults() by the same names.
//   configure_chips: a fault with at_s = 0 goes into the chip's record (so it holds from power-on)
//   rather than being switched after the fact.
// closed_loop_available turns true once the receiver and the IMU records are both present
// (config.receiver.present && config.imu.present, or however those records say it).

void configure_chips(MachineConfig &config, const Scenario &scenario) {
  config.seed = scenario.seed;
  if (scenario.airframe.esc_min_us) config.escs.pulse_min_us = *scenario.airframe.esc_min_us;
  if (scenario.airframe.esc_max_us) config.escs.pulse_max_us = *scenario.airframe.esc_max_us;
}

bool closed_loop_available(const MachineConfig & /*config*/, std::string *why) {
  if (why) *why = "the receiver and IMU models are not in this machine yet";
  return false;
}

bool apply_pilot(Machine & /*m*/, const PilotState & /*pilot*/) {
  return false;
}

bool apply_link_event(Machine & /*m*/, const LinkEvent & /*event*/) {
  return false;
}

bool apply_fault(Machine & /*m*/, const FaultEvent & /*event*/) {
  return false;
}

}  // namespace sim::run
