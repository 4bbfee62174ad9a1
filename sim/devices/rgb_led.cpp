/*
 * Turns pin and timer state into per-colour step curves, then condenses a curve into figures and a
 * line of text. Power-on reset takes the first sample, and each sample schedules the next, so
 * recording runs on without further calls. The queries read only the stored points, so their
 * answers are as old as the last sample.
 */
#include "sim/devices/rgb_led.h"

#include <fmt/core.h>

#include <algorithm>
#include <optional>

namespace sim::devices {

namespace {
// Colour index i: pin PH(10 + i), TIM5 channel i + 1 when routed to it (alternate function 2).
Pin pin_of(std::size_t i) {
  return PH(static_cast<int>(10 + i));
}
}  // namespace

RgbLed::RgbLed(Mcu &mcu, RgbLedOptions options)
    : mcu_(mcu), options_(options), tick_("LED.sample", [this] { sample(); }) {}

void RgbLed::power_on_reset() {
  for (auto &h : history_)
    h.clear();
  sample();
}

const char *RgbLed::name(Colour c) {
  switch (c) {
    case Colour::kBlue:
      return "blue";
    case Colour::kGreen:
      return "green";
    case Colour::kRed:
      return "red";
  }
  return "?";
}

double RgbLed::observe(Colour c) {
  const std::size_t i = index(c);
  const Pin pin = pin_of(i);
  // The pin level stands in when the channel's output is off, its counter is stopped or its period
  // is zero, which also avoids dividing by zero.
  if (const std::optional<TimChannelView> v = mcu_.pin_timer_channel(pin)) {
    if (v->output_enabled && v->counting && v->period_ns != 0)
      return static_cast<double>(v->high_ns) / static_cast<double>(v->period_ns);
  }
  return mcu_.level(pin) ? 1.0 : 0.0;
}

void RgbLed::sample() {
  const std::uint64_t now = core().occurrence_ns();
  for (Colour c : kColours) {
    auto &h = history_[index(c)];
    const double b = observe(c);
    // Equal readings add no point, so a point's brightness holds until the next point's time.
    if (!h.empty() && h.back().brightness == b) continue;
    // Dropping half at once keeps the costly front erase rare: at a limit of 1000, the oldest 500
    // go.
    if (h.size() >= options_.max_history)
      h.erase(h.begin(), h.begin() + static_cast<std::ptrdiff_t>(h.size() / 2));
    h.push_back({now, b});
  }
  tick_.at_ns(now + options_.sample_ns);
}

double RgbLed::brightness(Colour c) const {
  const auto &h = history_[index(c)];
  return h.empty() ? 0.0 : h.back().brightness;
}

RgbLed::Summary RgbLed::summary(Colour c, std::uint64_t from_ns) const {
  const auto &h = history_[index(c)];
  Summary s;
  if (h.empty()) return s;
  // The point in effect at from_ns, and every later one.
  auto first = std::upper_bound(h.begin(), h.end(), from_ns,
                                [](std::uint64_t t, const Point &p) { return t < p.ns; });
  // With points at 0, 5 and 9 ms and a start of 7 ms, the search finds 9 and this steps back to 5.
  // A start before the first point stays on that point.
  if (first != h.begin()) --first;
  s.min = s.max = first->brightness;
  for (auto it = first; it != h.end(); ++it) {
    s.min = std::min(s.min, it->brightness);
    s.max = std::max(s.max, it->brightness);
  }
  s.changes = static_cast<std::size_t>(h.end() - first) - 1;
  // On a flat curve the middle equals the brightness, so nothing falls below it and no rise is
  // counted.
  const double mid = (s.min + s.max) / 2;
  std::uint64_t first_rise = 0, last_rise = 0;
  // A rise counts once a fall has been seen: the first switch-on is no rise of the curve.
  bool fallen = false;
  for (auto it = first + 1; it < h.end(); ++it) {
    if ((it - 1)->brightness >= mid && it->brightness < mid) fallen = true;
    if (fallen && (it - 1)->brightness < mid && it->brightness >= mid) {
      if (s.rises == 0) first_rise = it->ns;
      last_rise = it->ns;
      ++s.rises;
    }
  }
  // Three rises at 2100, 4200 and 6300 ms span two periods: 4200 / 2 = 2100 ms.
  if (s.rises >= 2)
    s.period_ms =
        static_cast<double>(last_rise - first_rise) / 1e6 / static_cast<double>(s.rises - 1);
  return s;
}

std::string RgbLed::describe(Colour c) const {
  const Summary s = summary(c);
  const char *n = name(c);
  // Swings under 0.01 count as steady; an empty history gives zeros and reads as off.
  if (s.max - s.min < 0.01) {
    if (s.max < 0.005) return fmt::format("LED {} off", n);
    if (s.min > 0.995) return fmt::format("LED {} on", n);
    return fmt::format("LED {} steady {:.2f}", n, s.max);
  }
  if (s.rises >= 2)
    return fmt::format("LED {} breathing, period {:.0f} ms, duty {:.2f}..{:.2f}", n, s.period_ms,
                       s.min, s.max);
  // A single switch-on lands here, with no rises and one change.
  return fmt::format("LED {} varying, duty {:.2f}..{:.2f}, {} changes", n, s.min, s.max, s.changes);
}

}  // namespace sim::devices
