// The four ESCs on the motor outputs. The end points are the ESCs' calibration: the one place
// pulse widths become motor commands.
#include "sim/machine/machine.h"

namespace sim::machine {

void add_escs(Machine &m) {
  const auto &c = m.config().escs;
  if (!c.present) return;
  EscSettings s = c;
  // Sampled once per world step: the rotors see each new command at their next step.
  s.sample_ns = m.config().world_step_ns;
  m.board().emplace_part<EscBank>(m.mcu(), m.world(), s);
}

}  // namespace sim::machine
