// Steps a sim::World at a fixed period on the board's wire clock, from power-on: step k runs at
// k * step_ns virtual nanoseconds (k = 1, 2, ...) after it starts, with dt = step_ns, so the
// world keeps its time across the core clock change. A board part: it starts when made, and
// power_on_reset() resets the world and restarts the steps from the current time. Lives here rather
// than in sim/world because the world knows nothing of the board's event queue.
//
//   auto &clock = board.emplace_part<sim::kit::WorldClock>(world, 1'000'000);  // 1 kHz steps
#pragma once

#include <cstdint>

#include "sim/mcu/board.h"
#include "sim/mcu/event.h"
#include "sim/world/world.h"

namespace sim::kit {

class WorldClock final : public BoardPart {
 public:
  WorldClock(World &world, std::uint64_t step_ns);
  void power_on_reset() override;

  World &world() { return world_; }
  std::uint64_t step_ns() const { return step_ns_; }

 private:
  void step();

  World &world_;
  std::uint64_t step_ns_;
  std::uint64_t next_ns_ = 0;
  Event event_;
};

}  // namespace sim::kit
