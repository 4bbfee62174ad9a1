// The buzzer: an observer of PD14.
#include "sim/machine/machine.h"

namespace sim::machine {

void add_buzzer(Machine &m) {
  const auto &c = m.config().buzzer;
  if (!c.present) return;
  m.board().emplace_part<devices::Buzzer>(m.mcu(), c);
}

}  // namespace sim::machine
