// The air's motion at the vehicle, world axes (north, west, up): a steady wind, gusts at given
// times, and seeded turbulence in the Dryden form.
//
// Turbulence. The field is frozen and carried past the vehicle at the speed of the mean wind
// against it (Taylor's hypothesis), so a length scale L becomes a time scale L / V. The
// longitudinal component (along the mean wind's horizontal direction, north in still air) has the
// Dryden spectrum 2 L / (pi V) / (1 + (L w / V)^2), exactly a first-order Gauss-Markov process:
// correlation exp(-x / L) at a distance x. The lateral (horizontal, across it) and vertical
// components have the Dryden form (1 + 3 (L w / V)^2) / (1 + (L w / V)^2)^2, realised as two
// first-order stages; their correlation is (1 - x / 2L) exp(-x / L). Every component has the
// standard deviation `intensity_mps` and the one length scale (the isotropic choice of the
// standard's medium and high altitudes). A vehicle hovering in still mean air would freeze the
// field; the carrying speed is held at 0.5 m/s at least.
#pragma once

#include <Eigen/Core>
#include <Eigen/Geometry>
#include <cstdint>
#include <random>
#include <vector>

namespace sim::world {

// A "1 - cosine" gust: from `at_s` over `duration_s` the wind rises to `velocity_mps` (world axes)
// above the rest and falls back to it.
struct Gust {
  double at_s = 0.0;
  double duration_s = 1.0;
  Eigen::Vector3d velocity_mps = Eigen::Vector3d::Zero();
};

struct WindParams {
  Eigen::Vector3d steady_mps = Eigen::Vector3d::Zero();
  std::vector<Gust> gusts;
  double intensity_mps = 0.0;  // turbulence standard deviation per component; 0: none
  double length_scale_m = 100.0;
};

inline constexpr double kMinimumCarryingSpeedMps = 0.5;

class Wind {
 public:
  explicit Wind(WindParams params = {}, std::uint64_t seed = 1);

  // Advances the turbulence by dt_s for a vehicle moving at `vehicle_velocity_mps` (world) and
  // returns the wind at the new time.
  Eigen::Vector3d step(double dt_s, const Eigen::Vector3d &vehicle_velocity_mps);
  Eigen::Vector3d velocity_mps() const { return steady_and_gusts(time_s_) + turbulence_mps(); }
  // The turbulence alone, world axes.
  Eigen::Vector3d turbulence_mps() const;
  Eigen::Vector3d steady_and_gusts(double t_s) const;
  double time_s() const { return time_s_; }
  const WindParams &params() const { return params_; }

 private:
  WindParams params_;
  std::mt19937_64 rng_;
  std::normal_distribution<double> normal_{0.0, 1.0};
  double time_s_ = 0.0;
  // Unit-variance states: longitudinal, then the lateral and vertical two-stage filters.
  double u_ = 0.0;
  double v1_ = 0.0, v2_ = 0.0;
  double w1_ = 0.0, w2_ = 0.0;
};

}  // namespace sim::world
