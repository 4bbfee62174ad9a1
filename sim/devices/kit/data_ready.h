// A chip's data-ready output: a sample clock at the chip's output data rate, on the wire clock
// (virtual nanoseconds), so it keeps its rate across a core clock change, and the line it
// drives.
//
// Each sample first runs the model's `on_sample` (take the world's state, fill the data
// registers, set status flags), then asserts the line: for `pulse_ns` when that is nonzero, or
// until the model calls acknowledge() (latched: typically from the read hook of a data or status
// register). The first sample comes one period after start(); set_rate_hz() while running
// restarts the sample cycle, so the next sample comes one new period after the change.
// Sample k of a cycle is due at start + round(k * 1e9 / rate) ns: no drift at any rate. Times
// count from when things happened on the wire (Core::occurrence_ns: a register write that
// starts the chip, the sample itself), not from when the core got round to running them.
//
// The line's electrics (push-pull or open-drain, active high or low) can change at run time, as
// chips configure them through registers. Active and inactive levels:
//   push-pull   active high: drives high / drives low      active low: drives low / drives high
//   open-drain  active high: releases / pulls low          active low: pulls low / releases
// The line is released until start() and after stop().
//
// Gating (set_gated): samples go on and the line stays at its inactive level, as on a chip whose
// data-ready interrupt is not enabled or not mapped to the pin.
//
// Faults (asked at every sample): kAbsent or kSilent: no sample, the line is released (absent)
// or left inactive (silent); kDataReadyStuck: samples go on, the line stays inactive.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "sim/devices/kit/faults.h"
#include "sim/mcu/event.h"
#include "sim/mcu/mcu.h"

namespace sim::kit {

struct DataReadyLine {
  Pin pin;
  PinDriver::Kind kind = PinDriver::Kind::kPushPull;
  bool active_high = true;
  std::uint64_t pulse_ns = 0;  // 0: latched until acknowledge()
};

class DataReady {
 public:
  // `name` names the sample event in traces ("TMP1.drdy").
  DataReady(Mcu &mcu, std::string name, const DeviceFaults &faults, DataReadyLine line,
            std::function<void()> on_sample);
  DataReady(const DataReady &) = delete;
  DataReady &operator=(const DataReady &) = delete;

  void start(double rate_hz);  // throws std::invalid_argument unless rate_hz > 0
  void stop();
  void set_rate_hz(double rate_hz);  // while stopped, only records it (start() sets it anew)
  void acknowledge();                // latched line back to inactive
  void set_electrics(PinDriver::Kind kind, bool active_high);
  void set_pulse_ns(std::uint64_t ns) { line_.pulse_ns = ns; }
  void set_gated(bool gated);
  bool gated() const { return gated_; }

  bool running() const { return running_; }
  double rate_hz() const { return rate_hz_; }
  bool active() const { return active_; }
  std::uint64_t samples() const { return samples_; }             // since construction
  std::uint64_t next_sample_ns() const { return next_due_ns_; }  // while running
  const DataReadyLine &line() const { return line_; }

 private:
  void schedule_next();
  void sample();
  void end_pulse();
  Drive wanted() const;  // what the line should get in the current state
  void apply();

  Mcu &mcu_;
  const DeviceFaults &faults_;
  DataReadyLine line_;
  std::function<void()> on_sample_;
  std::unique_ptr<PinDriver> driver_;
  Event tick_, pulse_end_;
  bool running_ = false;
  bool active_ = false;
  bool gated_ = false;
  double rate_hz_ = 0;
  std::uint64_t cycle_start_ns_ = 0;
  std::uint64_t cycle_index_ = 0;
  std::uint64_t next_due_ns_ = 0;
  std::uint64_t samples_ = 0;
};

}  // namespace sim::kit
