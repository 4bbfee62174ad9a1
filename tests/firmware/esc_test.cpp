// The ESCs on the motor pins, driven by the firmware's own PWM layer: each reads its channel's
// pulse width, arms only after seeing zero throttle, hands the world its command, and stops at
// once when the pulses stop.
#include <gtest/gtest.h>

#include "bsp/pwm.h"
#include "sim/devices/esc.h"
#include "sim/world/world.h"
#include "tests/support/fw_board.h"

namespace {

using fwtest::kMs;

// What ESC `motor` (0..3) sees and does, and what the machine's world (a StaticWorld) was handed.
struct EscView {
  double pulse_us;
  bool armed;
  double command;
  double world_command;
};
EscView esc(sim::machine::Machine &m, int motor) {
  const sim::EscBank &bank = *m.part<sim::EscBank>();
  const auto &world = dynamic_cast<const sim::StaticWorld &>(m.world());
  return {bank.pulse_us(motor), bank.armed(motor), bank.command(motor),
          world.motor_commands().throttle[static_cast<std::size_t>(motor)]};
}

constexpr BSP_PWM_Channel_t kMotors[4] = {BSP_PWM_MOTOR_OUT1, BSP_PWM_MOTOR_OUT2,
                                          BSP_PWM_MOTOR_OUT3, BSP_PWM_MOTOR_OUT4};

void set_all(float duty) {
  for (BSP_PWM_Channel_t c : kMotors)
    BSP_PWM_SetComp(c, duty);
}

TEST(Esc, ArmsOnZeroThrottleThenFollowsThePulseWidthAndStopsWithThePulses) {
  fwtest::ThreadBoard b;
  ASSERT_TRUE(b.run([] {
    set_all(0.275f);  // 1100 us: below the low end point, zero throttle
    for (BSP_PWM_Channel_t c : kMotors)
      BSP_PWM_Start(c);
  }));
  b.run_for(100 * kMs);
  for (int i = 0; i < 4; ++i) {
    const EscView e = esc(b, i);
    EXPECT_NEAR(e.pulse_us, 1100.0, 0.01) << "motor " << i + 1;
    EXPECT_FALSE(e.armed) << "not yet 300 ms of zero throttle";
  }
  b.run_for(250 * kMs);
  for (int i = 0; i < 4; ++i)
    EXPECT_TRUE(esc(b, i).armed) << "motor " << i + 1;

  // Each channel its own width: 1362 us is (1362 - 1148) / 684 of full speed.
  ASSERT_TRUE(b.run([] {
    BSP_PWM_SetComp(BSP_PWM_MOTOR_OUT1, 1362.0f / 4000.0f);
    BSP_PWM_SetComp(BSP_PWM_MOTOR_OUT2, 1490.0f / 4000.0f);
    BSP_PWM_SetComp(BSP_PWM_MOTOR_OUT3, 1148.0f / 4000.0f);
    BSP_PWM_SetComp(BSP_PWM_MOTOR_OUT4, 1900.0f / 4000.0f);
  }));
  b.run_for(10 * kMs);
  const double expected[4] = {(1362.0 - 1148.0) / 684.0, (1490.0 - 1148.0) / 684.0, 0.0, 1.0};
  for (int i = 0; i < 4; ++i) {
    const EscView e = esc(b, i);
    EXPECT_NEAR(e.command, expected[i], 1e-3) << "motor " << i + 1;
    EXPECT_EQ(e.world_command, e.command) << "motor " << i + 1;
  }

  ASSERT_TRUE(b.run([] { BSP_PWM_Stop(BSP_PWM_MOTOR_OUT2); }));
  b.run_for(2 * kMs);
  EXPECT_EQ(esc(b, 1).pulse_us, 0.0);
  EXPECT_EQ(esc(b, 1).world_command, 0.0);
  EXPECT_FALSE(esc(b, 1).armed);
  EXPECT_GT(esc(b, 0).world_command, 0.3);  // the others run on

  // Pulses again, above zero throttle: a disarmed ESC keeps its motor stopped.
  ASSERT_TRUE(b.run([] { BSP_PWM_Start(BSP_PWM_MOTOR_OUT2); }));
  b.run_for(500 * kMs);
  EXPECT_NEAR(esc(b, 1).pulse_us, 1490.0, 0.5);
  EXPECT_EQ(esc(b, 1).world_command, 0.0);
}

TEST(Esc, AnAbsentBankLeavesTheWorldUncommanded) {
  sim::machine::MachineConfig c;
  c.escs.present = false;
  fwtest::FirmwareBoard b(c);
  EXPECT_EQ(b.part<sim::EscBank>(), nullptr);
}

}  // namespace
