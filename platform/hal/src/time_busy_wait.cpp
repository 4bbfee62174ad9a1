// The time base's microsecond busy-wait on the host: the firmware's loop in closed form.
//
// The firmware's wait takes a reading of the microsecond clock, then re-reads it until the unsigned
// difference reaches the wait. Each reading is the same six platform entries; while the core has
// nothing due (the entry gate's quiet limit is ahead) every one of them only charges its cost and
// counts itself, the tick count cannot change (only the SysTick exception moves it) and the
// counter and reload read as the gate's live values, so a reading's result is a function of the
// cycle at which it starts. Where the loop would exit inside that stretch is then found by
// evaluating that function, and the clock and entry count are advanced by exactly what the
// iterations would charge. Where the stretch ends (an event due, an exception pending, the run's
// end) the next reading is made for real, through the normal entries, so the event runs, the
// interrupt is taken and the thread may be preempted at the very entry where the loop would see
// it. The firmware's own definition is compiled under another name on the host (User/bsp's
// build) and is what the step mode runs.
#include <algorithm>
#include <cstdint>
#include <iterator>
#include <string>

#include "sim/mcu/busy_wait.h"
#include "sim/mcu/costs.h"
#include "sim/mcu/entry_gate.h"
#include "sim/mcu/mcu.h"
#include "sim_rtos_tick.h"

// The firmware's time base (User/bsp/time.cpp).
uint64_t BSP_TIME_Get_us(void);
int8_t orvane_firmware_BSP_TIME_Delay_us(uint32_t us);

namespace sim::hal {
namespace {

// One reading of the microsecond clock, entry by entry in the firmware's order: the tick
// frequency, the tick count, the counter, the tick count again, the counter again, the reload.
enum class Reads : std::uint8_t { kTickFreq, kTickCount, kCounter, kReload };
struct Entry {
  cost::Cycles cost;
  Reads reads;
};
constexpr Entry kReading[] = {
    {cost::kKernelCall, Reads::kTickFreq},    {cost::kKernelCall, Reads::kTickCount},
    {cost::kRegisterAccess, Reads::kCounter}, {cost::kKernelCall, Reads::kTickCount},
    {cost::kRegisterAccess, Reads::kCounter}, {cost::kRegisterAccess, Reads::kReload},
};
constexpr std::uint64_t kReadingEntries = std::size(kReading);

// Cycles from the reading's start to the end of its `nth` entry reading `what` (each entry's
// value is taken once its cost is charged).
constexpr cost::Cycles charged_by(Reads what, int nth) {
  cost::Cycles c = 0;
  for (const Entry &e : kReading) {
    c += e.cost;
    if (e.reads == what && nth-- == 0) return c;
  }
  return 0;
}
constexpr cost::Cycles reading_cycles() {
  cost::Cycles c = 0;
  for (const Entry &e : kReading)
    c += e.cost;
  return c;
}
constexpr bool every_entry_charges() {
  for (const Entry &e : kReading)
    if (e.cost == 0) return false;
  return true;
}
constexpr cost::Cycles kReadingCycles = reading_cycles();
constexpr cost::Cycles kFirstCounterAt = charged_by(Reads::kCounter, 0);
constexpr cost::Cycles kSecondCounterAt = charged_by(Reads::kCounter, 1);
constexpr cost::Cycles kReloadAt = charged_by(Reads::kReload, 0);
// A reading is quiet when its last entry is: that needs every entry to move the clock on.
static_assert(every_entry_charges() && kReloadAt == kReadingCycles,
              "a reading's last entry must be its latest");
// Both counter reads follow the tick-count read they pair with, so with the count unchanged the
// firmware takes the first counter value.
static_assert(charged_by(Reads::kTickCount, 0) < kFirstCounterAt &&
              kFirstCounterAt < charged_by(Reads::kTickCount, 1) &&
              charged_by(Reads::kTickCount, 1) < kSecondCounterAt && kSecondCounterAt > 0);

// How many consecutive readings, the first starting at cycle `c`, read `v` at offsets `first`
// and `last` of each reading inside its span [from, from + span).
std::uint64_t readings_in_span(const LiveValue &v, std::uint64_t c, cost::Cycles first,
                               cost::Cycles last) {
  if (c + first < v.from) return 0;
  const std::uint64_t into = c + last - v.from;
  if (into >= v.span) return 0;
  return (v.span - into - 1) / kReadingCycles + 1;
}

// The readings the loop can make from the core's state now without an entry doing anything but
// charge itself, and what they see.
//
// With the tick count fixed, a reading whose first counter read sees v returns
// whole - (v * 1000) / d, with whole = ticks * 1000 + 1000 and d = reload + 1.
struct Stretch {
  std::uint64_t readings = 0;  // none: the next reading is made for real
  std::uint64_t whole = 0;
  std::uint64_t v0 = 0;  // the counter at the first reading's first counter read
  std::uint64_t d = 1;
  bool counting = false;  // the counter falls by one per cycle (else it holds)

  // Both registers are 24 bits wide, which keeps every product below 2^64.
  static constexpr std::uint64_t kCounterLimit = std::uint64_t{1} << 24;

  // The reading made `k` readings into the stretch.
  std::uint64_t v(std::uint64_t k) const { return counting ? v0 - k * kReadingCycles : v0; }
  std::uint64_t reading(std::uint64_t k) const { return whole - fraction(v(k)); }
  std::uint64_t fraction(std::uint64_t v) const;
  // The largest counter value whose fraction is at most f (every value when f is that large):
  // floor(v * 1000 / d) <= f exactly when v * 1000 < (f + 1) * d.
  std::uint64_t highest_v(std::uint64_t f) const {
    constexpr std::uint64_t kAnyFraction = kCounterLimit * 1000u;
    if (f >= kAnyFraction) return kCounterLimit;
    return ((f + 1u) * d - 1u) / 1000u;
  }
};

// (v * 1000) / d by a multiplication with the reciprocal of the last divisor seen (the reload
// value changes twice a run): with m = ceil(2^64 / d) and e = m * d - 2^64 < d, x * m / 2^64 is
// above x / d by x * e / (d * 2^64), less than 1 / d for x below 2^64 / e, so the quotient's
// floor is exact for every x = v * 1000 below 2^34.
std::uint64_t Stretch::fraction(std::uint64_t v) const {
  static std::uint64_t divisor = 0, reciprocal = 0;
  const std::uint64_t x = v * 1000u;
  if (d == 1) return x;
  if (d != divisor) {
    divisor = d;
    reciprocal = ~std::uint64_t{0} / d + 1u;
  }
  return static_cast<std::uint64_t>((static_cast<unsigned __int128>(x) * reciprocal) >> 64);
}

Stretch stretch_now() {
  const EntryGate &g = *g_entry_gate;
  const std::uint64_t c = g.now;
  Stretch s;
  if (g.quiet_until <= c + kReadingCycles) return s;
  const std::uint64_t *tick = rtos::detail::g_tick;
  if (tick == nullptr) return s;  // the first reading makes the kernel
  const LiveValue &counter = g.live[kLiveSysTickVal];
  const LiveValue &reload = g.live[kLiveSysTickLoad];
  // A down-counter or a held value; anything else is left to the model.
  s.counting = counter.count_mask == ~std::uint64_t{0};
  if ((!s.counting && counter.count_mask != 0) || reload.count_mask != 0) return s;
  std::uint64_t n = (g.quiet_until - 1 - c) / kReadingCycles;
  n = std::min(n, readings_in_span(counter, c, kFirstCounterAt, kSecondCounterAt));
  n = std::min(n, readings_in_span(reload, c, kReloadAt, kReloadAt));
  s.v0 = static_cast<std::uint32_t>(counter.offset - ((c + kFirstCounterAt) & counter.count_mask));
  const auto load = static_cast<std::uint32_t>(reload.offset);
  if (s.v0 >= Stretch::kCounterLimit || load >= Stretch::kCounterLimit) return s;
  s.d = std::uint64_t{load} + 1u;
  const std::uint64_t tick_period_ms = 1000u / rtos::detail::kTickFreqHz;
  s.whole = static_cast<std::uint64_t>(static_cast<std::uint32_t>(*tick)) * tick_period_ms * 1000u +
            1000u;
  s.readings = n;
  return s;
}

// ceil(x / kReadingCycles) for x below 2^25, by a multiplication (the compiler leaves a division
// by this constant as a divide instruction here, some 40 cycles on the path of every wait):
// x * m / 2^40 with m = ceil(2^40 / R) is above x / R by less than x * R / (R * 2^40) < 1 / R,
// which never carries the quotient past the next integer.
constexpr int kReadingsForShift = 40;
constexpr std::uint64_t kReadingsForMultiplier =
    ((std::uint64_t{1} << kReadingsForShift) + kReadingCycles - 1) / kReadingCycles;
constexpr std::uint64_t readings_for(std::uint64_t x) {
  return ((x + kReadingCycles - 1) * kReadingsForMultiplier) >> kReadingsForShift;
}
static_assert(readings_for(0) == 0 && readings_for(1) == 1 && readings_for(kReadingCycles) == 1 &&
              readings_for(kReadingCycles + 1) == 2 &&
              readings_for((std::uint64_t{1} << 24) - 1) ==
                  ((std::uint64_t{1} << 24) - 1 + kReadingCycles - 1) / kReadingCycles);

struct Jump {
  std::uint64_t readings = 0;  // readings to charge without making them
  bool exits = false;          // the last of them ends the wait
};

// Where the loop goes through the stretch's readings from the `first`: the first of them that
// ends the wait, or all of them when none does. The wait has passed once
// whole - fraction - start >= us, that is once the fraction is at most whole - start - us, so
// once the counter is at most highest_v of that; the counter falls by one per cycle, so that
// reading is found by one division by the reading's cost, no search.
Jump exit_in(const Stretch &s, std::uint64_t first, std::uint64_t start, std::uint32_t us) {
  if (first >= s.readings) return {};
  const std::uint64_t n = s.readings - first;
  const std::uint64_t v0 = s.v(first);
  // Readings below the start (a fraction above whole - start) wrap the difference: left to the
  // loop itself, which takes them one by one.
  if (s.whole < start || v0 > s.highest_v(s.whole - start)) return {};
  const std::uint64_t waited_most = s.whole - start;  // a reading's wait with a fraction of 0
  if (waited_most < us) return {n, false};
  const std::uint64_t v_exit = s.highest_v(waited_most - us);
  if (v0 <= v_exit) return {1, true};
  if (!s.counting) return {n, false};
  const std::uint64_t k = readings_for(v0 - v_exit);
  if (k >= n) return {n, false};
  return {k + 1, true};
}

void charge(std::uint64_t readings) {
  EntryGate &g = *g_entry_gate;
  g.now += readings * kReadingCycles;
  g.entries += readings * kReadingEntries;
}

// What the common case needs of the reload value in force, worked out when it changes (twice a
// run). It takes a reload of q * 1000 - 1 (every core clock of whole megahertz), which makes the
// fraction floor(v / q), at most f exactly when v < (f + 1) * q; other reload values take the
// general form, stretch by stretch. floor(v / q) = v * mq / 2^40 with mq = ceil(2^40 / q), exact
// for v * q < 2^40 (the error v * (mq * q - 2^40) / (q * 2^40) stays below 1 / q).
struct ReloadForm {
  std::uint64_t load = ~std::uint64_t{0};     // the reload these are for; none matches at first
  std::uint64_t per_us = 0;                   // q
  std::uint64_t per_us_reciprocal = 0;        // mq
  std::uint64_t per_us_times_multiplier = 0;  // q * readings_for's multiplier
};
ReloadForm g_reload_form;

void take_reload_form() {
  const std::uint64_t load = g_entry_gate->live[kLiveSysTickLoad].offset;
  if (load == g_reload_form.load) return;
  const std::uint64_t d = load + 1u;
  if (load >= Stretch::kCounterLimit || d % 1000u != 0) return;
  g_reload_form.load = load;
  g_reload_form.per_us = d / 1000u;
  g_reload_form.per_us_reciprocal =
      ((std::uint64_t{1} << 40) + g_reload_form.per_us - 1) / g_reload_form.per_us;
  g_reload_form.per_us_times_multiplier = g_reload_form.per_us * kReadingsForMultiplier;
}

// The common case in one piece: the whole wait, start reading included, inside the quiet stretch
// with the counter running and the reload held for good. The same arithmetic as stretch_now and
// exit_in, but the stretch's length is never worked out: the readings up to the exit are checked
// against its end instead (every bound is monotone in the reading's index, so the last reading's
// entries bound them all). The number of readings the wait makes, or 0 when it is not this case.
[[gnu::always_inline]] inline std::uint64_t quiet_wait_readings(std::uint32_t us) {
  const EntryGate &g = *g_entry_gate;
  const LiveValue &counter = g.live[kLiveSysTickVal];
  const LiveValue &reload = g.live[kLiveSysTickLoad];
  // A wait of 0 ends at the first re-read whatever it reads; the general form takes it.
  if (us == 0 || rtos::detail::g_tick == nullptr) return 0;
  // The reload held over every cycle at the value the form is for (the other paths keep the form
  // up to date): no bound of its own to check. One test, no early exits, for the four words.
  if ((reload.from | ~reload.span | reload.count_mask | (reload.offset ^ g_reload_form.load)) != 0)
    return 0;
  if (counter.count_mask != ~std::uint64_t{0}) return 0;
  const std::uint64_t c = g.now;
  const std::uint64_t v0 = counter.offset - (c + kFirstCounterAt);
  if (c + kFirstCounterAt < counter.from || v0 >= Stretch::kCounterLimit) return 0;
  const std::uint64_t frac_start = (v0 * g_reload_form.per_us_reciprocal) >> 40;
  // The start reading's wait with a fraction of 0 is frac_start; below `us` the wait cannot end
  // inside this tick.
  if (frac_start < us) return 0;
  // The wait ends at the first re-read j whose counter v0 - j * R is at most v_exit, the largest
  // counter value whose fraction is at most frac_start - us, (frac_start - us + 1) * q - 1:
  // j = ceil((v0 - v_exit) / R), and v0 - v_exit = (v0 - frac_start * q) + (us - 1) * q + 1 is at
  // least 1 for a wait of 1 us or more, so a single re-read is no case of its own. The division
  // by R is readings_for's multiplication, split so that the part of v0 is multiplied beside
  // the reciprocal's product, and only frac_start * q * m waits for it (both below 2^58).
  const std::uint64_t readings =
      1 + (((v0 + (std::uint64_t{us} - 1u) * g_reload_form.per_us + kReadingCycles) *
                kReadingsForMultiplier -
            frac_start * g_reload_form.per_us_times_multiplier) >>
           kReadingsForShift);
  const std::uint64_t end = c + readings * kReadingCycles;
  if (end >= g.quiet_until) return 0;
  if (end - kReadingCycles + kSecondCounterAt - counter.from >= counter.span) return 0;
  return readings;
}

// Every other case, stretch by stretch; the start reading too is worked out when it falls in one.
[[gnu::noinline]] int8_t stretched_wait(std::uint32_t us) {
  take_reload_form();
  Stretch s = stretch_now();
  std::uint64_t start;
  std::uint64_t first = 0;
  if (s.readings > 0) {
    start = s.reading(0);
    first = 1;
  } else {
    start = BSP_TIME_Get_us();
    s = stretch_now();
  }
  for (;;) {
    const Jump j = exit_in(s, first, start, us);
    charge(first + j.readings);
    if (j.exits) return 0;
    if (BSP_TIME_Get_us() - start >= us) return 0;
    s = stretch_now();
    first = 0;
  }
}

[[gnu::cold, gnu::noinline]] void report_difference(const char *what, std::uint64_t from_cycle,
                                                    std::uint64_t worked_out, std::uint64_t made) {
  if (!mcu_exists()) return;
  mcu().misuse(std::string("busy-wait closed form differs from the loop at cycle ") +
               std::to_string(from_cycle) + ": " + what + " worked out as " +
               std::to_string(worked_out) + ", made as " + std::to_string(made));
}

[[gnu::cold, gnu::noinline]] void report_difference(const Jump &j, std::uint64_t from_cycle,
                                                    std::uint64_t made, bool exited,
                                                    std::uint64_t cycles, std::uint64_t entries) {
  if (!mcu_exists()) return;
  mcu().misuse("busy-wait closed form differs from the loop at cycle " +
               std::to_string(from_cycle) + ": worked out " + std::to_string(j.readings) +
               " reading(s)" + (j.exits ? " ending the wait" : "") + ", the loop made " +
               std::to_string(made) + (exited ? " ending it" : "") + " in " +
               std::to_string(cycles) + " cycles and " + std::to_string(entries) + " entries");
}

// The loop as the firmware runs it, with each jump worked out before the readings it covers are
// made and compared with them.
[[gnu::noinline]] int8_t checked_wait(std::uint32_t us) {
  take_reload_form();
  BusyWaitCheck &stats = busy_wait_check();
  ++stats.waits;
  const EntryGate &g = *g_entry_gate;
  const std::uint64_t whole_wait = quiet_wait_readings(us);
  const Stretch s = stretch_now();
  const std::uint64_t c_start = g.now, e_start = g.entries;
  const std::uint64_t start = BSP_TIME_Get_us();
  if (s.readings > 0) {
    ++stats.jumps;
    ++stats.readings;
    if (s.reading(0) != start || g.now - c_start != kReadingCycles ||
        g.entries - e_start != kReadingEntries) {
      ++stats.differences;
      report_difference("the start reading", c_start, s.reading(0), start);
    }
  }
  for (;;) {
    const Jump j = exit_in(stretch_now(), 0, start, us);
    const std::uint64_t c0 = g.now, e0 = g.entries;
    std::uint64_t made = 0;
    bool exited = false;
    const std::uint64_t to_make = j.readings > 0 ? j.readings : 1;
    while (made < to_make && !exited) {
      ++made;
      exited = BSP_TIME_Get_us() - start >= us;
    }
    if (j.readings > 0) {
      ++stats.jumps;
      stats.readings += j.readings;
      const std::uint64_t cycles = g.now - c0, entries = g.entries - e0;
      if (made != j.readings || exited != j.exits || cycles != made * kReadingCycles ||
          entries != made * kReadingEntries) {
        ++stats.differences;
        report_difference(j, c0, made, exited, cycles, entries);
      }
    }
    if (exited) break;
  }
  if (whole_wait > 0) {
    ++stats.jumps;
    const std::uint64_t made = (g.now - c_start) / kReadingCycles;
    if (g.now - c_start != whole_wait * kReadingCycles ||
        g.entries - e_start != whole_wait * kReadingEntries) {
      ++stats.differences;
      report_difference("the whole wait's readings", c_start, whole_wait, made);
    }
  }
  return 0;
}

// The modes other than the closed form, out of line so that the common case keeps to the few
// registers it needs (no saving and restoring of the loop's).
[[gnu::noinline]] int8_t other_mode_wait(std::uint32_t us) {
  if (busy_wait_mode() == BusyWaitMode::kCheck) return checked_wait(us);
  return orvane_firmware_BSP_TIME_Delay_us(us);
}

}  // namespace
}  // namespace sim::hal

int8_t BSP_TIME_Delay_us(uint32_t us) {
  using namespace sim::hal;
  if (sim::busy_wait_mode() != sim::BusyWaitMode::kClosedForm) [[unlikely]]
    return other_mode_wait(us);
  if (const std::uint64_t readings = quiet_wait_readings(us)) [[likely]] {
    charge(readings);
    return 0;
  }
  return stretched_wait(us);
}
