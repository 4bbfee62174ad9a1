// The chip registry: every chip the machine can fit, one entry each, with all the machine and the
// scenarios need of it: its name, its configuration record (a field of MachineConfig, whose type
// is the model's own options with `present` on top), its add function, the faults its model acts
// on, and how it is observed on a running machine. The machine fits the chips in the registry's
// order; a scenario's [[fault]] may name any chip that has fault switches.
//
// A chip joins by its own files (its model in sim/devices, its add function in
// sim/machine/<chip>.cpp) and its entry and record here. A test's own chip joins a machine as an
// extra entry in MachineConfig::extra_chips, fitted after these.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "sim/devices/bmi088.h"
#include "sim/devices/buzzer.h"
#include "sim/devices/esc.h"
#include "sim/devices/ist8310.h"
#include "sim/devices/kit/faults.h"
#include "sim/devices/receiver.h"
#include "sim/devices/rgb_led.h"
#include "sim/devices/spl06.h"

namespace sim::machine {

class Machine;
struct MachineConfig;

// A chip's configuration record: the model's own options, and whether it is fitted. Fields the
// machine owns (a noise seed, a sampling period that must follow the world step) are set by its
// add function, whatever the record says.
template <class Options>
struct Fitted : Options {
  bool present = true;
};

// The BMI088 IMU and its heater (the model has no options record of its own). Not present:
// neither is fitted, for boards that bring their own chips to SPI1. A fitted chip that does not
// answer is the kAbsent fault in its faults record.
struct ImuConfig {
  bool present = true;
  bool noise = true;  // bias and noise; off: readings are the exact quantised truth
  kit::DeviceFaults accel_faults, gyro_faults;
};

// The chips' records, in MachineConfig.
struct ChipRecords {
  ImuConfig imu;                                 // SPI1; its seed from the machine's
  Fitted<devices::Spl06Options> barometer;       // the bit-banged bus PF0/PF1; seed: machine's
  Fitted<devices::Ist8310Options> magnetometer;  // I2C3, PG6 reset, PG3 data ready; seed: machine's
  ReceiverConfig receiver;                       // PC11 (USART3's receive pin)
  Fitted<devices::RgbLedOptions> led;            // watches PH10..PH12
  Fitted<devices::BuzzerOptions> buzzer;         // watches PD14
  Fitted<EscSettings> escs;                      // the motor outputs; sampled each world step
};

struct ChipEntry {
  std::string name = {};  // as a scenario names it ("barometer")
  // The faults its model acts on in a flight of this firmware, by their device-kit names. An
  // identity fault acts only until the driver has read the identity, a never_ready only until the
  // chip's start-up is over (`started`).
  std::vector<std::string> faults = {};
  // Fits the chip to the machine's board as its record says (nothing when not present); empty for
  // a chip that comes in the package of the entry before it.
  std::function<void(Machine &)> add = {};
  // Its fault switches: in the configuration (in effect from power-on) and on the fitted model of
  // a running machine (null when not fitted). Both empty: the chip has none.
  std::function<kit::DeviceFaults *(MachineConfig &)> config_faults = {};
  std::function<kit::DeviceFaults *(Machine &)> faults_of = {};
  // The chip's start-up is over; empty: it has none a fault could stop.
  std::function<bool(Machine &)> started = {};
  // Its state at the end of a run, as lines for the run's timeline; empty: nothing to show.
  std::function<void(Machine &, std::vector<std::string> &)> describe = {};
};

// The board's chips, in the order they are fitted.
const std::vector<ChipEntry> &chip_registry();

// Each chip's add function (sim/machine/<chip>.cpp).
void add_imu(Machine &m);
void add_barometer(Machine &m);
void add_magnetometer(Machine &m);
void add_receiver(Machine &m);
void add_led(Machine &m);
void add_buzzer(Machine &m);
void add_escs(Machine &m);

}  // namespace sim::machine
