/*
 * Setters write straight into a StaticWorld's truth state or thermal model, reached through a
 * checked downcast, while the two plain temperature getters need just the base world's state.
 * Plain arrays become Eigen vectors here, which keeps Eigen out of the callers.
 */
#include "tests/support/world_truth.h"

#include <stdexcept>

#include "sim/world/world.h"

namespace fwtest {

namespace {
sim::StaticWorld &fixed(sim::World &w) {
  auto *s = dynamic_cast<sim::StaticWorld *>(&w);
  if (s == nullptr) throw std::logic_error("the machine's world is not a StaticWorld");
  return *s;
}
sim::Vec3 v3(Vec v) {
  return {v[0], v[1], v[2]};
}
}  // namespace

void set_specific_force(sim::World &w, Vec m_s2) {
  fixed(w).truth().specific_force_body.m_s2 = v3(m_s2);
}

void set_body_rate(sim::World &w, Vec rad_s) {
  fixed(w).truth().body_rate.rad_s = v3(rad_s);
}

void set_turned(sim::World &w, int axis, double angle_rad, double rate_rad_s) {
  sim::WorldState &t = fixed(w).truth();
  const sim::Vec3 a = sim::Vec3::Unit(axis);
  t.pose.attitude = sim::Quat(Eigen::AngleAxisd(angle_rad, a));
  // The turn axis has the same components in body and world axes, so it needs no rotation.
  t.body_rate.rad_s = rate_rad_s * a;
  // The conjugate brings the upward reaction to gravity into body axes: a quarter turn about axis
  // 0 gives (0, g, 0).
  t.specific_force_body.m_s2 = t.pose.attitude.conjugate() * sim::Vec3(0, 0, sim::kStandardGravity);
}

void hold_imu_temperature(sim::World &w, double celsius) {
  fixed(w).thermal().hold(sim::Temperature::from_celsius(celsius));
}

void release_imu_temperature(sim::World &w) {
  fixed(w).thermal().release();
}

double imu_temperature_c(const sim::World &w) {
  return w.state().imu_temperature.celsius();
}

double heater_duty(const sim::World &w) {
  // fixed() needs a non-const world; this reference cast throws std::bad_cast on a mismatch
  // instead.
  return dynamic_cast<const sim::StaticWorld &>(w).heater_duty();
}

double heater_equilibrium_c(sim::World &w, double gain_per_k, double set_c) {
  sim::StaticWorld &s = fixed(w);
  // Uses the air temperature at the time of the call.
  return s.thermal()
      .equilibrium(gain_per_k, sim::Temperature::from_celsius(set_c),
                   s.state().environment.air_temperature)
      .celsius();
}

double air_temperature_c(const sim::World &w) {
  return w.state().environment.air_temperature.celsius();
}

}  // namespace fwtest
