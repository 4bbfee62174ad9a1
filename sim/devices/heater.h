// The IMU heater: a resistor under the IMU switched by PF6 (TIM10 channel 1 when the pin is routed
// to it). Every millisecond it reads the duty the pin carries (high time over period; a pin not
// routed to the channel, an output that is not enabled or a timer that does not count heats
// nothing) and hands it to the world, whose thermal model turns it into
// the die temperature (sim/world/thermal.h).
#pragma once

#include <cstdint>

#include "sim/mcu/board.h"
#include "sim/mcu/event.h"
#include "sim/mcu/mcu.h"

namespace sim {
class World;
}

namespace sim::devices {

class Heater final : public BoardPart {
 public:
  static constexpr std::uint64_t kPeriodNs = 1'000'000;

  Heater(Mcu &mcu, World &world);
  void power_on_reset() override;
  double duty() const { return duty_; }  // the last duty handed to the world

 private:
  void update();

  Mcu &mcu_;
  World &world_;
  double duty_ = 0;
  std::uint64_t next_ns_ = 0;
  Event tick_;
};

}  // namespace sim::devices
