/*
 * Pairs one ESC's own readings with the throttle its world holds, or -1.0 when that is no
 * StaticWorld.
 */
#include "tests/firmware/esc_probe.h"

#include "sim/devices/esc.h"
#include "sim/world/world.h"

namespace fwtest {

EscView esc(sim::run::Machine &m, int motor) {
  // Null when the machine is configured without ESCs, so callers need the bank present.
  sim::EscBank *bank = m.escs();
  const auto *world = dynamic_cast<sim::StaticWorld *>(&m.world());
  return {bank->pulse_us(motor), bank->armed(motor), bank->command(motor),
          world ? world->motor_commands().throttle[static_cast<std::size_t>(motor)] : -1.0};
}

}  // namespace fwtest
