// The buzzer module heard at the buzzer: the raw tone of Buzzer_On and the notes of
// BSP_BUZZER_Set sound at their pitch and volume, for as long as they are on.
#include <gtest/gtest.h>

#include <vector>

#include "bsp/buzzer_pwm.h"
#include "cmsis_os2.h"
#include "sim/devices/buzzer.h"
#include "tests/support/fw_board.h"

namespace {

using fwtest::kMs;
using fwtest::ThreadBoard;
using Tone = sim::devices::Buzzer::Tone;

TEST(BuzzerHeard, RawToneAndNotesSoundAtTheirPitchAndVolumeForAsLongAsTheyAreOn) {
  ThreadBoard b;
  ASSERT_TRUE(b.run([] {
    Buzzer_On(1000, 50);
    osDelay(100);
    Buzzer_Off();
    osDelay(50);
    BSP_BUZZER_Set(BSP_BUZZER_ON, BSP_BUZZER_A5, 0.5f);
    osDelay(100);
    BSP_BUZZER_Set(BSP_BUZZER_ON, BSP_BUZZER_C5, 0.25f);
    osDelay(100);
    BSP_BUZZER_Set(BSP_BUZZER_OFF, BSP_BUZZER_C5, 0.0f);
    osDelay(20);
  }));
  const sim::devices::Buzzer &buzzer = *b.part<sim::devices::Buzzer>();
  SCOPED_TRACE(buzzer.describe(10));
  EXPECT_FALSE(buzzer.sounding());
  std::vector<Tone> heard;  // a tone is what lasts; a single period at a switch is no note
  for (const Tone &t : buzzer.tones())
    if (t.seconds() >= 0.01) heard.push_back(t);
  struct Want {
    double hz, duty, seconds;
  };
  // 1 MHz counts: 1000 per period for the raw tone, 1136 for A5 (880.3 Hz) with a compare of
  // 567, 1912 for C5 (523.0 Hz) with 477.
  const Want want[] = {
      {1000.0, 0.5, 0.1}, {1e6 / 1136, 567.0 / 1136, 0.1}, {1e6 / 1912, 477.0 / 1912, 0.1}};
  ASSERT_EQ(heard.size(), 3u);
  for (int i = 0; i < 3; ++i) {
    EXPECT_NEAR(heard[i].frequency_hz, want[i].hz, 0.01) << i;
    EXPECT_NEAR(heard[i].duty, want[i].duty, 0.001) << i;
    EXPECT_NEAR(heard[i].seconds(), want[i].seconds, 0.003) << i;
  }
  EXPECT_NEAR(static_cast<double>(heard[1].start_ns - heard[0].end_ns) / 1e6, 50.0, 3.0)
      << "silent between the raw tone and the first note";
}

TEST(BuzzerHeard, IsSilentWhenNothingCallsIt) {
  fwtest::FirmwareBoard b;
  b.run_for(500 * kMs);
  EXPECT_TRUE(b.part<sim::devices::Buzzer>()->tones().empty());
  EXPECT_EQ(b.part<sim::devices::Buzzer>()->describe(), "buzzer silent");
}

}  // namespace
