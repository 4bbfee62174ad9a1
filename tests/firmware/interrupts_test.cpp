// Interrupts before the drivers exist: data-ready lines, the shared EXTI 5..9 vector, SysTick.
#include <gtest/gtest.h>

#include "FreeRTOS.h"
#include "bsp/gpio.h"
#include "main.h"
#include "sim_rtos.h"
#include "stm32f4xx_it.h"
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

using Handler = void (*)(void);

TEST(Interrupts, EveryHandlerSitsInItsSlotOfTheVectorTableAndTheRestGoToTheDefault) {
  struct Slot {
    int index;  // word in the table: 16 + interrupt number for peripheral interrupts
    Handler handler;
  };
  // By the STM32F407's numbering, written out rather than taken from the device header.
  const Slot used[] = {
      {1, Reset_Handler},
      {2, NMI_Handler},
      {3, HardFault_Handler},
      {4, MemManage_Handler},
      {5, BusFault_Handler},
      {6, UsageFault_Handler},
      {11, SVC_Handler},
      {12, DebugMon_Handler},
      {14, PendSV_Handler},
      {15, SysTick_Handler},
      {16 + 9, EXTI3_IRQHandler},
      {16 + 10, EXTI4_IRQHandler},
      {16 + 12, DMA1_Stream1_IRQHandler},
      {16 + 13, DMA1_Stream2_IRQHandler},
      {16 + 23, EXTI9_5_IRQHandler},
      {16 + 57, DMA2_Stream1_IRQHandler},
      {16 + 58, DMA2_Stream2_IRQHandler},
      {16 + 59, DMA2_Stream3_IRQHandler},
      {16 + 69, DMA2_Stream6_IRQHandler},
      {16 + 71, USART6_IRQHandler},
  };
  static_assert(VECTOR_TABLE_WORDS == 98);
  Handler expected[VECTOR_TABLE_WORDS] = {};
  for (int i = 16; i < VECTOR_TABLE_WORDS; ++i)
    expected[i] = Default_Handler;
  for (const Slot &s : used)
    expected[s.index] = s.handler;
  // Entry 0 is the initial stack pointer; 7..10 and 13 are reserved.
  for (int i = 1; i < VECTOR_TABLE_WORDS; ++i) {
    EXPECT_EQ(g_pfnVectors[i], expected[i]) << "word " << i;
  }
  EXPECT_NE(g_pfnVectors[0], nullptr);
}

TEST(Interrupts, AccelerometerDataReadyBeforeAnyDriverRegistersHasNoEffect) {
  FirmwareBoard b(fwtest::imu_absent());  // the test drives the data-ready line itself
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
