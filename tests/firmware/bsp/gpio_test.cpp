// GPIO lines: results, the shared slot of PA4 and PC4, interrupt switching, dispatch order.
#include <gtest/gtest.h>

#include <vector>

#include "bsp/gpio.h"
#include "main.h"
#include "tests/support/fw_board.h"

namespace {

using fwtest::FirmwareBoard;
using fwtest::kMs;

// Numbers pushed by the callbacks as they run, so one comparison checks both which callbacks ran
// and in what order. The vector is shared by the whole file, so SetUp empties it before each test.
std::vector<int> g_calls;
void cb_a() {
  g_calls.push_back(1);
}
void cb_b() {
  g_calls.push_back(2);
}
void cb_c() {
  g_calls.push_back(3);
}

class Gpio : public ::testing::Test {
 protected:
  void SetUp() override {
    g_calls.clear();
    ASSERT_EQ(b.run_to_setup_done(), sim::Ending::kConditionMet);
  }
  bool irq_enabled(IRQn_Type irq) { return b.board().core().irq_enabled(irq); }
  FirmwareBoard b;
};

TEST_F(Gpio, OperationsRefuseLinesOffTheBoard) {
  struct Case {
    const char *what;
    int8_t got, want;
  };
  // These two casts give one value above the valid lines and one below them, so both ends of the
  // range check are tried.
  const auto bad = static_cast<BSP_GPIO_t>(BSP_GPIO_NUM);
  const auto worse = static_cast<BSP_GPIO_t>(-3);
  // The calls are made while this array is being filled, from top to bottom; the loop below only
  // compares the stored results.
  const Case cases[] = {
      {"register null on a bad line (null tested first)", BSP_GPIO_RegisterCallback(bad, nullptr),
       -2},
      {"register null", BSP_GPIO_RegisterCallback(BSP_GPIO_ACCL_INT, nullptr), -2},
      {"register on NUM", BSP_GPIO_RegisterCallback(bad, cb_a), -1},
      {"register on a negative line", BSP_GPIO_RegisterCallback(worse, cb_a), -1},
      {"write NUM", BSP_GPIO_WritePin(bad, true), -1},
      {"toggle NUM", BSP_GPIO_TogglePin(bad), -1},
      {"enable NUM", BSP_GPIO_EnableIRQ(bad), -1},
      {"disable a negative line", BSP_GPIO_DisableIRQ(worse), -1},
  };
  for (const Case &c : cases)
    EXPECT_EQ(c.got, c.want) << c.what;
  // A read has no error code: a bad line gives false, the same as a pin that is low.
  EXPECT_FALSE(BSP_GPIO_ReadPin(bad));
  EXPECT_FALSE(BSP_GPIO_ReadPin(worse));
}

TEST_F(Gpio, OnlyTheDataReadyLinesHaveInterrupts) {
  for (BSP_GPIO_t no_irq : {BSP_GPIO_ACCL_CS, BSP_GPIO_GYRO_CS, BSP_GPIO_CMPS_RST}) {
    EXPECT_EQ(BSP_GPIO_EnableIRQ(no_irq), -1) << no_irq;
    EXPECT_EQ(BSP_GPIO_DisableIRQ(no_irq), -1) << no_irq;
  }
  // All three are on after set-up; each switches its own vector only.
  struct Case {
    BSP_GPIO_t line;
    IRQn_Type irq;
  };
  // The vector follows the pin number. Pins 5 to 9 share EXTI9_5, so switching the gyroscope
  // line's interrupt off would silence any other pin in that group as well.
  for (const Case &c : {Case{BSP_GPIO_ACCL_INT, EXTI4_IRQn}, Case{BSP_GPIO_GYRO_INT, EXTI9_5_IRQn},
                        Case{BSP_GPIO_CMPS_INT, EXTI3_IRQn}}) {
    EXPECT_TRUE(irq_enabled(c.irq)) << c.line;
    EXPECT_EQ(BSP_GPIO_DisableIRQ(c.line), 0);
    EXPECT_FALSE(irq_enabled(c.irq)) << c.line;
    EXPECT_EQ(BSP_GPIO_EnableIRQ(c.line), 0);
    EXPECT_TRUE(irq_enabled(c.irq)) << c.line;
  }
  // One vector is switched off alone, to show that the other two keep their state.
  EXPECT_EQ(BSP_GPIO_DisableIRQ(BSP_GPIO_ACCL_INT), 0);
  EXPECT_TRUE(irq_enabled(EXTI9_5_IRQn));
  EXPECT_TRUE(irq_enabled(EXTI3_IRQn));
}

TEST_F(Gpio, WriteToggleAndReadDriveTheMappedPin) {
  // The chip select rests high after set-up, so it is driven low first; the toggle then has a
  // known start and must bring it back high. The pin level is read from the simulator as well as
  // through the service, so a wrong mapping cannot hide behind a matching read.
  EXPECT_EQ(BSP_GPIO_WritePin(BSP_GPIO_ACCL_CS, false), 0);
  EXPECT_FALSE(b.mcu().level(sim::PA(4)));
  EXPECT_FALSE(BSP_GPIO_ReadPin(BSP_GPIO_ACCL_CS));
  EXPECT_EQ(BSP_GPIO_TogglePin(BSP_GPIO_ACCL_CS), 0);
  EXPECT_TRUE(b.mcu().level(sim::PA(4)));
  EXPECT_EQ(BSP_GPIO_WritePin(BSP_GPIO_CMPS_RST, true), 0);
  EXPECT_TRUE(b.mcu().level(sim::PG(6)));
  EXPECT_TRUE(BSP_GPIO_ReadPin(BSP_GPIO_GYRO_INT));  // pulled up while the IMU is silent
}

// Callbacks are stored by pin number without the port, so PA4 and PC4 both use slot 4 and the
// later registration wins, although both calls return 0.
TEST_F(Gpio, TheChipSelectAndTheDataReadyLineOfPin4ShareOneSlot) {
  ASSERT_EQ(BSP_GPIO_RegisterCallback(BSP_GPIO_ACCL_INT, cb_a), 0);
  ASSERT_EQ(BSP_GPIO_RegisterCallback(BSP_GPIO_ACCL_CS, cb_b), 0);  // PA4 replaces PC4's

  sim::PinDriver accl_int(b.mcu(), sim::PC(4), sim::PinDriver::Kind::kPushPull);
  // Going high first gives the next line a definite falling edge. The single 2 expected below
  // means that the edge on PC4 ran cb_b once and cb_a not at all.
  accl_int.set(true);
  accl_int.set(false);
  b.run_for(1 * kMs);
  EXPECT_EQ(g_calls, (std::vector<int>{2}));
}

TEST_F(Gpio, SeveralPinsAreServedInAscendingOrderAndEmptySlotsSkipped) {
  // Registered in the order 6, 0, 5, so that calls made in registration order would give 3, 1, 2
  // and not the expected 1, 2, 3.
  ASSERT_EQ(BSP_GPIO_RegisterCallback(BSP_GPIO_CMPS_RST, cb_c), 0);  // slot 6
  ASSERT_EQ(BSP_GPIO_RegisterCallback(BSP_GPIO_GYRO_CS, cb_a), 0);   // slot 0
  ASSERT_EQ(BSP_GPIO_RegisterCallback(BSP_GPIO_GYRO_INT, cb_b), 0);  // slot 5

  HAL_GPIO_EXTI_Callback(GPIO_PIN_6 | GPIO_PIN_5 | GPIO_PIN_3 | GPIO_PIN_0);
  EXPECT_EQ(g_calls, (std::vector<int>{1, 2, 3}));

  g_calls.clear();
  // This check relies on slot 3 staying empty, so no test here may register a callback for the
  // magnetometer's data-ready line.
  HAL_GPIO_EXTI_Callback(GPIO_PIN_3);  // nothing in slot 3
  EXPECT_TRUE(g_calls.empty());
}

}  // namespace
