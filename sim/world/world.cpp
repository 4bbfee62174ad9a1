/*
 * Serves a motionless, level world in which a step updates just the time stamp, the die
 * temperature and the step count.
 */
#include "sim/world/world.h"

namespace sim {

WorldState StaticWorld::at_rest_level() {
  WorldState s;
  s.specific_force_body.m_s2 = Vec3(0, 0, kStandardGravity);
  s.environment.field_world.tesla = Vec3(20e-6, 0, -44e-6);
  return s;
}

StaticWorld::StaticWorld()
    : state_(at_rest_level()), thermal_({}, state_.environment.air_temperature) {}

void StaticWorld::step(std::uint64_t now_ns, std::uint64_t dt_ns) {
  state_.time_ns = now_ns;
  thermal_.step(static_cast<double>(dt_ns) * 1e-9, heater_duty_,
                state_.environment.air_temperature);
  state_.imu_temperature = thermal_.temperature();
  ++steps_;
}

void StaticWorld::reset() {
  // Discards whatever was set through truth(), and comes first because the new thermal model
  // starts from this state's air temperature.
  state_ = at_rest_level();
  thermal_ = ImuThermal({}, state_.environment.air_temperature);
  commands_ = {};
  heater_duty_ = 0;
  steps_ = 0;
}

}  // namespace sim
