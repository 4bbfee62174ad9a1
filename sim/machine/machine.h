// One machine assembly for every harness: the runner, the firmware tests, the board tests and the
// benchmarks all get their board from here, so a new chip or the world is wired in one place.
//
// A MachineConfig says what the machine is: the MCU's board-level facts, the board options, the
// image to boot (its vector table), which pins are recorded from power-on, whether the kernel trace
// records, the tick the kernel starts from and a hook that runs once inside osKernelStart (after
// the image created its own threads, before the first one runs). Its chips are the chip
// registry's (chips.h): each has its record in the configuration, present, absent or faulty by
// configuration, and is fitted by the constructor in the registry's order.
//
// The world: the machine owns one (a StaticWorld unless `make_world` makes another) and steps it
// on the virtual clock every `world_step_ns`; every model that samples truth reads machine.world().
//
//   sim::machine::MachineConfig c = sim::machine::firmware_machine();   // the real firmware image
//   c.record.push_back({sim::PE(9), "motor 1"});
//   sim::machine::Machine m(c);
//   m.run_for(3'000'000'000);                                            // powers on first
//   sim::devices::Spl06 *baro = m.part<sim::devices::Spl06>();          // null when not fitted
//
// Images: firmware_machine() (sim/machine/firmware_machine.h, linked only where the firmware is)
// fills in the firmware's vectors; board tests pass a vector table of their own.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "sim/machine/chips.h"
#include "sim/mcu/board.h"
#include "sim/mcu/mcu.h"

namespace sim {
class World;  // sim/world/world.h: the machine's users that need the world's types include it
}

namespace sim::machine {

struct RecordedPin {
  Pin pin;
  std::string name;  // empty: the pin's own name ("PE9")
};

struct MachineConfig : ChipRecords {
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

  // Chips of the machine's user's own (a test's), fitted after the registry's.
  std::vector<ChipEntry> extra_chips;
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
  // A chip's model (or any board part) by its type; null when not fitted.
  template <class Model>
  Model *part() {
    return board_.part<Model>();
  }
  // The registry's chips and the configuration's extra ones, in the order they were fitted.
  const std::vector<ChipEntry> &chips() const { return chips_; }
  const ChipEntry *chip(const std::string &name) const;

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
  std::vector<ChipEntry> chips_;
  bool powered_ = false;
};

}  // namespace sim::machine
