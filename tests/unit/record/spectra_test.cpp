// The spectra of the report: a tone shows at its frequency, the area under a spectrum is the
// signal's variance (so the units per hertz are right), and a gap starts the segment afresh.
#include "sim/record/spectra.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>

namespace {

TEST(Spectra, AToneShowsAtItsFrequencyWithItsPower) {
  struct Case {
    double hz, amplitude;
  };
  const double fs = 400.0;
  for (const Case c : {Case{18.0, 30.0}, Case{50.0, 1.0}, Case{123.4, 0.2}}) {
    sim::record::Spectra s(1, 512);
    for (int i = 0; i < 400 * 10; ++i) {
      const double v = 5.0 + c.amplitude * std::sin(2 * M_PI * c.hz * i / fs);
      s.add(&v);
    }
    const auto p = s.psd(fs)[0];
    const double df = fs / 512;
    std::size_t peak = 0;
    double area = 0;
    for (std::size_t k = 0; k < p.size(); ++k) {
      if (p[k] > p[peak]) peak = k;
      area += p[k] * df;
    }
    EXPECT_NEAR(static_cast<double>(peak) * df, c.hz, df) << c.hz;
    // A sine's power is A^2 / 2; the steady 5 is taken off.
    EXPECT_NEAR(area, c.amplitude * c.amplitude / 2, 0.02 * c.amplitude * c.amplitude) << c.hz;
  }
}

TEST(Spectra, WhiteNoiseIsFlatAtItsVarianceOverTheBand) {
  const double fs = 400.0, sigma = 2.0;
  std::mt19937 rng(7);
  std::normal_distribution<double> noise(0.0, sigma);
  sim::record::Spectra s(2, 256);
  for (int i = 0; i < 200'000; ++i) {
    const double v[2] = {noise(rng), 0.5 * noise(rng)};
    s.add(v);
  }
  const auto p = s.psd(fs);
  const double level = sigma * sigma / (fs / 2);  // one-sided, flat to the Nyquist frequency
  double mid = 0;
  for (std::size_t k = 10; k < 118; ++k)
    mid += p[0][k];
  mid /= 108;
  EXPECT_NEAR(mid, level, 0.05 * level);
  EXPECT_NEAR(p[1][60] / p[0][60], 0.25, 0.1) << "the channels are kept apart";
}

TEST(Spectra, OnlyWholeRunsOfSamplesMakeSegments) {
  sim::record::Spectra s(1, 64);
  const double v = 1.0;
  for (int i = 0; i < 63; ++i)
    s.add(&v);
  s.add_gap();
  for (int i = 0; i < 63; ++i)
    s.add(&v);
  EXPECT_EQ(s.segments(), 0u);
  s.add(&v);
  EXPECT_EQ(s.segments(), 1u);
  for (int i = 0; i < 32; ++i)
    s.add(&v);
  EXPECT_EQ(s.segments(), 2u) << "segments overlap by half";
  const auto p = s.psd(400.0);
  for (double x : p[0])
    EXPECT_EQ(x, 0.0) << "a constant has no power once its mean is off";
  EXPECT_THROW(sim::record::Spectra(1, 100), std::invalid_argument);
}

}  // namespace
