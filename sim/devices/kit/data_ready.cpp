/*
 * Keeps a few flags (running, active, gated) and turns them, with the fault switches, into one pin
 * drive. Calls and events that change what the pin should show set their flag first, then go
 * through apply(), which asks wanted() for the level. The sample event books its successor before
 * doing its own work; a second event ends a pulse.
 */
#include "sim/devices/kit/data_ready.h"

#include <cmath>
#include <stdexcept>

namespace sim::kit {

DataReady::DataReady(Mcu &mcu, std::string name, const DeviceFaults &faults, DataReadyLine line,
                     std::function<void()> on_sample)
    : mcu_(mcu),
      faults_(faults),
      line_(line),
      on_sample_(std::move(on_sample)),
      driver_(std::make_unique<PinDriver>(mcu, line.pin, line.kind)),
      tick_(
          name, [this] { sample(); }, Event::Clock::kWire),
      pulse_end_(
          name + ".end", [this] { end_pulse(); }, Event::Clock::kWire) {}

void DataReady::start(double rate_hz) {
  if (!(rate_hz > 0)) throw std::invalid_argument("data-ready rate must be positive");
  running_ = true;
  active_ = false;
  pulse_end_.cancel();
  rate_hz_ = rate_hz;
  cycle_start_ns_ = core().occurrence_ns();
  cycle_index_ = 0;
  schedule_next();
  apply();
}

void DataReady::stop() {
  running_ = false;
  active_ = false;
  tick_.cancel();
  pulse_end_.cancel();
  apply();
}

void DataReady::set_rate_hz(double rate_hz) {
  if (!(rate_hz > 0)) throw std::invalid_argument("data-ready rate must be positive");
  rate_hz_ = rate_hz;
  if (!running_) return;
  cycle_start_ns_ = core().occurrence_ns();
  cycle_index_ = 0;
  schedule_next();
}

// Each due time is computed from the cycle's start: at 300 Hz the first three offsets are 3333333,
// 6666667 and 10000000 ns, where adding up a rounded period would give 9999999 for the third.
void DataReady::schedule_next() {
  ++cycle_index_;
  auto offset =
      static_cast<std::uint64_t>(std::llround(static_cast<double>(cycle_index_) * 1e9 / rate_hz_));
  next_due_ns_ = cycle_start_ns_ + offset;
  tick_.at_ns(next_due_ns_);
}

void DataReady::sample() {
  // Kept because schedule_next() overwrites next_due_ns_, and the pulse end must count from this
  // sample's time.
  std::uint64_t due = next_due_ns_;
  schedule_next();
  if (faults_.absent() || faults_.silent()) {
    active_ = false;
    apply();
    return;
  }
  ++samples_;
  if (on_sample_) on_sample_();
  active_ = true;
  if (line_.pulse_ns != 0) pulse_end_.at_ns(due + line_.pulse_ns);
  apply();
}

void DataReady::end_pulse() {
  active_ = false;
  apply();
}

void DataReady::acknowledge() {
  if (line_.pulse_ns != 0 || !active_) return;
  active_ = false;
  apply();
}

void DataReady::set_electrics(PinDriver::Kind kind, bool active_high) {
  if (kind == line_.kind && active_high == line_.active_high) return;
  line_.kind = kind;
  line_.active_high = active_high;
  // The line must move at most once. When the new driver does what the old one does, it takes
  // over first (releasing first would glitch to the pull level and back); otherwise the old one
  // lets go first (both at once could be a short), and the line, having two levels, makes a
  // single edge on its way.
  auto next = std::make_unique<PinDriver>(mcu_, line_.pin, kind);
  Drive old_drive = driver_->drive();
  // After the swap next holds the old driver, so next.reset() is what lets go of the line.
  std::swap(driver_, next);
  Drive new_drive = wanted();
  if (new_drive == old_drive) {
    apply();
    next.reset();
  } else {
    next.reset();
    apply();
  }
}

void DataReady::set_gated(bool gated) {
  if (gated == gated_) return;
  gated_ = gated;
  // active_ keeps its value under the gate, so opening it while a latched sample is pending
  // asserts the line at once.
  apply();
}

Drive DataReady::wanted() const {
  if (!running_ || faults_.absent()) return Drive::kNone;
  // The comparison flips the level for active-low lines: an active sample gives true == false, so
  // low; an idle or gated one gives false == false, so high, or released on open-drain.
  bool level = (active_ && !gated_ && !faults_.has(Fault::kDataReadyStuck)) == line_.active_high;
  if (line_.kind == PinDriver::Kind::kOpenDrain) return level ? Drive::kNone : Drive::kLow;
  return level ? Drive::kHigh : Drive::kLow;
}

void DataReady::apply() {
  switch (wanted()) {
    case Drive::kNone:
      driver_->release();
      break;
    case Drive::kLow:
      driver_->set(false);
      break;
    case Drive::kHigh:
      driver_->set(true);
      break;
  }
}

}  // namespace sim::kit
