// Steady wind, gusts and Dryden turbulence: the statistics of a long run against the model's
// parameters, within their sampling error.
#include "sim/world/wind.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace sim::world {
namespace {

using Eigen::Vector3d;

struct Series {
  std::vector<Vector3d> v;
  double dt_s;
};

// The turbulence of a vehicle at rest in a steady wind, sampled every dt.
Series record(const WindParams &p, double dt_s, int steps, std::uint64_t seed = 7) {
  Wind wind(p, seed);
  Series s{{}, dt_s};
  s.v.reserve(static_cast<std::size_t>(steps));
  for (int i = 0; i < steps; ++i) {
    wind.step(dt_s, Vector3d::Zero());
    s.v.push_back(wind.turbulence_mps());
  }
  return s;
}

// Variance and the correlation at a lag of `lag` samples along a unit direction.
struct Stats {
  double variance, correlation;
};
Stats stats(const Series &s, const Vector3d &dir, int lag) {
  double sum = 0, sum2 = 0, cross = 0;
  const std::size_t n = s.v.size();
  for (std::size_t i = 0; i < n; ++i) {
    const double x = s.v[i].dot(dir);
    sum += x;
    sum2 += x * x;
    if (i + static_cast<std::size_t>(lag) < n) cross += x * s.v[i + lag].dot(dir);
  }
  const double count = static_cast<double>(n);
  const double mean = sum / count;
  const double var = sum2 / count - mean * mean;
  const double cov = cross / (count - lag) - mean * mean;
  return {var, cov / var};
}

// 10 m/s of wind blowing towards the west (world +y), sigma 1.5 m/s,
// L = 10 m: a time scale of 1 s, sampled every 10 ms for 20 000 time scales. The variance's
// sampling error is then about sqrt(2 / 20000) = 1 %, the correlation's about 0.01; the lateral
// filter's stepping adds dt / T = 1 %.
TEST(Turbulence, VarianceAndCorrelationLengthMatchTheDrydenModel) {
  WindParams p;
  p.steady_mps = Vector3d(0.0, 10.0, 0.0);
  p.intensity_mps = 1.5;
  p.length_scale_m = 10.0;
  const Series s = record(p, 0.01, 2'000'000);
  const int lag = 100;  // one length scale of air carried past: 10 m at 10 m/s
  struct Axis {
    const char *name;
    Vector3d dir;
    double correlation_at_l;  // exp(-1) along the wind, (1 - 1/2) exp(-1) across
  };
  for (const Axis &a : {Axis{"along the wind (west)", Vector3d::UnitY(), std::exp(-1.0)},
                        Axis{"across it (south)", -Vector3d::UnitX(), 0.5 * std::exp(-1.0)},
                        Axis{"vertical", Vector3d::UnitZ(), 0.5 * std::exp(-1.0)}}) {
    const Stats st = stats(s, a.dir, lag);
    std::printf("[ measured ] %s: sigma %.4f m/s, correlation at L %.4f (model %.4f)\n", a.name,
                std::sqrt(st.variance), st.correlation, a.correlation_at_l);
    EXPECT_NEAR(st.variance / (1.5 * 1.5), 1.0, 0.05) << a.name;
    EXPECT_NEAR(st.correlation, a.correlation_at_l, 0.03) << a.name;
  }
  // The longitudinal correlation length, as a length: -x / ln R(x).
  const Stats along = stats(s, Vector3d::UnitY(), lag);
  EXPECT_NEAR(-10.0 / std::log(along.correlation), 10.0, 0.8);
}

TEST(Turbulence, IsSeededAndNoneWithoutIntensity) {
  WindParams p;
  p.intensity_mps = 1.0;
  p.length_scale_m = 50.0;
  const Series a = record(p, 0.001, 1000, 3), b = record(p, 0.001, 1000, 3),
               c = record(p, 0.001, 1000, 4);
  EXPECT_EQ(a.v, b.v);
  EXPECT_NE(a.v, c.v);
  p.intensity_mps = 0.0;
  for (const Vector3d &v : record(p, 0.001, 1000).v)
    ASSERT_EQ(v, Vector3d::Zero());
}

TEST(Gusts, RiseAndFallAsOneMinusCosineOnTopOfTheSteadyWind) {
  WindParams p;
  p.steady_mps = Vector3d(2.0, 0.0, 0.0);
  p.gusts = {{3.0, 2.0, Vector3d(0.0, -4.0, 1.0)}};
  const Wind w(p);
  struct Case {
    double t_s;
    Vector3d wind;
  };
  for (const Case &c : {Case{2.9, Vector3d(2, 0, 0)}, Case{3.5, Vector3d(2, -2, 0.5)},
                        Case{4.0, Vector3d(2, -4, 1)}, Case{4.5, Vector3d(2, -2, 0.5)},
                        Case{5.1, Vector3d(2, 0, 0)}})
    EXPECT_NEAR((w.steady_and_gusts(c.t_s) - c.wind).norm(), 0.0, 1e-12) << c.t_s << " s";
}

}  // namespace
}  // namespace sim::world
