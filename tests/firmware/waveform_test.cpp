// Pin waveforms of the running firmware, as the runner records them: chosen before power-on and
// taken while the firmware keeps the core busy.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "tests/support/fw_board.h"

namespace {

using fwtest::FirmwareBoard;
using fwtest::kMs;

constexpr std::uint64_t kUs = 1000;

TEST(Waveforms, MotorPulsesRecordedFromPowerOnHaveTheirExactTimes) {
  // No receiver: the zero command keeps the motors at the idle pulse.
  sim::machine::MachineConfig config;
  config.receiver.present = false;
  FirmwareBoard fw(config);
  fw.mcu().record(sim::PE(9), "motor1");  // before power-on: reset must not drop it
  fw.run_for(3100 * kMs);                 // the flight-control thread starts the motors at 3 s

  std::vector<std::uint64_t> rise, fall;
  for (const auto &c : fw.mcu().waves().changes())
    (c.level ? rise : fall).push_back(c.ns);
  ASSERT_GE(rise.size(), 10u);
  ASSERT_GE(fall.size(), 10u);
  // The motor thread runs every tick, so edges fall between platform entries: each must still
  // carry the timer's own time, 1100 us high in every 4000 us.
  for (std::size_t i = 0; i + 1 < rise.size(); ++i)
    EXPECT_EQ(rise[i + 1] - rise[i], 4000 * kUs) << "period " << i;
  for (std::size_t i = 0; i < fall.size() && i < rise.size(); ++i)
    EXPECT_EQ(fall[i] - rise[i], 1100 * kUs) << "pulse " << i;
}

}  // namespace
