// The SPL06 barometer in the machine: its record in MachineConfig and the function that fits the
// chip to the board (on the bit-banged bus PF0/PF1), reading the machine's world.
//
//   sim::run::MachineConfig c = sim::run::firmware_machine();
//   c.barometer.faults.set(sim::kit::Fault::kWrongIdentity);
//   sim::run::Machine m(c);
//   sim::devices::Spl06 *baro = sim::run::barometer(m);   // null when not fitted
#pragma once

#include <cstdint>
#include <optional>

#include "sim/devices/kit/faults.h"
#include "sim/devices/spl06.h"

namespace sim::run {

class Machine;

struct BarometerConfig {
  bool present = true;  // fitted on the board
  kit::DeviceFaults faults;
  bool noise = true;  // pressure noise from the machine's seed
  // The chip's factory calibration image (registers 0x10..0x21).
  devices::Spl06CalibrationBytes calibration = devices::kSpl06Calibration;
};

// Called once by Machine's constructor; returns the model, or null when not present.
devices::Spl06 *add_barometer(Machine &machine, const BarometerConfig &config);
devices::Spl06 *barometer(Machine &machine);

}  // namespace sim::run
