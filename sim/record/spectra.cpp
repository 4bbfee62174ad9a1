/*
 * Turns a stream of samples into running sums of spectra. Samples collect in one buffer per
 * channel; a full buffer is windowed, transformed and added to the sums, and its second half
 * starts the next segment. psd() only scales those sums, so it can be called at any point of a
 * run.
 */
#include "sim/record/spectra.h"

#include <cmath>
#include <stdexcept>

namespace sim::record {

void fft(std::vector<std::complex<double>> &x) {
  const std::size_t n = x.size();
  // A power of two has one bit set, so n & (n - 1) is 0 (8 & 7), while 6 & 5 leaves 4. Zero would
  // pass that test and is refused separately.
  if (n == 0 || (n & (n - 1)) != 0) throw std::invalid_argument("FFT length not a power of two");
  // j counts in bit-reversed order, carrying from the top bit down: for n = 8 it runs 4, 2, 6, 1,
  // 5, 3, 7.
  for (std::size_t i = 1, j = 0; i < n; ++i) {
    std::size_t bit = n >> 1;
    for (; j & bit; bit >>= 1)
      j ^= bit;
    j ^= bit;
    // Each pair is met twice, so swapping only when i < j keeps the second visit from undoing the
    // first.
    if (i < j) std::swap(x[i], x[j]);
  }
  for (std::size_t len = 2; len <= n; len <<= 1) {
    const double a = -2.0 * M_PI / static_cast<double>(len);
    const std::complex<double> w(std::cos(a), std::sin(a));
    for (std::size_t i = 0; i < n; i += len) {
      std::complex<double> wk(1.0, 0.0);
      for (std::size_t k = 0; k < len / 2; ++k) {
        const std::complex<double> u = x[i + k], v = x[i + k + len / 2] * wk;
        x[i + k] = u + v;
        x[i + k + len / 2] = u - v;
        wk *= w;
      }
    }
  }
}

Spectra::Spectra(std::size_t channels, std::size_t segment)
    : channels_(channels),
      n_(segment),
      window_(segment),
      buf_(channels, std::vector<double>(segment)),
      sum_(channels, std::vector<double>(segment / 2 + 1, 0.0)),
      work_(segment) {
  if (segment < 4 || (segment & (segment - 1)) != 0)
    throw std::invalid_argument("segment length not a power of two");
  for (std::size_t i = 0; i < n_; ++i) {
    // Divides by n_, not n_ - 1, which makes the window periodic: for n_ = 4 the weights are 0,
    // 0.5, 1, 0.5.
    window_[i] =
        0.5 - 0.5 * std::cos(2.0 * M_PI * static_cast<double>(i) / static_cast<double>(n_));
    window_power_ += window_[i] * window_[i];
  }
}

void Spectra::add(const double *values) {
  for (std::size_t c = 0; c < channels_; ++c)
    buf_[c][fill_] = values[c];
  // With segments of 8, the first is taken after 8 samples and later ones after every 4 more.
  if (++fill_ < n_) return;
  take_segment();
  // Half the segment stays as the start of the next one.
  for (auto &b : buf_)
    std::copy(b.begin() + static_cast<std::ptrdiff_t>(n_ / 2), b.end(), b.begin());
  fill_ = n_ / 2;
}

void Spectra::add_gap() {
  // Old samples are simply overwritten; the sums of finished segments stay.
  fill_ = 0;
}

void Spectra::take_segment() {
  for (std::size_t c = 0; c < channels_; ++c) {
    // The segment's mean off, so that a steady value (gravity on z) does not leak into the
    // lowest bins through the window.
    double mean = 0;
    for (double v : buf_[c])
      mean += v;
    mean /= static_cast<double>(n_);
    for (std::size_t i = 0; i < n_; ++i)
      work_[i] = {(buf_[c][i] - mean) * window_[i], 0.0};
    fft(work_);
    for (std::size_t k = 0; k <= n_ / 2; ++k)
      sum_[c][k] += std::norm(work_[k]);
  }
  ++segments_;
}

std::vector<std::vector<double>> Spectra::psd(double sample_hz) const {
  std::vector<std::vector<double>> out(channels_, std::vector<double>(n_ / 2 + 1, 0.0));
  if (segments_ == 0) return out;
  // Dividing by the window's power undoes what the window took from the signal.
  const double scale = 1.0 / (sample_hz * window_power_ * static_cast<double>(segments_));
  for (std::size_t c = 0; c < channels_; ++c)
    for (std::size_t k = 0; k <= n_ / 2; ++k) {
      // One-sided: every bin but DC and Nyquist carries its negative-frequency twin.
      const double twice = (k == 0 || k == n_ / 2) ? 1.0 : 2.0;
      out[c][k] = sum_[c][k] * scale * twice;
    }
  return out;
}

}  // namespace sim::record
