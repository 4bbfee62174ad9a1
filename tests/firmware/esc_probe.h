// Plain look-ups of the machine's ESC bank and world commands, for firmware tests, whose vendor
// headers cannot meet the world's Eigen headers in one file.
#pragma once

#include "sim/run/machine.h"

namespace fwtest {

struct EscView {
  double pulse_us;
  bool armed;
  double command;        // what the ESC hands the world
  double world_command;  // what the world was handed
};
EscView esc(sim::run::Machine &m, int motor);  // motor 0..3

}  // namespace fwtest
