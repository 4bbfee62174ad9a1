// Power spectral density of a few signals sampled together, by Welch's method: Hann-windowed
// segments overlapping by half, each one's periodogram averaged. Streams: a segment's samples are
// all it holds, so memory does not grow with the run. A gap (add_gap) drops the segment begun
// before it, so only runs of consecutive samples are averaged (the time in the air, say).
#pragma once

#include <complex>
#include <cstddef>
#include <vector>

namespace sim::record {

class Spectra {
 public:
  // `channels` signals, segments of `segment` samples (a power of two).
  Spectra(std::size_t channels, std::size_t segment);
  void add(const double *values);  // one sample of every channel
  void add_gap();
  std::size_t segments() const { return segments_; }
  std::size_t segment_length() const { return n_; }
  // One-sided PSD per channel at the bins k = 0 .. n/2, in the signal's unit squared per Hz, for
  // samples `sample_hz` apart; all zero before the first whole segment.
  std::vector<std::vector<double>> psd(double sample_hz) const;

 private:
  void take_segment();

  std::size_t channels_, n_;
  std::vector<double> window_;
  double window_power_ = 0;               // sum of the window's squares
  std::vector<std::vector<double>> buf_;  // per channel, the samples of the current segment
  std::vector<std::vector<double>> sum_;  // per channel, the periodograms summed
  std::size_t fill_ = 0, segments_ = 0;
  std::vector<std::complex<double>> work_;
};

// In-place radix-2 FFT; the length must be a power of two.
void fft(std::vector<std::complex<double>> &x);

}  // namespace sim::record
