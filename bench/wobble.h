// Benchmark inputs: a table of plausible values that a benchmark loop steps through, so that the
// compiler can neither fold the work nor let the state settle to a fixed point.
#pragma once

#include <array>
#include <cmath>
#include <cstddef>

namespace bench {

inline constexpr std::size_t kTable = 256;

// One slow period over the table plus a ripple of a tenth of it at `ripple` times the rate, all
// scaled by `amplitude`.
inline std::array<float, kTable> Wobble(float amplitude, double ripple) {
  std::array<float, kTable> t{};
  for (std::size_t n = 0; n < kTable; ++n) {
    const double phase = 2.0 * 3.141592653589793 * static_cast<double>(n) / kTable;
    t[n] = amplitude * static_cast<float>(std::sin(phase) + 0.1 * std::sin(ripple * phase));
  }
  return t;
}

}  // namespace bench
