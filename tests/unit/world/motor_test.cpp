// ESC input, rotor lag and the rotor laws.
#include "sim/world/motor.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace sim::world {
namespace {

// One row of the pulse table: a pulse width and the command fraction, 0 to 1, that esc_command
// must return for it with default MotorParams.
struct PulseCase {
  double pulse_us;
  double command;
};

class EscCommandFromPulse : public testing::TestWithParam<PulseCase> {};

// Between the end points the command is linear, so 1490 us gives (1490 - 1148) / 684 = 0.5;
// outside them it clamps to 0 or 1. The NaN row must give exactly 0, since a NaN result would fail
// the comparison.
TEST_P(EscCommandFromPulse, FollowsTheCalibratedEndPoints) {
  const PulseCase c = GetParam();
  EXPECT_DOUBLE_EQ(esc_command(MotorParams{}, c.pulse_us), c.command) << c.pulse_us << " us";
}

// End points 1148 and 1832 us. 1100 us is the firmware's idle pulse, 1184 and 1856 us the ends
// of its flight range.
INSTANTIATE_TEST_SUITE_P(NoPulsesIdleRangeAndBeyond, EscCommandFromPulse,
                         testing::Values(PulseCase{0.0, 0.0}, PulseCase{1100.0, 0.0},
                                         PulseCase{1148.0, 0.0}, PulseCase{1184.0, 36.0 / 684.0},
                                         PulseCase{1490.0, 0.5}, PulseCase{1832.0, 1.0},
                                         PulseCase{1856.0, 1.0}, PulseCase{2500.0, 1.0},
                                         PulseCase{std::numeric_limits<double>::quiet_NaN(), 0.0},
                                         PulseCase{-5.0, 0.0}));

TEST(Motor, RotorSpeedLagsTheCommandWithItsTimeConstant) {
  const MotorParams p;
  Motor m(p);
  m.command(1490.0);
  // Half command targets half of the default 1500 rad/s. Setting it moves only the target; the
  // speed stays at 0 until advance runs.
  ASSERT_DOUBLE_EQ(m.target_speed_rad_s(), 750.0);
  EXPECT_DOUBLE_EQ(m.speed_rad_s(), 0.0);
  // Fifty short steps must add up to exactly one time constant. A forward Euler update would reach
  // about 476.9 rad/s instead of 474.1 and fail.
  for (int i = 0; i < 50; ++i)
    m.advance(p.time_constant_s / 50.0);
  EXPECT_NEAR(m.speed_rad_s(), 750.0 * (1.0 - std::exp(-1.0)), 1e-9);
  m.command(0.0);  // pulses lost: the rotor runs down, not stops dead
  m.advance(p.time_constant_s);
  EXPECT_NEAR(m.speed_rad_s(), 750.0 * (1.0 - std::exp(-1.0)) * std::exp(-1.0), 1e-9);
}

TEST(Motor, AStepFarLongerThanTheLagNeitherOvershootsNorOscillates) {
  Motor m;
  m.command(1832.0);
  m.advance(1.0);
  EXPECT_NEAR(m.speed_rad_s(), 1500.0, 1e-9);
  m.advance(1.0);
  EXPECT_NEAR(m.speed_rad_s(), 1500.0, 1e-9);
}

TEST(Motor, ThrustAndTorqueGrowWithTheSquareOfRotorSpeed) {
  const MotorParams p;
  Motor m(p);
  m.command(1490.0);
  // Jumps to the target speed, so the laws are checked at exactly 750 rad/s with no lag left over.
  m.settle();
  EXPECT_DOUBLE_EQ(m.thrust_n(), p.thrust_coefficient * 750.0 * 750.0);
  EXPECT_DOUBLE_EQ(m.torque_nm(), p.torque_coefficient * 750.0 * 750.0);
  EXPECT_DOUBLE_EQ(m.thrust_at(1500.0), 4.0 * m.thrust_n());
}

TEST(Motor, PulseForThrustInvertsTheEscAndRotorLaws) {
  const MotorParams p;
  for (double thrust : {0.1, 1.2, 5.0, 12.0}) {
    Motor m(p);
    m.command(pulse_for_thrust(p, thrust));
    m.settle();
    EXPECT_NEAR(m.thrust_n(), thrust, 1e-9 * thrust) << thrust << " N";
  }
  // Out-of-reach thrusts clamp to the calibrated end points.
  EXPECT_DOUBLE_EQ(pulse_for_thrust(p, 0.0), p.pulse_min_us);
  EXPECT_DOUBLE_EQ(pulse_for_thrust(p, 100.0), p.pulse_max_us);  // beyond full speed
}

// The ESC's thrust curve: at command a the rotor settles at (1 - e) a + e a^2 of full thrust.
TEST(Motor, TheThrustCurveGivesThePublishedFractionAndInvertsExactly) {
  struct Case {
    double expo, command, thrust_fraction;
  };
  // For example, expo 0.65 at command 0.5 gives 0.35 * 0.5 + 0.65 * 0.25 = 0.3375. Expo 0 makes
  // the law linear, where an inverse using the plain quadratic formula would divide by zero.
  for (const Case c : {Case{1.0, 0.5, 0.25}, Case{0.0, 0.5, 0.5}, Case{0.65, 0.5, 0.3375},
                       Case{0.65, 1.0, 1.0}, Case{0.65, 0.0, 0.0}, Case{0.2, 0.3, 0.258}}) {
    MotorParams p;
    p.thrust_expo = c.expo;
    Motor m(p);
    m.command_fraction(c.command);
    m.settle();
    EXPECT_NEAR(m.thrust_n() / p.max_thrust_n(), c.thrust_fraction, 1e-12)
        << "expo " << c.expo << " command " << c.command;
    EXPECT_NEAR(command_for_thrust(p, c.thrust_fraction * p.max_thrust_n()), c.command, 1e-12)
        << "expo " << c.expo;
  }
}

TEST(Motor, ASlowerRunDownUsesItsOwnTimeConstant) {
  MotorParams p;
  p.time_constant_s = 0.0125;  // the Iris's figures
  p.time_constant_down_s = 0.025;
  Motor m(p);
  m.command_fraction(1.0);
  m.advance(0.0125);
  EXPECT_NEAR(m.speed_rad_s(), 1500.0 * (1.0 - std::exp(-1.0)), 1e-9);
  // Starts the run-down from the full 1500 rad/s rather than the 948 reached after one time
  // constant.
  m.settle();
  m.command_fraction(0.0);
  // One run-down constant leaves about 552 rad/s; using the spin-up constant by mistake would
  // leave about 203.
  m.advance(0.025);
  EXPECT_NEAR(m.speed_rad_s(), 1500.0 * std::exp(-1.0), 1e-9);
}

}  // namespace
}  // namespace sim::world
