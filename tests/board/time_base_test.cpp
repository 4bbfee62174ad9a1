// The core's time base against exact rational arithmetic: the reciprocal divisions, every
// conversion at the clocks the firmware and the tests use (and odd ones), across clock changes,
// at the edges of the 64-bit fast paths and beyond them, and the round trips the core relies on.
#include "sim/mcu/time_base.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <numeric>
#include <optional>
#include <random>
#include <string>
#include <vector>

namespace {

using sim::Cycles;
using sim::TimeBase;
using u128 = unsigned __int128;
using u64 = std::uint64_t;
constexpr u64 kMax = ~u64{0};
constexpr u64 kNsPerS = 1'000'000'000ull;

u128 lcm128(u128 a, u128 b) {
  u128 x = a, y = b;
  while (y != 0) {
    const u128 r = x % y;
    x = y;
    y = r;
  }
  return a / x * b;
}

// Exact virtual time kept as whole ns + frac / den with den a multiple of every clock seen, in
// plain 128-bit arithmetic from hz directly (not from a reduced step), so it shares nothing with
// the time base but the arithmetic's definition.
struct Reference {
  Cycles start = 0;
  u64 whole = 0;
  u128 frac = 0;
  u128 den = 1;
  u64 hz = 0;

  void set_hz(Cycles now, std::uint32_t hz_new) {
    if (hz != 0) {
      const std::optional<u128> n = numerator(now - start);
      EXPECT_TRUE(n.has_value()) << "reference overflow at a clock change";
      const u128 d = lcm128(den, hz);
      whole += static_cast<u64>(*n / d);
      frac = *n % d;
      den = d;
      const u128 g = frac == 0 ? den : gcd128(frac, den);
      frac /= g;
      den /= g;
    }
    start = now;
    hz = hz_new;
  }
  static u128 gcd128(u128 a, u128 b) {
    while (b != 0) {
      const u128 r = a % b;
      a = b;
      b = r;
    }
    return a;
  }
  // (frac + k * 1e9 / hz) over lcm(den, hz), or nothing when it leaves 128 bits.
  std::optional<u128> numerator(u64 k) const {
    const u128 d = lcm128(den, hz);
    u128 step = 0, moved = 0, sum = 0;
    if (__builtin_mul_overflow(u128(kNsPerS), d / hz, &step)) return std::nullopt;
    if (__builtin_mul_overflow(u128(k), step, &moved)) return std::nullopt;
    if (__builtin_add_overflow(frac * (d / den), moved, &sum)) return std::nullopt;
    return sum;
  }
  // The time at `c` as the core keeps it: 64 bits, wrapping past them.
  std::optional<u64> ns_at(Cycles c) const {
    const std::optional<u128> n = numerator(c >= start ? c - start : 0);
    if (!n) return std::nullopt;
    return whole + static_cast<u64>(*n / lcm128(den, hz));
  }
  // The same when it fits in 64 bits without wrapping.
  std::optional<u64> unwrapped_ns_at(Cycles c) const {
    const std::optional<u128> n = numerator(c >= start ? c - start : 0);
    if (!n) return std::nullopt;
    const u128 t = whole + *n / lcm128(den, hz);
    if ((t >> 64) != 0) return std::nullopt;
    return static_cast<u64>(t);
  }
  Cycles cycles_for_ns(u64 ns) const {  // ceil(ns * hz / 1e9)
    return static_cast<Cycles>((u128(ns) * hz + kNsPerS - 1) / kNsPerS);
  }
  // The first k at which part + k * per_cycle no longer fits in 64 bits, worked out the way the
  // segment's reduced constants are defined (l = lcm of the reduced denominators).
  std::optional<u64> narrow_edge() const {
    const u64 g = std::gcd(kNsPerS, hz);
    const u128 step_num = kNsPerS / g, step_den = hz / g;
    const u128 l = lcm128(den, step_den);
    const u128 part = frac * (l / den), per_cycle = step_num * (l / step_den);
    if ((part >> 64) != 0 || (per_cycle >> 64) != 0) return std::nullopt;
    return static_cast<u64>((kMax - part) / per_cycle);
  }
  u64 narrow_ns_edge() const {
    const u64 g = std::gcd(kNsPerS, hz);
    return (kMax - (kNsPerS / g - 1)) / (hz / g);
  }
};

// Values spread over every magnitude: a random bit length, then random bits below it.
u64 any_magnitude(std::mt19937_64 &rng) {
  const unsigned bits = static_cast<unsigned>(rng() % 65);
  if (bits == 0) return 0;
  const u64 v = rng();
  return bits == 64 ? v : (v & ((u64{1} << bits) - 1)) | (u64{1} << (bits - 1));
}

std::vector<u64> around(u64 centre, u64 radius) {
  std::vector<u64> v;
  for (u64 d = 0; d <= radius; ++d) {
    if (centre >= d) v.push_back(centre - d);
    if (d != 0 && centre <= kMax - d) v.push_back(centre + d);
  }
  return v;
}

// Every conversion of the current segment against the reference at the segment's edges and at
// `samples` random points, counting the values compared in `compared`.
void compare_segment(const TimeBase &tb, const Reference &ref, std::mt19937_64 &rng, int samples,
                     u64 &compared) {
  const Cycles start = ref.start;
  std::vector<u64> ks = {0, 1, 2, 3, kMax - start};
  for (unsigned b = 1; b < 64; ++b) {
    for (u64 k : around(u64{1} << b, 1))
      ks.push_back(k);
  }
  if (const auto edge = ref.narrow_edge()) {
    for (u64 k : around(*edge, 4))
      ks.push_back(k);
  }
  for (int i = 0; i < samples; ++i)
    ks.push_back(any_magnitude(rng));

  for (u64 k : ks) {
    if (k > kMax - start) continue;
    const Cycles c = start + k;
    const std::optional<u64> want = ref.ns_at(c);
    if (!want) continue;  // beyond 128-bit arithmetic (thousands of years at the slowest clocks)
    ++compared;
    ASSERT_EQ(tb.ns_at(c), *want) << "cycle " << c << " (k " << k << ") at " << ref.hz << " Hz";
    // A wire event due at a later time lands on the first cycle it is not ahead of, as the
    // plain formula rounds it.
    const u64 ahead = any_magnitude(rng) >> (rng() % 64);
    if (*want <= kMax - ahead) {
      const u64 due = *want + ahead;
      const Cycles w = tb.wire_cycle(c, due);
      ASSERT_EQ(w, ahead == 0 ? c : c + ref.cycles_for_ns(due - *want)) << "due " << due;
    }
  }
  // Cycles before the segment's start count as its start.
  if (start > 0) {
    ASSERT_EQ(tb.ns_at(start - 1), *ref.ns_at(start));
    ASSERT_EQ(tb.ns_at(0), *ref.ns_at(start));
  }

  std::vector<u64> nss = {0, 1, 2, 999, 1000, 1001, kNsPerS - 1, kNsPerS, kMax - 1, kMax};
  for (u64 ns : around(ref.narrow_ns_edge(), 4))
    nss.push_back(ns);
  for (int i = 0; i < samples; ++i)
    nss.push_back(any_magnitude(rng));
  for (u64 ns : nss) {
    ++compared;
    ASSERT_EQ(tb.cycles_for_ns(ns), ref.cycles_for_ns(ns)) << ns << " ns at " << ref.hz << " Hz";
  }

  // cycle_at_ns gives the first cycle of the segment at or after a time, and undoes ns_at.
  for (int i = 0; i < samples / 4; ++i) {
    const u64 k = any_magnitude(rng) >> (rng() % 32);
    if (k > kMax - start) continue;
    const Cycles c = start + k;
    const std::optional<u64> t = ref.unwrapped_ns_at(c);
    const std::optional<u64> t_next = c < kMax ? ref.unwrapped_ns_at(c + 1) : std::nullopt;
    if (!t || !t_next || *t_next == kMax) continue;
    ++compared;
    const Cycles first = tb.cycle_at_ns(*t);
    ASSERT_LE(first, c);
    ASSERT_GE(first, start);
    ASSERT_EQ(tb.ns_at(first), *t);
    if (first > start) {
      ASSERT_LT(tb.ns_at(first - 1), *t);
    }
    if (*t_next > *t) {
      ASSERT_EQ(tb.cycle_at_ns(*t + 1), c + 1);
    }
  }
  EXPECT_EQ(tb.cycle_at_ns(kMax), kMax);
  EXPECT_EQ(tb.cycle_at_ns(0), start);
}

struct Segment {
  std::uint32_t hz;
  u64 run;  // cycles before the next clock change
};
struct ClockHistory {
  std::string name;
  Cycles power_on;
  std::vector<Segment> segments;
};

}  // namespace

TEST(TimeBaseDivisor, GivesTheExactQuotientForEveryDivisorAndNumerator) {
  std::mt19937_64 rng(7);
  std::vector<u64> divisors = {1,
                               2,
                               3,
                               7,
                               21,
                               42,
                               125,
                               250,
                               1000,
                               kNsPerS,
                               kMax,
                               kMax - 1,
                               u64{1} << 63,
                               (u64{1} << 63) + 1,
                               (u64{1} << 63) - 1};
  for (unsigned b = 1; b < 64; ++b) {
    for (u64 d : around(u64{1} << b, 1))
      divisors.push_back(d);
  }
  for (int i = 0; i < 2000; ++i)
    divisors.push_back(any_magnitude(rng) | 1);
  for (u64 d : divisors) {
    if (d == 0) continue;
    const TimeBase::Divisor by = TimeBase::Divisor::of(d);
    std::vector<u64> ns = {0, 1, d - 1, d, kMax, kMax - 1, kMax / d * d, kMax / d * d - 1};
    if (d <= kMax / 2) ns.push_back(2 * d - 1), ns.push_back(2 * d);
    for (int i = 0; i < 500; ++i) {
      const u64 q_max = kMax / d;  // a random multiple of d and its neighbours
      const u64 q = q_max == kMax ? rng() : rng() % (q_max + 1);
      for (u64 n : around(q * d, 1))
        ns.push_back(n);
      ns.push_back(any_magnitude(rng));
    }
    for (u64 n : ns)
      ASSERT_EQ(by.divide(n), n / d) << n << " / " << d;
  }
}

TEST(TimeBaseConversions, MatchExactArithmeticAtEveryClockAndAcrossClockChanges) {
  const std::vector<ClockHistory> histories = {
      {"reset clock only", 0, {{16'000'000, 0}}},
      {"the firmware's switch to 168 MHz one odd cycle in",
       0,
       {{16'000'000, 16'000'001}, {168'000'000, 0}}},
      {"late power-on at 168 MHz", u64{1} << 40, {{168'000'000, 0}}},
      {"a clock switch mid-run and back",
       1000,
       {{16'000'000, 3},
        {168'000'000, 5},
        {96'000'000, 7},
        {16'000'000, 1'234'567},
        {168'000'000, 0}}},
      {"1 Hz", 0, {{1, 0}}},
      {"1 Hz to 1 GHz", 5, {{1, 1}, {1'000'000'000, 0}}},
      {"16 MHz to 1 Hz", 0, {{16'000'000, 1}, {1, 0}}},
      {"the fastest clock the register holds", 0, {{4'294'967'295u, 0}}},
      {"odd clocks", 17, {{7, 3}, {12'345'678, 11}, {168'000'000, 0}}},
      // Large coprime denominators: the fast path reaches only a few cycles, then none at all
      // (the per-cycle step needs more than 64 bits).
      {"coprime clocks", 0, {{999'999'937, 3}, {999'999'929, 0}}},
      {"coprime clocks then 1 Hz", 0, {{999'999'937, 1}, {999'999'929, 1}, {1, 0}}},
  };
  std::mt19937_64 rng(2024);
  u64 compared = 0;
  for (const ClockHistory &h : histories) {
    SCOPED_TRACE(h.name);
    TimeBase tb;
    Reference ref;
    Cycles now = h.power_on;
    for (const Segment &seg : h.segments) {
      tb.set_hz(now, seg.hz);
      ref.set_hz(now, seg.hz);
      ASSERT_EQ(tb.hz(), seg.hz);
      ASSERT_EQ(tb.segment_start(), now);
      compare_segment(tb, ref, rng, 100'000, compared);
      if (testing::Test::HasFatalFailure()) return;
      now += seg.run;
    }
  }
  EXPECT_GT(compared, 3'000'000u);  // the sampling above did not silently skip the bulk
}

TEST(TimeBaseConversions, KeepTheFirmwareClocksExactOverADenseRun) {
  // Every cycle of the first moments after the switch to 168 MHz (where the carried half
  // nanosecond matters), against the reference cycle by cycle.
  TimeBase tb;
  Reference ref;
  tb.set_hz(0, 16'000'000);
  ref.set_hz(0, 16'000'000);
  for (Cycles c = 0; c < 200'000; ++c)
    ASSERT_EQ(tb.ns_at(c), *ref.ns_at(c)) << c;
  tb.set_hz(16'000'001, 168'000'000);
  ref.set_hz(16'000'001, 168'000'000);
  for (Cycles c = 16'000'001; c < 16'000'001 + 1'000'000; ++c) {
    ASSERT_EQ(tb.ns_at(c), *ref.ns_at(c)) << c;
  }
  EXPECT_EQ(tb.ns_at(16'000'001), 1'000'000'062u);
  EXPECT_EQ(tb.ns_at(16'000'001 + 84), 1'000'000'562u);
}
