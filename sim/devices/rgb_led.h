// The board's RGB LED, as an observer: each channel's brightness over time from what drives its
// pin. Blue on PH10 (TIM5 channel 1), green on PH11 (channel 2), red on PH12 (channel 3), each lit
// while its pin is high. A pin that its timer channel drives shows the channel's PWM duty; any
// other pin shows its steady level (1 high, 0 low).
//
// The LED looks every `sample_ns` of virtual time (the eye does not see faster than the PWM
// anyway) and keeps each change as a point of its history. It only reads the MCU's state, so it
// never changes a run.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "sim/mcu/board.h"
#include "sim/mcu/event.h"
#include "sim/mcu/mcu.h"

namespace sim::devices {

struct RgbLedOptions {
  std::uint64_t sample_ns = 1'000'000;
  std::size_t max_history = 1'000'000;  // change points kept per channel (the oldest go first)
};

class RgbLed final : public BoardPart {
 public:
  enum class Colour : std::uint8_t { kBlue, kGreen, kRed };
  static constexpr std::array<Colour, 3> kColours = {Colour::kRed, Colour::kGreen, Colour::kBlue};

  struct Point {
    std::uint64_t ns;   // from here on
    double brightness;  // 0..1
  };
  struct Summary {
    double min = 0, max = 0;
    std::size_t changes = 0;  // change points after the first
    // Mean time between rises through the middle of min..max (counted after the first fall);
    // 0 when fewer than two rises.
    double period_ms = 0;
    std::size_t rises = 0;
  };

  RgbLed(Mcu &mcu, RgbLedOptions options = {});
  void power_on_reset() override;

  double brightness(Colour c) const;  // as last seen
  const std::vector<Point> &history(Colour c) const { return history_[index(c)]; }
  // Over the history, or only the part from `from_ns` on.
  Summary summary(Colour c, std::uint64_t from_ns = 0) const;
  // "LED green breathing, period 2094 ms, duty 0.00..1.00", "LED red off", "LED blue steady 0.50".
  std::string describe(Colour c) const;
  static const char *name(Colour c);

 private:
  static std::size_t index(Colour c) { return static_cast<std::size_t>(c); }
  double observe(Colour c);
  void sample();

  Mcu &mcu_;
  RgbLedOptions options_;
  Event tick_;
  std::array<std::vector<Point>, 3> history_;
};

}  // namespace sim::devices
