#include "sim/world/world.h"

namespace sim {

WorldState StaticWorld::at_rest_level() {
  WorldState s;
  s.specific_force_body.m_s2 = Vec3(0, 0, kStandardGravity);
  s.environment.field_world.tesla = Vec3(20e-6, 0, -44e-6);
  return s;
}

StaticWorld::StaticWorld() : state_(at_rest_level()) {}

void StaticWorld::step(std::uint64_t now_ns, std::uint64_t /*dt_ns*/) {
  state_.time_ns = now_ns;
  ++steps_;
}

void StaticWorld::reset() {
  state_ = at_rest_level();
  commands_ = {};
  heater_duty_ = 0;
  steps_ = 0;
}

}  // namespace sim
