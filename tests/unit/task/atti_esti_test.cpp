// The attitude thread on the host, with the real IMU driver, estimator and heater controller: its
// set-up, the steps of one iteration in order, what it publishes, and the heater law.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "component/ahrs.h"
#include "fake_imu_bus.h"
#include "task/user_task.h"

namespace {

using Log = std::vector<std::string>;

template <typename T>
T item(const fake_imu::Queue &q, size_t i) {
  T v;
  EXPECT_EQ(q.items.at(i).size(), sizeof(T)) << q.name;
  std::memcpy(&v, q.items.at(i).data(), sizeof(T));
  return v;
}

// Temperature registers for a die temperature that is a whole count of eighth degrees.
void set_temperature(float celsius) {
  const int t = static_cast<int>(std::lround((celsius - 23.0f) / 0.125f)) & 0x7FF;
  fake_imu::set_temp_regs(static_cast<uint8_t>(t >> 3), static_cast<uint8_t>((t & 7) << 5));
}

// One new sample from both chips, with these register contents.
void next_sample(float celsius, int16_t gyro_x = 0) {
  fake_imu::then([=] {
    set_temperature(celsius);
    fake_imu::set_gyro_raw(gyro_x, 0, 0);
  });
  fake_imu::pulse(BSP_GPIO_ACCL_INT);
  fake_imu::pulse(BSP_GPIO_GYRO_INT);
}

class AttiEsti : public ::testing::Test {
 protected:
  void SetUp() override {
    fake_imu::reset();
    auto &q = task_runtime.msgq;
    q.heightestimation.accl = fake_imu::make_queue("heightestimation.accl", sizeof(AHRS_Accl_t));
    q.heightestimation.quaternion =
        fake_imu::make_queue("heightestimation.quaternion", sizeof(AHRS_Quaternion_t));
    q.quad.eulr = fake_imu::make_queue("quad.eulr", sizeof(AHRS_Eulr_t));
    q.quad.accl = fake_imu::make_queue("quad.accl", sizeof(AHRS_Accl_t));
    q.quad.gyro = fake_imu::make_queue("quad.gyro", sizeof(AHRS_Gyro_t));
    fake_imu::set_accl_raw(0, 0, 5460);  // at rest and level: +1 g on z
  }

  // Runs the thread until it waits for something that will never come; the flags it waited for.
  uint32_t run_until_blocked() {
    try {
      Task_atti_esti(nullptr);
    } catch (const fake_imu::Blocked &b) {
      return b.flags;
    }
    ADD_FAILURE() << "the thread body returned";
    return 0;
  }

  // The log from the first entry equal to `from`.
  static Log log_from(const std::string &from) {
    const Log &log = fake_imu::state().log;
    return Log(std::find(log.begin(), log.end(), from), log.end());
  }
};

TEST_F(AttiEsti, SetUpStartsTheHeaterAfterTheImuAndEachSampleIsReadParsedUnderTheLockAndPublished) {
  next_sample(38.0f);
  EXPECT_EQ(run_until_blocked(), 0xCu);

  const Log &log = fake_imu::state().log;
  ASSERT_FALSE(log.empty());
  EXPECT_EQ(log.front(), "delay 0");  // start delay
  const Log want = {
      "pwm start 5",
      "wait flags 0xc all",
      "accl low",
      "tx 92",
      "rx dma 19",
      "wait flags 0x1 all",
      "accl high",
      "gyro low",
      "tx 82",
      "rx dma 6",
      "wait flags 0x2 all",
      "gyro high",
      "lock",
      "unlock",
      "put heightestimation.accl",
      "put heightestimation.quaternion",
      "put quad.eulr",
      "put quad.accl",
      "put quad.gyro",
      "pwm set 5",
      "delay until",
      "wait flags 0xc all",
  };
  EXPECT_EQ(log_from("pwm start 5"), want);
  // The heater starts only once the IMU is configured: its last set-up write comes first.
  const auto start = std::find(log.begin(), log.end(), "pwm start 5");
  EXPECT_NE(std::find(log.begin(), start, "tx 15 80"), start);
}

TEST_F(AttiEsti, PublishesTheSampleAndTheEstimateOfOneUpdateTogether) {
  // A steady roll rate, so every update moves the estimate.
  for (int i = 0; i < 4; ++i)
    next_sample(40.0f, 3277);  // about 100 deg/s about x
  run_until_blocked();

  const auto &q = task_runtime.msgq;
  const fake_imu::Queue &h_accl = fake_imu::queue(q.heightestimation.accl);
  const fake_imu::Queue &h_quat = fake_imu::queue(q.heightestimation.quaternion);
  const fake_imu::Queue &eulr = fake_imu::queue(q.quad.eulr);
  const fake_imu::Queue &accl = fake_imu::queue(q.quad.accl);
  const fake_imu::Queue &gyro = fake_imu::queue(q.quad.gyro);
  for (const fake_imu::Queue *each : {&h_accl, &h_quat, &eulr, &accl, &gyro})
    ASSERT_EQ(each->items.size(), 4u) << each->name;

  float last_pit = 0.0f;
  for (size_t i = 0; i < 4; ++i) {
    const auto a = item<AHRS_Accl_t>(accl, i);
    EXPECT_EQ(a.z, 1.0f);
    EXPECT_EQ(a.x, 0.0f);
    EXPECT_EQ(h_accl.items[i], accl.items[i]);

    // The built-in offsets are subtracted from the rate.
    const auto g = item<AHRS_Gyro_t>(gyro, i);
    EXPECT_FLOAT_EQ(g.x, 3277.0f / 32.768f * 0.017453292f + 0.00147764047f);
    EXPECT_FLOAT_EQ(g.y, 0.00273479894f);
    EXPECT_FLOAT_EQ(g.z, -0.00154074503f);

    // The angles sent are those of the quaternion sent with them.
    AHRS_t from_quat{};
    from_quat.quat = item<AHRS_Quaternion_t>(h_quat, i);
    AHRS_Eulr_t expect{};
    AHRS_GetEulr(&expect, &from_quat);
    const auto e = item<AHRS_Eulr_t>(eulr, i);
    EXPECT_EQ(e.pit, expect.pit) << i;
    EXPECT_EQ(e.rol, expect.rol) << i;
    EXPECT_EQ(e.yaw, expect.yaw) << i;
    EXPECT_GT(e.pit, last_pit) << i;  // a positive rate about x turns pit up
    last_pit = e.pit;
  }
}

TEST_F(AttiEsti, HeaterDutyIsTheClippedProportionalLawOnTheDieTemperature) {
  struct Case {
    float celsius;
    float duty;  // as handed to the PWM layer, which clamps negative duties to 0
  };
  const Case cases[] = {
      {38.0f, 0.6f}, {36.0f, 1.0f}, {41.0f, -0.3f}, {40.0f, 0.0f}, {-20.0f, 1.0f}, {39.5f, 0.15f},
  };
  for (const Case &c : cases)
    next_sample(c.celsius);
  run_until_blocked();

  const std::vector<float> &duty = fake_imu::state().heater_duty;
  ASSERT_EQ(duty.size(), std::size(cases));
  for (size_t i = 0; i < std::size(cases); ++i)
    EXPECT_FLOAT_EQ(duty[i], cases[i].duty) << cases[i].celsius << " degrees";
}

TEST_F(AttiEsti, TwoAccelerometerPulsesWithoutAGyroscopePulseStartNoIteration) {
  fake_imu::pulse(BSP_GPIO_ACCL_INT);
  fake_imu::pulse(BSP_GPIO_ACCL_INT);
  EXPECT_EQ(run_until_blocked(), 0xCu);
  EXPECT_EQ(log_from("pwm start 5"), (Log{"pwm start 5", "wait flags 0xc all"}));
}

TEST_F(AttiEsti, WithoutAnImuItBlocksInItsFirstWaitAndPublishesNothing) {
  fake_imu::state().regs[0][0x00] = 0xFF;  // the released data line: no accelerometer answers
  next_sample(38.0f);
  EXPECT_EQ(run_until_blocked(), 0xCu);

  EXPECT_EQ(log_from("pwm start 5"), (Log{"pwm start 5", "wait flags 0xc all"}));
  EXPECT_TRUE(fake_imu::state().heater_duty.empty());
  for (const fake_imu::Queue &q : fake_imu::state().queues)
    EXPECT_TRUE(q.items.empty()) << q.name;
}

}  // namespace
