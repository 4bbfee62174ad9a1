// Interrupts before the drivers exist: data-ready lines, the shared EXTI 5..9 vector, SysTick.
#include <gtest/gtest.h>

#include "FreeRTOS.h"
#include "bsp/gpio.h"
#include "main.h"
#include "sim_rtos.h"
#include "task.h"
#include "task/user_task.h"
#include "tests/support/fw_board.h"

namespace {

using fwtest::FirmwareBoard;
using fwtest::kMs;

int g_slot5_calls = 0;
int g_slot6_calls = 0;
void count_slot5() {
  ++g_slot5_calls;
}
void count_slot6() {
  ++g_slot6_calls;
}

constexpr int kExti4Exception = sim::exc::kFirstIrq + EXTI4_IRQn;

TEST(Interrupts, AccelerometerDataReadyBeforeAnyDriverRegistersHasNoEffect) {
  FirmwareBoard b;
  ASSERT_EQ(b.run_to_setup_done(), sim::Ending::kConditionMet);

  sim::PinDriver accl_int(b.mcu(), sim::PC(4), sim::PinDriver::Kind::kPushPull);
  accl_int.set(true);
  accl_int.set(false);  // falling edge: the data-ready pulse
  EXPECT_TRUE(b.mcu().gpio().exti_pending() & (1u << 4));
  accl_int.set(true);

  EXPECT_EQ(b.run_for(50 * kMs), sim::Ending::kRanToEnd);
  // The handler ran (it alone clears the line) and found no callback; the start-up went on.
  EXPECT_EQ(b.mcu().gpio().exti_pending() & (1u << 4), 0u);
  EXPECT_FALSE(b.board().core().is_pending(kExti4Exception));
  EXPECT_GT(sim::rtos::switch_count(), 0u);
  EXPECT_NE(task_runtime.msgq.quad.eulr, nullptr);
}

TEST(Interrupts, SharedVectorOfLines5To9ServesPin5Only) {
  FirmwareBoard b;
  ASSERT_EQ(b.run_to_setup_done(), sim::Ending::kConditionMet);
  // Slot 5 belongs to the gyroscope's data ready; slot 6 is the magnetometer reset line's
  // (PG6), which has no interrupt of its own.
  ASSERT_EQ(BSP_GPIO_RegisterCallback(BSP_GPIO_GYRO_INT, count_slot5), 0);
  ASSERT_EQ(BSP_GPIO_RegisterCallback(BSP_GPIO_CMPS_RST, count_slot6), 0);

  // Open EXTI line 6 on port A behind the firmware's back and give it a falling edge, together
  // with one on the gyroscope's PC5.
  EXTI->IMR |= 1u << 6;
  EXTI->FTSR |= 1u << 6;
  sim::PinDriver pa6(b.mcu(), sim::PA(6), sim::PinDriver::Kind::kPushPull);
  sim::PinDriver gyro_int(b.mcu(), sim::PC(5), sim::PinDriver::Kind::kPushPull);
  pa6.set(true);
  gyro_int.set(true);
  pa6.set(false);
  gyro_int.set(false);

  b.run_for(1 * kMs);
  EXPECT_EQ(g_slot5_calls, 1);
  EXPECT_EQ(g_slot6_calls, 0);
  // Line 6 is left pending: nothing in the firmware serves it.
  EXPECT_NE(b.mcu().gpio().exti_pending() & (1u << 6), 0u);
}

TEST(Interrupts, SysTickBeforeTheSchedulerAdvancesOnlyTheLibraryTick) {
  FirmwareBoard b;
  // Set-up waits for the crystal and the PLL, so the library tick has counted by its end.
  ASSERT_EQ(b.run_to_setup_done(), sim::Ending::kConditionMet);
  ASSERT_GE(uwTick, 1u);
  EXPECT_EQ(xTaskGetSchedulerState(), taskSCHEDULER_NOT_STARTED);
  EXPECT_EQ(xTaskGetTickCount(), 0u);
  EXPECT_EQ(sim::rtos::tick_count64(), 0u);
}

}  // namespace
