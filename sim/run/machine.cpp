/*
 * Builds a simulated board from one configuration record and runs it on virtual time. The
 * constructor makes the world, the board and the microcontroller, then adds the chips, which read
 * the machine's seed and world through the references they are given. Each run method powers the
 * board on first, and a flag makes that happen once.
 */
#include "sim/run/machine.h"

#include <stdexcept>
#include <utility>

#include "sim/devices/kit/world_clock.h"
#include "sim/world/world.h"
#include "sim_rtos.h"

namespace sim::run {

void add_magnetometer(Machine &m, const MagnetometerConfig &c);
void add_led(Machine &m, const LedConfig &c);
void add_buzzer(Machine &m, const BuzzerConfig &c);

// The members initialise in declaration order: config_ must hold the moved record before the world
// and board are built from it.
Machine::Machine(MachineConfig config)
    : config_(std::move(config)),
      world_(config_.make_world ? config_.make_world() : std::make_unique<StaticWorld>()),
      board_(config_.board),
      mcu_(board_.emplace_part<Mcu>(config_.mcu)) {
  if (!config_.vectors) throw std::invalid_argument("machine without an image to boot");
  if (!world_) throw std::invalid_argument("make_world made no world");
  if (config_.world_step_ns == 0) throw std::invalid_argument("world step of 0 ns");
  board_.emplace_part<kit::WorldClock>(*world_, config_.world_step_ns);
  add_magnetometer(*this, config_.magnetometer);
  add_led(*this, config_.led);
  add_buzzer(*this, config_.buzzer);
  add_receiver(*this, config_.receiver);
  add_barometer(*this, config_.barometer);
  imu_ = add_imu(*this, config_.imu);
  // Recording starts before power-on, so a waveform holds every edge from reset.
  for (const RecordedPin &r : config_.record)
    mcu_.record(r.pin, r.name);
  escs_ = add_escs(*this, config_.escs);
}

// Defined here because destroying the world needs its complete type, which the header only
// forward-declares.
Machine::~Machine() = default;

void Machine::power_on() {
  if (powered_) return;
  powered_ = true;
  // The kernel is a board part made on first use: only touched when asked for.
  if (config_.start_tick != 0) sim::rtos::start_tick_at(config_.start_tick);
  if (config_.on_kernel_start) sim::rtos::on_kernel_start(config_.on_kernel_start);
  board_.power_on(config_.vectors);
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

// The target is absolute: at 3 ms, run_to(5 ms) runs for 2 ms. The comparison keeps the unsigned
// subtraction from wrapping.
Ending Machine::run_to(std::uint64_t ns) {
  power_on();
  const std::uint64_t now = board_.core().now_ns();
  return board_.run_for(ns > now ? ns - now : 0);
}

}  // namespace sim::run
