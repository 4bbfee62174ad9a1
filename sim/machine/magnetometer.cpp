// The IST8310 on I2C3 with its reset (PG6) and data-ready (PG3) lines, the world's field, noise
// seeded from the machine's seed.
#include "sim/machine/machine.h"

namespace sim::machine {

void add_magnetometer(Machine &m) {
  const auto &c = m.config().magnetometer;
  if (!c.present) return;
  constexpr std::uint64_t kChipSeed = 0x4953'5438'3331'3000ull;  // "IST8310"
  devices::Ist8310Options o = c;
  o.seed = m.config().seed ^ kChipSeed;
  m.board().emplace_part<devices::Ist8310>(m.mcu(), m.world(), o);
}

}  // namespace sim::machine
