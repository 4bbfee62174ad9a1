// The robot's compiled-in tuning, field for field against the tuning tables.
#include "config.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

namespace {

// Fields are compared one by one so that a failure names the field, and the trace adds the block.
// Equality is exact, so a value changed in the tuning must be changed here as well.
void expect_block(const char *name, const KPID_Params_t &got, const KPID_Params_t &want) {
  SCOPED_TRACE(name);
  EXPECT_EQ(got.k, want.k);
  EXPECT_EQ(got.p, want.p);
  EXPECT_EQ(got.i, want.i);
  EXPECT_EQ(got.d, want.d);
  EXPECT_EQ(got.i_limit, want.i_limit);
  EXPECT_EQ(got.out_limit, want.out_limit);
  EXPECT_EQ(got.d_cutoff_freq, want.d_cutoff_freq);
  EXPECT_EQ(got.range, want.range);
}

TEST(RobotConfig, HoldsTheTuningTablesFieldForField) {
  const Quad_Params_t &p = robot_config.quad_params;

  EXPECT_EQ(p.ctrl_freq.pos_alt, 100);
  EXPECT_EQ(p.ctrl_freq.pos_vel, 100);
  EXPECT_EQ(p.ctrl_freq.att_agl, 250);
  EXPECT_EQ(p.ctrl_freq.att_omg, 1000);
  EXPECT_EQ(p.baseThrottle, 0.3f);

  //                      k      p      i      d      i_limit out_limit d_cutoff range
  expect_block("pit_agl", p.pid.pit_agl, {1.0f, 6.5f, 0.03f, 0.0f, 0.15f, 0.1745f, 0.0f, 0.0f});
  // The braces fill KPID_Params_t in declaration order; since the members compared are all
  // numbers, reordering them could shift values without a compile error.
  expect_block("rol_agl", p.pid.rol_agl, {0.0f, 0.8f, 0.2f, 0.0f, 0.05f, 0.1745f, 0.0f, 0.0f});
  expect_block("yaw_agl", p.pid.yaw_agl, {0.0f, 0.8f, 0.2f, 0.0f, 0.05f, 0.1745f, 0.0f, 0.0f});
  expect_block("pit_omg", p.pid.pit_omg, {1.0f, 0.13f, 0.18f, 0.005f, 0.08f, 0.2f, 15.0f, 0.0f});
  expect_block("rol_omg", p.pid.rol_omg, {1.0f, 0.13f, 0.18f, 0.005f, 0.08f, 0.2f, 15.0f, 0.0f});
  expect_block("yaw_omg", p.pid.yaw_omg, {1.0f, 0.13f, 0.18f, 0.005f, 0.08f, 0.2f, 15.0f, 0.0f});
  expect_block("alt_pos", p.pid.alt_pos, {0.25f, 1.0f, 0.05f, 0.0f, 0.5f, 3.0f, 0.0f, 0.0f});
  expect_block("alt_vel", p.pid.alt_vel, {0.08f, 2.2f, 0.0f, 0.01f, 0.0f, 0.4f, 30.0f, 0.0f});

  EXPECT_EQ(p.expect_status_limit.yaw_omg, 1.0f);
  // This limit carries more digits than the 0.1745f output limit of the angle loops; the two are
  // different floats and cannot be swapped.
  EXPECT_EQ(p.expect_status_limit.rol_agl, 0.1745329f);
  EXPECT_EQ(p.expect_status_limit.pit_agl, 0.1745329f);
  EXPECT_EQ(p.motor_limit.min_output, 0.1f);
  EXPECT_EQ(p.motor_limit.max_output, 0.9f);
}

// pi / 18 is about 0.17453293, and the shorter literal 0.1745329f rounds to the float just below
// it. One nextafter step upwards must therefore land exactly on ten degrees; adding a digit to the
// literal would break this.
TEST(RobotConfig, AngleLimitIsOneUlpBelowTenDegrees) {
  const float ten_deg = static_cast<float>(std::numbers::pi / 18.0);
  EXPECT_EQ(std::nextafter(robot_config.quad_params.expect_status_limit.pit_agl, 1.0f), ten_deg);
  EXPECT_EQ(std::nextafter(robot_config.quad_params.expect_status_limit.rol_agl, 1.0f), ten_deg);
}

// Comparing addresses shows that callers share one record rather than copies, so a change made
// through the pointer reaches all of them.
TEST(RobotConfig, GetRobotParamAlwaysReturnsTheOneRecord) {
  Config_RobotParam_t *first = Config_GetRobotParam();
  EXPECT_EQ(first, &robot_config);
  EXPECT_EQ(Config_GetRobotParam(), first);
}

}  // namespace
