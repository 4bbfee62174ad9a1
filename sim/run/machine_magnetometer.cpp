// The IST8310 magnetometer in the machine: on I2C3, its reset and data-ready lines, the world's
// field, noise seeded from the machine's seed.
#include "sim/devices/ist8310.h"
#include "sim/run/machine.h"

namespace sim::run {

void add_magnetometer(Machine &m, const MagnetometerConfig &c) {
  if (!c.present) return;
  constexpr std::uint64_t kChipSeed = 0x4953'5438'3331'3000ull;  // "IST8310"
  devices::Ist8310Options o;
  o.seed = m.config().seed ^ kChipSeed;
  o.noise = c.noise;
  o.reset_ns = c.reset_ns;
  auto &chip = m.board().emplace_part<devices::Ist8310>(m.mcu(), m.world(), o);
  chip.faults() = c.faults;
}

devices::Ist8310 *Machine::magnetometer() {
  return board_.part<devices::Ist8310>();
}

}  // namespace sim::run
