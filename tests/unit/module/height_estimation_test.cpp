// The height estimator on the host: barometer, clock, kernel calls and the Kalman filter are
// stood in for by recorders, so each step's inputs can be seen. The low-pass filter is the real
// one. Module state is only cleared by a power-on, so each case runs in its own process.
#include "module/height_estimation.h"

#include <gtest/gtest.h>

#include <cmath>
#include <deque>
#include <string>
#include <vector>

#include "BarometerDriver/spl06.h"
#include "bsp/time.h"
#include "cmsis_os2.h"
#include "component/AltitudeKalman.h"
#include "component/filter.h"
#include "task/user_task.h"

Task_Runtime_t task_runtime;

namespace {

struct KalmanStep {
  float accel_z, baro_alt, dt;
};

struct World {
  std::vector<std::string> calls;      // in order, with the values that matter
  std::deque<int32_t> pressures;       // one per SPL06_Update; the last one repeats
  std::deque<AHRS_Accl_t> accl_queue;  // what the acceleration queue holds
  std::vector<uint64_t> clock;         // one per BSP_TIME_Get_us; the last one repeats
  size_t clock_reads = 0;
  int empty_gets = 0;  // the queue reads empty this often before anything else
  std::vector<KalmanStep> kalman;
};

World w;

// A height in mm that is easy to tell from the pressure it came from.
int32_t height_of(int32_t pa) {
  return -10 * pa;
}

AHRS_Quaternion_t identity() {
  return {1.0f, 0.0f, 0.0f, 0.0f};
}

void run_init() {
  task_runtime.msgq.heightestimation.accl = reinterpret_cast<osMessageQueueId_t>(0x1);
  ASSERT_EQ(HeightEstimation_Init(500.0f), 0);
}

class HeightEstimation : public ::testing::Test {
 protected:
  void SetUp() override { w = World{}; }
};

TEST_F(HeightEstimation, StartUpKeepsTheHundredthOfOneHundredBackToBackReadings) {
  for (int i = 1; i <= 100; ++i)
    w.pressures.push_back(101000 + i);  // reading 100: 101100 Pa
  w.pressures.push_back(101097);        // the first cycle: 3 Pa above the kept reading
  run_init();

  // Barometer set-up, the 100 ms pause, then the readings with nothing in between.
  ASSERT_GE(w.calls.size(), 102u);
  EXPECT_EQ(w.calls[0], "SPL06_Init");
  EXPECT_EQ(w.calls[1], "Delay 100");
  for (size_t i = 2; i < 102; ++i)
    EXPECT_EQ(w.calls[i], "SPL06_Update") << i;
  EXPECT_NE(w.calls[102], "SPL06_Update");

  float h = 0, v = 0;
  HeightEstimation_GetHeight(&h, &v, AHRS_Accl_t{}, identity());
  ASSERT_EQ(w.kalman.size(), 1u);
  // (height - initial) in whole millimetres, then metres: -10 * (101097 - 101100) = 30 mm.
  EXPECT_FLOAT_EQ(w.kalman[0].baro_alt, 0.030f);
  // The outputs are the filter's state.
  EXPECT_EQ(h, 0.030f);
  EXPECT_EQ(v, 0.5f);
}

TEST_F(HeightEstimation, GravityIsTheMeanOfOneHundredQueueReadsTwentyTicksApart) {
  // Nothing for the first 20 reads (the buffer counts as zero), then 1.25 g for 30 reads, then
  // the queue runs dry again and the last item counts for the rest: (80 * 1.25) / 100 = 1.0 g.
  w.pressures.push_back(101325);
  for (int i = 0; i < 30; ++i)
    w.accl_queue.push_back({0.0f, 0.0f, 1.25f});
  w.empty_gets = 20;
  run_init();

  std::vector<std::string> gravity_phase(w.calls.begin() + 102, w.calls.end());
  ASSERT_EQ(gravity_phase.size(), 200u);
  for (size_t i = 0; i < 200; i += 2) {
    EXPECT_EQ(gravity_phase[i], "Get") << i;
    EXPECT_EQ(gravity_phase[i + 1], "osDelay 20") << i;
  }

  // At rest and level with 1.0 g, the filter's input settles at zero.
  float h = 0, v = 0;
  for (int i = 0; i < 500; ++i)
    HeightEstimation_GetHeight(&h, &v, AHRS_Accl_t{0.0f, 0.0f, 1.0f}, identity());
  EXPECT_NEAR(w.kalman.back().accel_z, 0.0f, 1e-4f);

  // The first cycle's input: one filter step of 1.0 g from rest, minus gravity, in m/s^2.
  LowPassFilter2p_t f;
  LowPassFilter2p_Init(&f, 500.0f, 10.0f);
  const float first = (LowPassFilter2p_Apply(&f, 1.0f) - 1.0f) * 9.80665f;
  EXPECT_EQ(w.kalman[0].accel_z, first);
}

TEST_F(HeightEstimation, TheFirstStepSpansEverythingSinceTheClocksOrigin) {
  w.pressures.push_back(101325);
  // Per cycle: the step's reading, then the fresh reading that closes the cycle.
  w.clock = {2'600'000, 2'600'007, 2'602'000, 2'602'004};
  run_init();
  float h = 0, v = 0;
  HeightEstimation_GetHeight(&h, &v, AHRS_Accl_t{}, identity());
  HeightEstimation_GetHeight(&h, &v, AHRS_Accl_t{}, identity());
  ASSERT_EQ(w.kalman.size(), 2u);
  EXPECT_EQ(w.kalman[0].dt, 2.6f);
  // Measured from the closing reading, not from the one the first step used.
  EXPECT_EQ(w.kalman[1].dt, static_cast<float>(1993u) / 1000000.0f);
}

TEST(RemoveGravityQ, GivesTheEarthFrameVerticalComponent) {
  struct Case {
    const char *what;
    float q0, q1, q2, q3;
    float ax, ay, az;
    float want;
  };
  const Case cases[] = {
      {"identity", 1.0f, 0.0f, 0.0f, 0.0f, 0.3f, -0.2f, 0.9f, 0.9f},
      {"90 degrees about x", 0.7071068f, 0.7071068f, 0.0f, 0.0f, 0.3f, -0.2f, 0.9f, -0.2f},
      {"90 degrees about y", 0.7071068f, 0.0f, 0.7071068f, 0.0f, 0.3f, -0.2f, 0.9f, -0.3f},
  };
  for (const Case &c : cases)
    EXPECT_NEAR(remove_gravity_q(c.ax, c.ay, c.az, c.q0, c.q1, c.q2, c.q3), c.want, 1e-6f)
        << c.what;
}

}  // namespace

// ---- recorders for everything the estimator calls

uint8_t SPL06_Init(void) {
  w.calls.push_back("SPL06_Init");
  return 0;
}

uint8_t SPL06_Update(int32_t *Temp, int32_t *Press) {
  w.calls.push_back("SPL06_Update");
  *Temp = 20;
  *Press = w.pressures.front();
  if (w.pressures.size() > 1) w.pressures.pop_front();
  return 0;
}

int32_t SPL06_CaculateHeight(int32_t GasPress) {
  return height_of(GasPress);
}

int8_t BSP_TIME_Delay(uint32_t ms) {
  w.calls.push_back("Delay " + std::to_string(ms));
  return 0;
}

uint64_t BSP_TIME_Get_us(void) {
  if (w.clock.empty()) return 0;
  const size_t i = std::min(w.clock_reads++, w.clock.size() - 1);
  return w.clock[i];
}

osStatus_t osMessageQueueGet(osMessageQueueId_t mq_id, void *msg_ptr, uint8_t *msg_prio,
                             uint32_t timeout) {
  w.calls.push_back("Get");
  EXPECT_EQ(mq_id, task_runtime.msgq.heightestimation.accl);
  EXPECT_EQ(msg_prio, nullptr);
  EXPECT_EQ(timeout, 0u);
  if (w.empty_gets > 0) {
    --w.empty_gets;
    return osErrorResource;
  }
  if (w.accl_queue.empty()) return osErrorResource;
  *static_cast<AHRS_Accl_t *>(msg_ptr) = w.accl_queue.front();
  w.accl_queue.pop_front();
  return osOK;
}

osStatus_t osDelay(uint32_t ticks) {
  w.calls.push_back("osDelay " + std::to_string(ticks));
  return osOK;
}

void AltKalman_Init(AltitudeKalman *kf) {
  *kf = AltitudeKalman{};
}

void AltKalman_Update(AltitudeKalman *kf, float accel_z, float baro_alt, float dt) {
  w.kalman.push_back({accel_z, baro_alt, dt});
  kf->z = baro_alt;
  kf->v = 0.5f;
}
