// The core's time base: exact conversions between core clock cycles and virtual nanoseconds across
// clock changes.
//
// Virtual time is kept as an exact rational: each clock segment (the time since the last clock
// change) starts at cycle base_cycles and nanosecond base_ns plus a fraction part / l, and adds
// per_cycle / l for each cycle, so the time at cycle base_cycles + k is
//   base_ns + floor((part + k * per_cycle) / l).
// Conversions happen on every recorded edge, every wire event scheduled and every clock-rate check
// of a pin-level device, so the divisions by the segment's constants are done with reciprocals
// worked out once per clock change; operands wider than 64 bits take the plain 128-bit division.
#pragma once

#include <cstdint>

namespace sim {

using Cycles = std::uint64_t;

class TimeBase {
 public:
  // Starts a new segment at cycle `now` with the clock at `hz` (> 0). The first call starts the
  // clock at cycle `now`, nanosecond 0; later ones fold the elapsed segment into the exact base.
  void set_hz(Cycles now, std::uint32_t hz);
  std::uint32_t hz() const { return hz_; }
  Cycles segment_start() const { return base_cycles_; }

  // Virtual time (floor) at cycle `c`; a cycle before the segment's start counts as its start.
  // Always inline: it is a handful of instructions at every edge a model stamps.
  [[gnu::always_inline]] std::uint64_t ns_at(Cycles c) const {
    const std::uint64_t k = c >= base_cycles_ ? c - base_cycles_ : 0;
    if (k < narrow_k_end_) [[likely]]
      return base_ns_ + by_l_.divide(narrow_part_ + k * narrow_per_cycle_);
    return ns_at_wide(k);
  }
  // ceil(ns / step): the cycles `ns` nanoseconds take at the current clock.
  Cycles cycles_for_ns(std::uint64_t ns) const {
    if (ns <= narrow_ns_max_) [[likely]]
      return by_step_num_.divide(ns * step_den_ + (step_num_ - 1));
    return cycles_for_ns_wide(ns);
  }
  // The cycle a wire event due at `ns` is scheduled at: the cycles it is ahead of cycle `now` at
  // the current clock, rounded up (`now` itself when it is not ahead).
  Cycles wire_cycle(Cycles now, std::uint64_t ns) const {
    const std::uint64_t t = ns_at(now);
    if (ns <= t) return now;
    return now + cycles_for_ns(ns - t);
  }
  // The first cycle of this segment at or after `ns` (the segment's start for an earlier `ns`);
  // ~0 for ns = ~0 (never). Rare (a clock change, the start of a run): plain division.
  Cycles cycle_at_ns(std::uint64_t ns) const;

  // floor(n / d) for a fixed d >= 1 by a multiply-high with m = floor((2^64 - 1) / d).
  // Why one correction suffices: 2^64/d - m lies in [1/d, 1], so for n < 2^64 the estimate
  // n*m/2^64 lies in (n/d - 1, n/d); its floor is floor(n/d) or one less, and the remainder
  // n - q*d tells which (it is then in [d, 2d)).
  struct Divisor {
    std::uint64_t d = 1;
    std::uint64_t m = ~std::uint64_t{0};
    static Divisor of(std::uint64_t d) { return {d, ~std::uint64_t{0} / d}; }
    [[gnu::always_inline]] std::uint64_t divide(std::uint64_t n) const {
      std::uint64_t q = static_cast<std::uint64_t>((static_cast<unsigned __int128>(n) * m) >> 64);
      if (n - q * d >= d) ++q;
      return q;
    }
  };

 private:
  std::uint64_t ns_at_wide(std::uint64_t k) const;
  Cycles cycles_for_ns_wide(std::uint64_t ns) const;

  std::uint32_t hz_ = 0;
  Cycles base_cycles_ = 0;
  std::uint64_t base_ns_ = 0;
  // The segment's fraction (the exact base is base_ns + base_num / base_den) and step
  // (1e9 / hz as a reduced fraction step_num / step_den).
  std::uint64_t base_num_ = 0;
  std::uint64_t base_den_ = 1;
  std::uint64_t step_num_ = 1;
  std::uint64_t step_den_ = 1;
  // l = lcm(base_den, step_den), part = base_num * l / base_den, per_cycle = step_num * l /
  // step_den, exactly (part and per_cycle may need more than 64 bits).
  std::uint64_t seg_l_ = 1;
  unsigned __int128 seg_part_ = 0;
  unsigned __int128 seg_per_cycle_ = 1;
  // The 64-bit forms for the fast paths and how far they reach: part + k * per_cycle fits in
  // 64 bits for k < narrow_k_end (0 when part or per_cycle itself does not fit), and
  // ns * step_den + step_num - 1 for ns <= narrow_ns_max.
  std::uint64_t narrow_part_ = 0;
  std::uint64_t narrow_per_cycle_ = 1;
  std::uint64_t narrow_k_end_ = 0;
  std::uint64_t narrow_ns_max_ = 0;
  Divisor by_l_;
  Divisor by_step_num_;
};

}  // namespace sim
