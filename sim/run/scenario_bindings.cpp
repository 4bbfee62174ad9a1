#include "sim/run/scenario_bindings.h"

#include "sim/devices/receiver.h"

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

// A chip by its name among the registry's and the configuration's own.
const ChipEntry *configured_chip(const MachineConfig &config, const std::string &name) {
  for (const std::vector<ChipEntry> *chips : {&chip_registry(), &config.extra_chips})
    for (const ChipEntry &c : *chips)
      if (c.name == name) return &c;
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
    const ChipEntry *c = configured_chip(config, f.chip);
    if (c && c->config_faults) c->config_faults(config)->set(f.fault, f.on);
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
  ReceiverModel *rx = m.part<ReceiverModel>();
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
  ReceiverModel *rx = m.part<ReceiverModel>();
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
  const ChipEntry *chip = m.chip(event.chip);
  kit::DeviceFaults *f = chip && chip->faults_of ? chip->faults_of(m) : nullptr;
  if (!f || !f->set(event.fault, event.on)) return FaultApplied::kNoModel;
  // At t = 0 configure_chips has put the fault into the chip's record already; setting it again
  // changes nothing. The firmware reads an identity once, and a chip starts up once.
  if (!event.on) return FaultApplied::kActs;
  if (event.fault == "wrong_identity" && f->identity_reads() > 0) return FaultApplied::kTooLate;
  if (event.fault == "never_ready" && chip->started && chip->started(m))
    return FaultApplied::kTooLate;
  return FaultApplied::kActs;
}

std::string too_late_reason(const FaultEvent &event) {
  if (event.fault == "wrong_identity") return "the driver has read the identity already";
  return "the chip's start-up is over";
}

}  // namespace sim::run
