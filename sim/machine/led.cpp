// The RGB LED: an observer of PH10..PH12.
#include "sim/machine/machine.h"

namespace sim::machine {

void add_led(Machine &m) {
  const auto &c = m.config().led;
  if (!c.present) return;
  m.board().emplace_part<devices::RgbLed>(m.mcu(), c);
}

}  // namespace sim::machine
