#include "sim/run/scenario_bindings.h"

#include "sim/devices/bmi088.h"
#include "sim/devices/ist8310.h"
#include "sim/devices/receiver.h"
#include "sim/run/machine_barometer.h"

namespace sim::run {

namespace {

// The scenario and the receiver name the switch positions alike; the scenario's type is its own
// so that scenario files need not know the receiver model.
sim::SwitchPosition on_transmitter(record::SwitchPosition p) {
  switch (p) {
    case record::SwitchPosition::kUp:
      return sim::SwitchPosition::kUp;
    case record::SwitchPosition::kMid:
      return sim::SwitchPosition::kMid;
    case record::SwitchPosition::kDown:
      return sim::SwitchPosition::kDown;
  }
  return sim::SwitchPosition::kUp;
}

// The fault record of a named chip in a machine's configuration (before it is built).
kit::DeviceFaults *chip_record(MachineConfig &c, const std::string &chip) {
  if (chip == "accelerometer") return &c.imu.accel_faults;
  if (chip == "gyroscope") return &c.imu.gyro_faults;
  if (chip == "barometer") return &c.barometer.faults;
  if (chip == "magnetometer") return &c.magnetometer.faults;
  if (chip == "receiver") return &c.receiver.faults;
  return nullptr;
}

// The live fault switches of a named chip in a running machine; null when it is not fitted.
kit::DeviceFaults *chip_faults(Machine &m, const std::string &chip) {
  if (chip == "accelerometer" || chip == "gyroscope") {
    devices::Bmi088 *imu = m.imu();
    if (!imu) return nullptr;
    return chip == "accelerometer" ? &imu->accel_faults() : &imu->gyro_faults();
  }
  if (chip == "barometer") {
    devices::Spl06 *baro = barometer(m);
    return baro ? &baro->faults() : nullptr;
  }
  if (chip == "magnetometer") {
    devices::Ist8310 *mag = m.magnetometer();
    return mag ? &mag->faults() : nullptr;
  }
  if (chip == "receiver") {
    ReceiverModel *rx = m.receiver();
    return rx ? &rx->faults() : nullptr;
  }
  return nullptr;
}

}  // namespace

void configure_chips(MachineConfig &config, const Scenario &scenario) {
  config.seed = scenario.seed;
  if (scenario.airframe.esc_min_us) config.escs.pulse_min_us = *scenario.airframe.esc_min_us;
  if (scenario.airframe.esc_max_us) config.escs.pulse_max_us = *scenario.airframe.esc_max_us;
  // A fault at t = 0 holds from power-on, so it goes into the chip's record: switched on after
  // the machine is built it would come too late for a chip that is read during reset.
  for (const FaultEvent &f : scenario.faults) {
    if (f.at_ns != 0) continue;
    if (kit::DeviceFaults *rec = chip_record(config, f.chip)) rec->set(f.fault, f.on);
  }
}

bool closed_loop_available(const MachineConfig &config, std::string *why) {
  std::string missing;
  if (!config.receiver.present) missing = "the receiver";
  if (!config.imu.present) missing += missing.empty() ? "the IMU" : " and the IMU";
  if (missing.empty()) return true;
  if (why)
    *why = missing + (missing.find(" and ") == std::string::npos ? " is" : " are") +
           " not fitted in this machine";
  return false;
}

bool apply_pilot(Machine &m, const PilotState &pilot) {
  ReceiverModel *rx = m.receiver();
  if (!rx) return false;
  // Both sides use the same stick terms (roll, pitch, yaw -1..1 with +1 right / up, throttle
  // 0..1 from the bottom); only the argument order differs.
  Transmitter &tx = rx->transmitter();
  tx.set_sticks(pilot.sticks.roll, pilot.sticks.pitch, pilot.sticks.throttle, pilot.sticks.yaw);
  for (int i = 0; i < kSwitchCount; ++i)
    tx.set_switch(static_cast<TxSwitch>(i), on_transmitter(pilot.switches[i]));
  return true;
}

bool apply_link_event(Machine &m, const LinkEvent &event) {
  ReceiverModel *rx = m.receiver();
  if (!rx) return false;
  switch (event.kind) {
    case LinkEventKind::kLostFailsafe:
      rx->link_lost_failsafe();
      break;
    case LinkEventKind::kLostSilent:
      rx->link_lost_silent();
      break;
    case LinkEventKind::kRegained:
      rx->link_regained();
      break;
    case LinkEventKind::kCorruptNextByte:
      rx->corrupt_next_byte(event.value);
      break;
    case LinkEventKind::kDropNextByte:
      rx->drop_next_byte();
      break;
  }
  return true;
}

FaultApplied apply_fault(Machine &m, const FaultEvent &event) {
  kit::DeviceFaults *f = chip_faults(m, event.chip);
  if (!f || !f->set(event.fault, event.on)) return FaultApplied::kNoModel;
  // At t = 0 configure_chips has put the fault into the chip's record already; setting it again
  // changes nothing. The firmware reads an identity once, and a chip starts up once.
  if (!event.on) return FaultApplied::kActs;
  if (event.fault == "wrong_identity" && f->identity_reads() > 0) return FaultApplied::kTooLate;
  if (event.fault == "never_ready" && event.chip == "barometer" && barometer(m)->started())
    return FaultApplied::kTooLate;
  return FaultApplied::kActs;
}

std::string too_late_reason(const FaultEvent &event) {
  if (event.fault == "wrong_identity") return "the driver has read the identity already";
  return "the chip's start-up is over";
}

}  // namespace sim::run
