#include "sim/world/wind.h"

#include <algorithm>
#include <cmath>

namespace sim::world {

namespace {

constexpr double kSqrt3 = 1.7320508075688772;

// The two-stage lateral filter's output from its unit-variance stages: (1 - sqrt 3) x2 + sqrt 3
// x1 has twice the variance of x1, hence the 1 / sqrt 2.
double lateral(double x1, double x2) {
  return ((1.0 - kSqrt3) * x2 + kSqrt3 * x1) / std::sqrt(2.0);
}

}  // namespace

Wind::Wind(WindParams params, std::uint64_t seed)
    : params_(std::move(params)), rng_(seed ^ 0x77696e64ull /* "wind": apart from other models */) {
  if (params_.intensity_mps > 0.0) {
    // Start in the process's stationary state, not at rest, so that the first seconds are as
    // turbulent as the rest. The lateral stages' second state starts at the first's: close to
    // stationary, and any difference decays within a time scale.
    u_ = normal_(rng_);
    v1_ = v2_ = normal_(rng_);
    w1_ = w2_ = normal_(rng_);
  }
}

Eigen::Vector3d Wind::steady_and_gusts(double t_s) const {
  Eigen::Vector3d v = params_.steady_mps;
  for (const Gust &g : params_.gusts) {
    const double x = (t_s - g.at_s) / g.duration_s;
    if (x > 0.0 && x < 1.0) v += g.velocity_mps * 0.5 * (1.0 - std::cos(2.0 * M_PI * x));
  }
  return v;
}

Eigen::Vector3d Wind::turbulence_mps() const {
  if (!(params_.intensity_mps > 0.0)) return Eigen::Vector3d::Zero();
  // Longitudinal along the steady wind's horizontal direction, north in still air.
  Eigen::Vector3d along(params_.steady_mps.x(), params_.steady_mps.y(), 0.0);
  along = along.norm() > 1e-9 ? along.normalized() : Eigen::Vector3d::UnitX();
  const Eigen::Vector3d across = Eigen::Vector3d::UnitZ().cross(along);
  return params_.intensity_mps *
         (u_ * along + lateral(v1_, v2_) * across + lateral(w1_, w2_) * Eigen::Vector3d::UnitZ());
}

Eigen::Vector3d Wind::step(double dt_s, const Eigen::Vector3d &vehicle_velocity_mps) {
  time_s_ += dt_s;
  if (params_.intensity_mps > 0.0) {
    const double carry = std::max((steady_and_gusts(time_s_) - vehicle_velocity_mps).norm(),
                                  kMinimumCarryingSpeedMps);
    // Exact for the first-order stage; the second stages follow their input held over the step,
    // which is exact to dt / T (a millisecond against seconds).
    const double a = std::exp(-dt_s * carry / params_.length_scale_m);
    const double b = std::sqrt(1.0 - a * a);
    u_ = a * u_ + b * normal_(rng_);
    v2_ = a * v2_ + (1.0 - a) * v1_;
    v1_ = a * v1_ + b * normal_(rng_);
    w2_ = a * w2_ + (1.0 - a) * w1_;
    w1_ = a * w1_ + b * normal_(rng_);
  }
  return velocity_mps();
}

}  // namespace sim::world
