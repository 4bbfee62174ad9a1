#include "sim/devices/esc.h"
#include "sim/run/machine.h"

namespace sim::run {

EscBank *add_escs(Machine &m, const EscConfig &config) {
  if (!config.present) return nullptr;
  EscSettings s;
  s.pulse_min_us = config.pulse_min_us;
  s.pulse_max_us = config.pulse_max_us;
  s.arm_after_low_ns = config.arm_after_low_ns;
  // Sampled once per world step: the rotors see each new command at their next step.
  s.sample_ns = m.config().world_step_ns;
  return &m.board().emplace_part<EscBank>(m.mcu(), m.world(), s);
}

}  // namespace sim::run
