/*
 * Turns the timer state behind one pin into a list of tones. sample() reads the channel, extends,
 * closes or opens a tone, and arms the next look itself. power_on_reset() clears the list and
 * starts that chain, which the constructor does not. While sounding_ is true, the last entry of
 * tones_ is the open tone.
 */
#include "sim/devices/buzzer.h"

#include <fmt/core.h>

#include <optional>

namespace sim::devices {

namespace {
constexpr Pin kPin = PD(14);  // TIM4 channel 3 when routed to it (alternate function 2)
}  // namespace

Buzzer::Buzzer(Mcu &mcu, BuzzerOptions options)
    : mcu_(mcu), options_(options), tick_("BUZZER.sample", [this] { sample(); }) {}

void Buzzer::power_on_reset() {
  tones_.clear();
  sounding_ = false;
  sample();
}

void Buzzer::sample() {
  const std::uint64_t now = core().occurrence_ns();
  double f = 0, duty = 0;
  bool on = false;
  if (const std::optional<TimChannelView> v = mcu_.pin_timer_channel(kPin)) {
    // A steady level is no sound: the wave needs both a high and a low part.
    if (v->output_enabled && v->counting && v->period_ns != 0 && v->high_ns != 0 &&
        v->high_ns < v->period_ns) {
      on = true;
      // A period of 1,136,000 ns with 568,000 ns high gives 880.3 Hz and duty 0.50.
      f = 1e9 / static_cast<double>(v->period_ns);
      duty = static_cast<double>(v->high_ns) / static_cast<double>(v->period_ns);
    }
  }
  if (sounding_) {
    Tone &last = tones_.back();
    // Also set when the tone has changed or stopped, so a tone ends at the look that notices it.
    last.end_ns = now;
    // Exact comparison works, as equal timer values give equal doubles.
    if (on && last.frequency_hz == f && last.duty == duty) {
      tick_.at_ns(now + options_.sample_ns);
      return;
    }
    sounding_ = false;
  }
  if (on) {
    // Dropping half at once keeps such moves rare; no tone is open here.
    if (tones_.size() >= options_.max_tones)
      tones_.erase(tones_.begin(), tones_.begin() + static_cast<std::ptrdiff_t>(tones_.size() / 2));
    tones_.push_back({f, duty, now, now});
    sounding_ = true;
  }
  tick_.at_ns(now + options_.sample_ns);
}

std::string Buzzer::describe(std::size_t max_listed) const {
  if (tones_.empty()) return "buzzer silent";
  std::string s = fmt::format("buzzer {} tone{}:", tones_.size(), tones_.size() == 1 ? "" : "s");
  for (std::size_t i = 0; i < tones_.size() && i < max_listed; ++i) {
    const Tone &t = tones_[i];
    s += fmt::format("{} {:.1f} Hz duty {:.2f} {:.1f}..{}", i ? ";" : "", t.frequency_hz, t.duty,
                     static_cast<double>(t.start_ns) / 1e6,
                     (i + 1 == tones_.size() && sounding_)
                         ? std::string("(on)")
                         : fmt::format("{:.1f} ms", static_cast<double>(t.end_ns) / 1e6));
  }
  if (tones_.size() > max_listed) s += fmt::format("; ... {} more", tones_.size() - max_listed);
  return s;
}

}  // namespace sim::devices
