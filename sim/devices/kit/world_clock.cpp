/*
 * Drives the world from one event that books itself again after each step, one period after the
 * last planned time.
 */
#include "sim/devices/kit/world_clock.h"

#include <stdexcept>

namespace sim::kit {

WorldClock::WorldClock(World &world, std::uint64_t step_ns)
    : world_(world), step_ns_(step_ns), event_("world.step", [this] { step(); }) {
  // A zero period would book every next step at the same instant.
  if (step_ns_ == 0) throw std::invalid_argument("world step must be longer than 0 ns");
  // A clock made after power-on starts stepping now; power-on restarts it.
  next_ns_ = core().occurrence_ns() + step_ns_;
  event_.at_ns(next_ns_);
}

void WorldClock::power_on_reset() {
  world_.reset();
  next_ns_ = core().occurrence_ns() + step_ns_;
  event_.at_ns(next_ns_);
}

void WorldClock::step() {
  world_.step(next_ns_, step_ns_);
  next_ns_ += step_ns_;
  event_.at_ns(next_ns_);
}

}  // namespace sim::kit
