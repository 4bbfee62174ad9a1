// The RGB LED in the machine: an observer of PH10..PH12.
#include "sim/devices/rgb_led.h"
#include "sim/run/machine.h"

namespace sim::run {

void add_led(Machine &m, const LedConfig &c) {
  if (!c.present) return;
  devices::RgbLedOptions o;
  o.sample_ns = c.sample_ns;
  m.board().emplace_part<devices::RgbLed>(m.mcu(), o);
}

devices::RgbLed *Machine::led() {
  return board_.part<devices::RgbLed>();
}

}  // namespace sim::run
