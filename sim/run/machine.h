// One machine assembly for every harness: the runner, the firmware tests, the board tests and the
// benchmarks all get their board from here, so a new chip or the world is wired in one place.
//
// A MachineConfig says what the machine is: the MCU's board-level facts, the board options, the
// image to boot (its vector table), which pins are recorded from power-on, whether the kernel trace
// records, the tick the kernel starts from and a hook that runs once inside osKernelStart (after
// the image created its own threads, before the first one runs). Chip models and the world are
// added here as fields of the record, each present, absent or faulty by configuration; each chip
// has its own record type and its own add_<chip>() in sim/run/machine_<chip>.cpp, called from the
// constructor.
//
// The world: the machine owns one (a StaticWorld unless `make_world` makes another) and steps it
// on the virtual clock every `world_step_ns`; every model that samples truth reads machine.world().
//
//   sim::run::MachineConfig c = sim::run::firmware_machine();   // the real firmware image
//   c.record.push_back({sim::PE(9), "motor 1"});
//   sim::run::Machine m(c);
//   m.run_for(3'000'000'000);                                    // powers on first
//
// Images: firmware_machine() (sim/run/firmware_machine.h, linked only where the firmware is)
// fills in the firmware's vectors; board tests pass a vector table of their own.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "sim/devices/kit/faults.h"
#include "sim/devices/receiver.h"
#include "sim/mcu/board.h"
#include "sim/mcu/mcu.h"
#include "sim/run/machine_barometer.h"

namespace sim {
class World;  // sim/world/world.h: the machine's users that need the world's types include it
}

namespace sim {
class EscBank;  // sim/devices/esc.h
}

namespace sim::devices {
class Ist8310;
class RgbLed;
class Buzzer;
class Bmi088;
class Heater;
}  // namespace sim::devices

namespace sim::run {

// The IST8310 magnetometer on I2C3 with its reset (PG6) and data-ready (PG3) lines.
struct MagnetometerConfig {
  bool present = true;
  kit::DeviceFaults faults;
  bool noise = true;
  std::uint64_t reset_ns = 50'000'000;  // its power-on-reset time (data sheet maximum)
};
// The RGB LED and the buzzer only watch their pins; they sample what they see this often.
struct LedConfig {
  bool present = true;
  std::uint64_t sample_ns = 1'000'000;
};
struct BuzzerConfig {
  bool present = true;
  std::uint64_t sample_ns = 1'000'000;
};

// The four ESCs on the motor outputs (sim/devices/esc.h); present by default. The end points are
// the ESCs' calibration: the one place pulse widths become motor commands.
struct EscConfig {
  bool present = true;
  double pulse_min_us = 1148.0;
  double pulse_max_us = 1832.0;
  std::uint64_t arm_after_low_ns = 300'000'000;
};

// The BMI088 IMU and its heater (sim/devices/bmi088.h, heater.h). Not present: neither is fitted
// (Machine::imu() is null), for boards that bring their own chips to SPI1. A fitted chip that
// does not answer is the kAbsent fault in its faults record.
struct ImuConfig {
  bool present = true;
  bool noise = true;  // bias and noise; off: readings are the exact quantised truth
  kit::DeviceFaults accel_faults, gyro_faults;
};

struct RecordedPin {
  Pin pin;
  std::string name;  // empty: the pin's own name ("PE9")
};

struct MachineConfig {
  McuConfig mcu;
  BoardOptions board;
  VectorTable vectors = nullptr;  // the image that boots; required
  std::vector<RecordedPin> record;
  bool kernel_trace = false;
  std::uint64_t start_tick = 0;  // the kernel tick count the scheduler starts from
  // Runs once inside osKernelStart, in the context that called it, before the scheduler starts.
  std::function<void()> on_kernel_start;

  // Seeds every model's noise: the same seed gives the same run.
  std::uint64_t seed = 1;
  // The world; null makes a StaticWorld (at rest, level, standard sea-level air).
  std::function<std::unique_ptr<World>()> make_world;
  std::uint64_t world_step_ns = 1'000'000;

  // ---- chips (each added by its model)
  MagnetometerConfig magnetometer;
  LedConfig led;
  BuzzerConfig buzzer;
  ReceiverConfig receiver;    // the radio receiver on PC11 (sim/devices/receiver.h)
  BarometerConfig barometer;  // SPL06 on the bit-banged bus
  EscConfig escs;
  ImuConfig imu;
};

class Machine {
 public:
  explicit Machine(MachineConfig config);
  ~Machine();
  Machine(const Machine &) = delete;
  Machine &operator=(const Machine &) = delete;

  Board &board() { return board_; }
  Mcu &mcu() { return mcu_; }
  Core &core() { return board_.core(); }
  World &world() { return *world_; }
  const MachineConfig &config() const { return config_; }
  // The chip models; null when configured absent.
  devices::Ist8310 *magnetometer();
  devices::RgbLed *led();
  devices::Buzzer *buzzer();
  // The chips, null when absent.
  ReceiverModel *receiver() { return board_.part<ReceiverModel>(); }
  EscBank *escs() { return escs_; }        // null when absent
  devices::Bmi088 *imu() { return imu_; }  // null when not fitted

  // Powers on (once; later calls do nothing). The run calls below power on first.
  void power_on();
  bool powered() const { return powered_; }
  Ending run_for(std::uint64_t ns);
  Ending run_until(std::function<bool()> done, std::uint64_t max_ns);
  // Runs until virtual time `ns` (no-op when already there or past).
  Ending run_to(std::uint64_t ns);

 private:
  MachineConfig config_;
  std::unique_ptr<World> world_;  // outlives the board, whose parts read it
  Board board_;
  Mcu &mcu_;
  devices::Bmi088 *imu_ = nullptr;
  bool powered_ = false;
  EscBank *escs_ = nullptr;
};

// Each chip's model onto the machine's board, as its record says (sim/run/machine_<chip>.cpp).
ReceiverModel *add_receiver(Machine &m, const ReceiverConfig &config);
// Each chip's add function (sim/run/machine_<chip>.cpp), called by the constructor.
EscBank *add_escs(Machine &m, const EscConfig &config);
// Each chip's own assembly (sim/run/machine_<chip>.cpp).
devices::Bmi088 *add_imu(Machine &m, const ImuConfig &config);

}  // namespace sim::run
