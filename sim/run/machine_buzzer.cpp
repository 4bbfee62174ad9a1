// The buzzer in the machine: an observer of PD14.
#include "sim/devices/buzzer.h"
#include "sim/run/machine.h"

namespace sim::run {

void add_buzzer(Machine &m, const BuzzerConfig &c) {
  if (!c.present) return;
  devices::BuzzerOptions o;
  o.sample_ns = c.sample_ns;
  m.board().emplace_part<devices::Buzzer>(m.mcu(), o);
}

devices::Buzzer *Machine::buzzer() {
  return board_.part<devices::Buzzer>();
}

}  // namespace sim::run
