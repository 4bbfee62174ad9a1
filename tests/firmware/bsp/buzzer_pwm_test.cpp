// Buzzer: note and raw tone registers, the on/off/toggle state, argument checks.
#include <gtest/gtest.h>

#include "bsp/buzzer_pwm.h"
#include "main.h"
#include "tests/support/fw_board.h"

namespace {

using fwtest::FirmwareBoard;
using fwtest::kMs;

// Every test boots a new board to the end of set-up, so TIM4 starts with a prescaler of 167, a
// reload value of 65535 and channel 3 off. The tests then call the buzzer functions and read the
// outcome back from the registers or from the simulated channel.
class Buzzer : public ::testing::Test {
 protected:
  // A failed assertion here makes GoogleTest skip the test body, so no test goes on with a
  // half-configured board.
  void SetUp() override { ASSERT_EQ(b.run_to_setup_done(), sim::Ending::kConditionMet); }
  // Reads the channel's output enable and not the pin level, so the answer does not depend on
  // where in its period the timer stands.
  bool sounding() { return b.mcu().tim4().channel(3).output_enabled; }
  FirmwareBoard b;
};

TEST_F(Buzzer, A5AtHalfVolumeSoundsAt880HzWithHalfDuty) {
  EXPECT_EQ(BSP_BUZ_GetTIMxFrequency(&htim4), 84'000'000);
  EXPECT_EQ(BSP_BUZZER_Set(BSP_BUZZER_ON, BSP_BUZZER_A5, 0.5f), 0);
  // 84 MHz / (83 + 1) = 1 MHz, 1136 counts a period: 880.3 Hz.
  EXPECT_EQ(static_cast<uint32_t>(TIM4->PSC), 83u);
  EXPECT_EQ(static_cast<uint32_t>(TIM4->ARR), 1135u);
  // The duty scales the reload value: 1135 * 0.5 = 567.5, cut to 567. Half of the 1136 counts
  // would have been 568.
  EXPECT_EQ(static_cast<uint32_t>(TIM4->CCR3), 567u);
  EXPECT_EQ(htim4.Init.Period, 1135u);

  b.run_for(10 * kMs);
  const sim::TimChannelView view = b.mcu().tim4().channel(3);
  EXPECT_TRUE(view.output_enabled);
  EXPECT_EQ(view.period_ns, 1'136'000u);
  EXPECT_EQ(view.high_ns, 567'000u);
}

TEST_F(Buzzer, EveryNoteSoundsWithinTheOneMicrosecondResolution) {
  for (BSP_BUZZER_USUAL_TONE_t tone : {BSP_BUZZER_C5, BSP_BUZZER_D5, BSP_BUZZER_E5, BSP_BUZZER_F5,
                                       BSP_BUZZER_G5, BSP_BUZZER_A5, BSP_BUZZER_B5}) {
    ASSERT_EQ(BSP_BUZZER_Set(BSP_BUZZER_ON, tone, 0.5f), 0);
    // A tone's enum value is its frequency in hertz, so it serves as the expected value too. For
    // A5 this gives 84e6 / (84 * 1136) = 880.28, well inside the allowed 1.76 Hz.
    const double hz = 84e6 / ((TIM4->PSC + 1.0) * (TIM4->ARR + 1.0));
    EXPECT_NEAR(hz, static_cast<double>(tone), static_cast<double>(tone) * 0.002) << tone;
  }
}

TEST_F(Buzzer, AnUnknownToneIsRefusedWithTheBuzzerStarted) {
  EXPECT_EQ(BSP_BUZZER_Set(BSP_BUZZER_ON, static_cast<BSP_BUZZER_USUAL_TONE_t>(440), 0.5f), -1);
  EXPECT_TRUE(sounding());
  EXPECT_EQ(static_cast<uint32_t>(TIM4->ARR), 65535u);  // previous setting kept
  // The tone is a valid one here, so the -1 can only come from the status.
  EXPECT_EQ(BSP_BUZZER_Set(static_cast<BSP_BUZZER_Status_t>(3), BSP_BUZZER_A5, 0.5f), -1);
}

TEST_F(Buzzer, ToggleNeedsAnEarlierOnOrOff) {
  EXPECT_EQ(BSP_BUZZER_Set(BSP_BUZZER_TAGGLE, BSP_BUZZER_A5, 0.5f), -1);
  EXPECT_FALSE(sounding());
  ASSERT_EQ(BSP_BUZZER_Set(BSP_BUZZER_ON, BSP_BUZZER_C5, 0.5f), 0);
  EXPECT_TRUE(sounding());
  // Toggle flips the state left by the last call: on from C5, then off, then on again.
  EXPECT_EQ(BSP_BUZZER_Set(BSP_BUZZER_TAGGLE, BSP_BUZZER_A5, 0.5f), 0);
  EXPECT_FALSE(sounding());
  EXPECT_EQ(BSP_BUZZER_Set(BSP_BUZZER_TAGGLE, BSP_BUZZER_A5, 0.5f), 0);
  EXPECT_TRUE(sounding());
  EXPECT_EQ(BSP_BUZZER_Set(BSP_BUZZER_OFF, BSP_BUZZER_A5, 0.5f), 0);
  EXPECT_FALSE(sounding());
}

TEST_F(Buzzer, RawFrequencyAndDutyChecks) {
  EXPECT_EQ(BSP_BUZZER_Set_Freq(0, 1000), -1);
  EXPECT_EQ(BSP_BUZZER_Set_Freq(84, 0), -1);
  EXPECT_EQ(static_cast<uint32_t>(TIM4->PSC), 167u);  // untouched
  EXPECT_EQ(static_cast<uint32_t>(TIM4->ARR), 65535u);
  EXPECT_FALSE(sounding());

  ASSERT_EQ(BSP_BUZZER_Set_Freq(84, 1000), 0);
  EXPECT_EQ(static_cast<uint32_t>(TIM4->CCR3), 500u);
  EXPECT_TRUE(sounding());

  struct Case {
    float duty;
    int8_t result;
    uint32_t ccr3;
  };
  // The rows run in order and share CCR3: the refused 1.2 must leave the 500 set by the call
  // above, while -0.5 is accepted and treated as 0.
  for (const Case &c :
       {Case{1.2f, -1, 500}, Case{1.0f, 0, 1000}, Case{0.25f, 0, 250}, Case{-0.5f, 0, 0}}) {
    EXPECT_EQ(BSP_BUZZER_Set_Duty_Cycle(c.duty), c.result) << c.duty;
    EXPECT_EQ(static_cast<uint32_t>(TIM4->CCR3), c.ccr3) << c.duty;
  }
  EXPECT_EQ(BSP_BUZ_GetTIMxFrequency(&htim1), -1);
}

TEST_F(Buzzer, RawToneCountsAtOneMegahertz) {
  Buzzer_On(1000, 100);
  EXPECT_EQ(static_cast<uint32_t>(TIM4->ARR), 999u);
  // With 1 us counts, 1000 of them make the 1 ms period; a compare of 1000 lies one above the top
  // count of 999, so the output has no low part.
  EXPECT_EQ(static_cast<uint32_t>(TIM4->CCR3), 1000u);  // always high
  EXPECT_EQ(static_cast<uint32_t>(TIM4->PSC), 83u);
  EXPECT_TRUE(sounding());
  b.run_for(10 * kMs);
  EXPECT_EQ(b.mcu().tim4().channel(3).period_ns, 1'000'000u);

  Buzzer_On(0, 50);  // ignored
  EXPECT_EQ(static_cast<uint32_t>(TIM4->ARR), 999u);
  Buzzer_Off();
  EXPECT_FALSE(sounding());
}

}  // namespace
