// The core's time base: the clock-change bookkeeping and the wide (128-bit) conversions.
#include "sim/mcu/time_base.h"

#include <numeric>

namespace sim {

namespace {
using u128 = unsigned __int128;
constexpr std::uint64_t kMax64 = ~std::uint64_t{0};
constexpr std::uint64_t kNsPerS = 1'000'000'000ull;
}  // namespace

// `now` must not lie before the current segment's start, because the elapsed count is an unsigned
// difference.
void TimeBase::set_hz(Cycles now, std::uint32_t hz) {
  // Fold the elapsed segment into the exact base, then start a new segment.
  if (hz_ != 0) {
    const std::uint64_t k = now - base_cycles_;
    const u128 num = seg_part_ + u128(k) * seg_per_cycle_;
    base_ns_ += static_cast<std::uint64_t>(num / seg_l_);
    const std::uint64_t rem = static_cast<std::uint64_t>(num % seg_l_);
    const std::uint64_t g = std::gcd(rem, seg_l_);
    base_num_ = rem / g;
    base_den_ = seg_l_ / g;
    if (base_num_ == 0) base_den_ = 1;
  }
  base_cycles_ = now;
  hz_ = hz;
  const std::uint64_t g = std::gcd(kNsPerS, std::uint64_t{hz});
  step_num_ = kNsPerS / g;
  step_den_ = hz / g;
  // One cycle at 16 MHz is 125/2 ns, leaving base 62 and fraction 1/2. Changing to 100 MHz then
  // gives l = 2, part = 1 and per_cycle = 20, so the next cycle is at 62 + floor(21 / 2) = 72 ns,
  // with no rounding carried over.
  seg_l_ = std::lcm(base_den_, step_den_);
  seg_part_ = u128(base_num_) * (seg_l_ / base_den_);
  seg_per_cycle_ = u128(step_num_) * (seg_l_ / step_den_);

  by_l_ = Divisor::of(seg_l_);
  by_step_num_ = Divisor::of(step_num_);
  narrow_ns_max_ = (kMax64 - (step_num_ - 1)) / step_den_;
  narrow_k_end_ = 0;
  if ((seg_part_ >> 64) == 0 && (seg_per_cycle_ >> 64) == 0) {
    narrow_part_ = static_cast<std::uint64_t>(seg_part_);
    narrow_per_cycle_ = static_cast<std::uint64_t>(seg_per_cycle_);
    const std::uint64_t k_max = (kMax64 - narrow_part_) / narrow_per_cycle_;
    narrow_k_end_ = k_max == kMax64 ? kMax64 : k_max + 1;  // k = 2^64 - 1 then goes wide
  }
}

std::uint64_t TimeBase::ns_at_wide(std::uint64_t k) const {
  return base_ns_ + static_cast<std::uint64_t>((seg_part_ + u128(k) * seg_per_cycle_) / seg_l_);
}

// Adding step_num_ - 1 rounds up: 100 ns at 16 MHz is (200 + 124) / 125 = 2 cycles.
Cycles TimeBase::cycles_for_ns_wide(std::uint64_t ns) const {
  return static_cast<Cycles>((u128(ns) * step_den_ + step_num_ - 1) / step_num_);
}

Cycles TimeBase::cycle_at_ns(std::uint64_t ns) const {
  if (ns == kMax64) return kMax64;
  if (ns <= base_ns_) return base_cycles_;
  const u128 want = u128(ns - base_ns_) * seg_l_;
  // Guards the unsigned subtraction below.
  if (want <= seg_part_) return base_cycles_;
  // Rounds up to the first cycle that reaches `ns`. With base 62, l = 2, part = 1 and per_cycle =
  // 20, 80 ns gives (36 - 1 + 19) / 20 = 2.
  const u128 k = (want - seg_part_ + seg_per_cycle_ - 1) / seg_per_cycle_;
  return base_cycles_ + static_cast<Cycles>(k);
}

}  // namespace sim
