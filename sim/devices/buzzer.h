// The board's passive buzzer on PD14 (TIM4 channel 3), as an observer: the tones it sounds. A
// tone is a stretch of time in which the pin carries a square wave of one frequency and duty; a
// pin held steady (stopped output, duty 0 or 1) is silence. The buzzer looks every `sample_ns` of
// virtual time and keeps each tone with its start and end. It only reads the MCU's state, so it
// never changes a run.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "sim/mcu/board.h"
#include "sim/mcu/event.h"
#include "sim/mcu/mcu.h"

namespace sim::devices {

struct BuzzerOptions {
  std::uint64_t sample_ns = 1'000'000;
  std::size_t max_tones = 100'000;  // tones kept (the oldest go first)
};

class Buzzer final : public BoardPart {
 public:
  struct Tone {
    double frequency_hz;
    double duty;
    std::uint64_t start_ns;
    std::uint64_t end_ns;  // sounding() tones: the last time it was seen
    double seconds() const { return static_cast<double>(end_ns - start_ns) / 1e9; }
  };

  explicit Buzzer(Mcu &mcu, BuzzerOptions options = {});
  void power_on_reset() override;

  const std::vector<Tone> &tones() const { return tones_; }
  bool sounding() const { return sounding_; }  // the last tone is still on
  // "buzzer silent", or "buzzer 2 tones: 880.3 Hz duty 0.50 1000.0..1500.0 ms; ...".
  std::string describe(std::size_t max_listed = 4) const;

 private:
  void sample();

  Mcu &mcu_;
  BuzzerOptions options_;
  Event tick_;
  std::vector<Tone> tones_;
  bool sounding_ = false;
};

}  // namespace sim::devices
