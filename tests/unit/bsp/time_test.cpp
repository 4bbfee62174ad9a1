// Time base: microseconds from tick count and SysTick, delays and their kernel-state rules.
#include <gtest/gtest.h>

#include <vector>

#include "FreeRTOS.h"
#include "bsp/time.h"
#include "cmsis_os2.h"
#include "main.h"
#include "task.h"
#include "tests/support/fw_board.h"

namespace {

using fwtest::FirmwareBoard;
using fwtest::ThreadBoard;

TEST(Time, BeforeTheSchedulerOnlyThePositionInTheMillisecondCounts) {
  FirmwareBoard b;
  ASSERT_EQ(b.run_to_setup_done(), sim::Ending::kConditionMet);
  const uint64_t t = BSP_TIME_Get_us();
  // Without a running scheduler the tick count adds nothing, so the result stays within a single
  // millisecond, counted from 1 to 1000.
  EXPECT_GE(t, 1u);
  EXPECT_LE(t, 1000u);
}

TEST(Time, RisesMonotonicallyAcrossTickBoundariesAndStepsOneThousandPerMillisecond) {
  ThreadBoard b;
  std::vector<uint64_t> samples;
  uint64_t after_first_wake = 0, after_second_wake = 0;
  uint32_t ticks_seen = 0;
  ASSERT_TRUE(b.run([&] {
    const uint32_t start = osKernelGetTickCount();
    // Polls without sleeping, so the samples lie close together and straddle the tick boundaries.
    // The unsigned difference stays right even if the tick count wraps.
    while (osKernelGetTickCount() - start < 3)
      samples.push_back(BSP_TIME_Get_us());
    ticks_seen = osKernelGetTickCount() - start;
    // The first delay only lines the thread up with a tick. Without it the second span would start
    // at an arbitrary point and not measure a whole period.
    osDelay(1);
    after_first_wake = BSP_TIME_Get_us();
    osDelay(1);
    after_second_wake = BSP_TIME_Get_us();
  }));
  ASSERT_GE(ticks_seen, 3u);
  // Keeps the loop below from passing on too few samples to show a jump.
  ASSERT_GT(samples.size(), 100u);
  uint64_t biggest_step = 0;
  for (size_t i = 1; i < samples.size(); ++i) {
    // Equal neighbours are allowed, since two reads can fall within the same microsecond.
    ASSERT_GE(samples[i], samples[i - 1]) << "sample " << i;
    biggest_step = std::max(biggest_step, samples[i] - samples[i - 1]);
  }
  EXPECT_LE(biggest_step, 5u) << "a jump at a tick boundary";
  // Woken at the same point of consecutive ticks.
  EXPECT_NEAR(static_cast<double>(after_second_wake - after_first_wake), 1000.0, 2.0);
}

TEST(Time, DelayMsOfZeroWaitsOneTickAndUnderTheKernelLockReturnsAtOnce) {
  ThreadBoard b;
  int8_t zero_result = 9, locked_result = 9;
  uint32_t zero_ticks = 0, locked_ticks = 99, five_ticks = 0;
  ASSERT_TRUE(b.run([&] {
    uint32_t t0 = osKernelGetTickCount();
    zero_result = BSP_TIME_Delay_ms(0);
    zero_ticks = osKernelGetTickCount() - t0;

    t0 = osKernelGetTickCount();
    BSP_TIME_Delay(5);
    five_ticks = osKernelGetTickCount() - t0;

    // A thread cannot block while the scheduler is locked, so the delay has to refuse with -1. The
    // unlock must follow before the thread can sleep again.
    osKernelLock();
    t0 = xTaskGetTickCount();
    locked_result = BSP_TIME_Delay_ms(5);
    locked_ticks = xTaskGetTickCount() - t0;
    osKernelUnlock();
  }));
  EXPECT_EQ(zero_result, 0);
  EXPECT_EQ(zero_ticks, 1u);
  EXPECT_EQ(five_ticks, 5u);
  EXPECT_EQ(locked_result, -1);
  EXPECT_EQ(locked_ticks, 0u);
}

TEST(Time, DelayUsSpinsAtLeastTheRequestedTime) {
  ThreadBoard b;
  uint64_t spans[3] = {};
  const uint32_t requested[3] = {0, 7, 250};
  ASSERT_TRUE(b.run([&] {
    for (int i = 0; i < 3; ++i) {
      const uint64_t t0 = BSP_TIME_Get_us();
      EXPECT_EQ(BSP_TIME_Delay_us(requested[i]), 0);
      spans[i] = BSP_TIME_Get_us() - t0;
    }
  }));
  for (int i = 0; i < 3; ++i) {
    EXPECT_GE(spans[i], requested[i]) << requested[i];
    // The 3 us of slack covers the clock reads and the polling; a delay rounded up to a whole tick
    // would fail here.
    EXPECT_LE(spans[i], requested[i] + 3u) << requested[i];
  }
}

TEST(Time, IsATrue64BitCountPast2To32Microseconds) {
  // 2^32 us is 4294967.296 ms: start the kernel just before and sleep across it.
  ThreadBoard b(4'294'950u);
  uint64_t before = 0, after = 0;
  uint32_t tick = 0;
  ASSERT_TRUE(b.run([&] {
    before = BSP_TIME_Get_us();
    osDelay(20u);
    after = BSP_TIME_Get_us();
    tick = osKernelGetTickCount();
  }));
  // Tick 4294950 is 4294950000 us, below 4294967296; twenty ticks later it is 4294970000, above
  // it.
  EXPECT_LT(before, uint64_t{1} << 32);
  EXPECT_GT(after, uint64_t{1} << 32);
  EXPECT_NEAR(static_cast<double>(after - before), 20'000.0, 2.0);
  // Checks the absolute value too: a count cut to 32 bits would read about 2704 here. The
  // tolerance is one tick, for the position within the millisecond.
  EXPECT_NEAR(static_cast<double>(after), static_cast<double>(tick) * 1000.0, 1000.0);
}

TEST(Time, RestartsFromZeroOnlyWhenTheKernelTickCountWraps) {
  // Starts 16 ticks before the 32-bit tick count wraps. The sleep of 32 ticks therefore ends near
  // tick 16, or about 16000 us, under the limit of 32000.
  ThreadBoard b(0xFFFF'FFF0u);
  uint64_t before = 0, after = 0;
  ASSERT_TRUE(b.run([&] {
    before = BSP_TIME_Get_us();
    osDelay(0x20u);
    after = BSP_TIME_Get_us();
  }));
  EXPECT_GE(before, uint64_t{0xFFFF'FFF0u} * 1000u);
  EXPECT_LT(after, uint64_t{0x20u} * 1000u);
}

}  // namespace
