/*
 * Assembles a world, a board and its chips from one configuration, then runs them on virtual time.
 * The constructor builds everything but starts nothing. Each run call goes through power_on first,
 * which acts only once, and then hands over to the board.
 */
#include "sim/machine/machine.h"

#include <stdexcept>
#include <utility>

#include "sim/devices/kit/world_clock.h"
#include "sim/world/world.h"
#include "sim_rtos.h"

namespace sim::machine {

Machine::Machine(MachineConfig config)
    : config_(std::move(config)),
      world_(config_.make_world ? config_.make_world() : std::make_unique<StaticWorld>()),
      board_(config_.board),
      mcu_(board_.emplace_part<Mcu>(config_.mcu)) {
  if (!config_.vectors) throw std::invalid_argument("machine without an image to boot");
  if (!world_) throw std::invalid_argument("make_world made no world");
  if (config_.world_step_ns == 0) throw std::invalid_argument("world step of 0 ns");
  board_.emplace_part<kit::WorldClock>(*world_, config_.world_step_ns);
  chips_ = chip_registry();
  chips_.insert(chips_.end(), config_.extra_chips.begin(), config_.extra_chips.end());
  // Recording starts before power-on, so a waveform holds every edge from reset.
  for (const RecordedPin &r : config_.record)
    mcu_.record(r.pin, r.name);
  // An entry's add receives this half-built machine, so the world, MCU and full chip list must
  // already exist here.
  for (const ChipEntry &c : chips_)
    if (c.add) c.add(*this);
}

// Defined here because the header only forward-declares World, which unique_ptr must see complete
// to delete.
Machine::~Machine() = default;

// The first match wins, so a registry chip hides an extra one of the same name.
const ChipEntry *Machine::chip(const std::string &name) const {
  for (const ChipEntry &c : chips_)
    if (c.name == name) return &c;
  return nullptr;
}

void Machine::power_on() {
  if (powered_) return;
  powered_ = true;
  // The kernel is a board part made on first use: only touched when asked for.
  if (config_.start_tick != 0) sim::rtos::start_tick_at(config_.start_tick);
  if (config_.on_kernel_start) sim::rtos::on_kernel_start(config_.on_kernel_start);
  board_.power_on(config_.vectors);
  // Still ahead of any firmware code, since the reset context first executes when the board runs.
  if (config_.kernel_trace) sim::rtos::trace_enable(true);
}

Ending Machine::run_for(std::uint64_t ns) {
  power_on();
  return board_.run_for(ns);
}

Ending Machine::run_until(std::function<bool()> done, std::uint64_t max_ns) {
  power_on();
  return board_.run_until(std::move(done), max_ns);
}

Ending Machine::run_to(std::uint64_t ns) {
  power_on();
  const std::uint64_t now = board_.core().now_ns();
  // Guards the unsigned subtraction from wrapping: at 5 ms, a target of 8 ms runs 3 ms, and a
  // target of 2 ms runs 0.
  return board_.run_for(ns > now ? ns - now : 0);
}

}  // namespace sim::machine
