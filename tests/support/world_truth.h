// Truth on the machine's world in plain numbers, for test files that include the vendor headers
// (whose register macros break Eigen, so they cannot include sim/world). SI units, body axes
// forward-left-up. The machine's world must be a StaticWorld (the default).
#pragma once

#include <array>

namespace sim {
class World;
}

namespace fwtest {

using Vec = std::array<double, 3>;

void set_specific_force(sim::World &w, Vec m_s2);
void set_body_rate(sim::World &w, Vec rad_s);
// Attitude turned by `angle_rad` about body axis `axis` (0 x, 1 y, 2 z) from level, turning at
// `rate_rad_s` about it, with the specific force of a vehicle held still in that attitude
// against gravity (what an accelerometer on a slowly turned table reads).
void set_turned(sim::World &w, int axis, double angle_rad, double rate_rad_s);
// The die held at `celsius` whatever the heater does; release_imu_temperature lets it go.
void hold_imu_temperature(sim::World &w, double celsius);
void release_imu_temperature(sim::World &w);
double imu_temperature_c(const sim::World &w);
double heater_duty(const sim::World &w);
// The thermal model's prediction under a proportional heater law (duty = gain * (set - T)).
double heater_equilibrium_c(sim::World &w, double gain_per_k, double set_c);
double air_temperature_c(const sim::World &w);

}  // namespace fwtest
