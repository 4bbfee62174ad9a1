// The SPL06 on the bit-banged bus (PF0/PF1), reading the machine's world.
#include "sim/machine/machine.h"

namespace sim::machine {

void add_barometer(Machine &m) {
  const auto &c = m.config().barometer;
  if (!c.present) return;
  devices::Spl06Options o = c;
  o.seed = m.config().seed;
  m.board().emplace_part<devices::Spl06>(m.mcu(), m.world(), o);
}

}  // namespace sim::machine
