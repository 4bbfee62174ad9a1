/*
 * Fits the barometer model to a machine's board, with its record's calibration, noise and faults
 * and the machine's seed, and later finds it there by type.
 */
#include "sim/run/machine_barometer.h"

#include "sim/run/machine.h"

namespace sim::run {

devices::Spl06 *add_barometer(Machine &machine, const BarometerConfig &config) {
  if (!config.present) return nullptr;
  devices::Spl06Options o;
  o.calibration = config.calibration;
  o.noise = config.noise;
  o.seed = machine.config().seed;
  o.faults = config.faults;
  return &machine.board().emplace_part<devices::Spl06>(machine.mcu(), machine.world(), o);
}

devices::Spl06 *barometer(Machine &machine) {
  return machine.board().part<devices::Spl06>();
}

}  // namespace sim::run
