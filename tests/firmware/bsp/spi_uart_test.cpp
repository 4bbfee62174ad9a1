// SPI and UART dispatch: registration results, forwarding by handle, blocking time-out, DMA
// completion and the idle-line check.
#include <gtest/gtest.h>

#include <array>
#include <utility>
#include <vector>

#include "bsp/spi.h"
#include "bsp/uart.h"
#include "cmsis_os2.h"
#include "main.h"
#include "tests/support/fw_board.h"
#include "tests/support/slot_callbacks.h"

namespace {

using fwtest::FirmwareBoard;
using fwtest::kMs;
using fwtest::ThreadBoard;

using testsupport::count;
using testsupport::g_calls;
using testsupport::g_hits;
using testsupport::slot_recorders;

// Drives the UART and SPI callback tables from the HAL side: a test registers a plain function for
// a bus and an event, calls the HAL's weak callback with a handle as an interrupt would, and looks
// at what was recorded. The records, g_calls and g_hits, are shared globals, so a test resets them
// before the events it counts. Tests that need real peripheral timing boot a FirmwareBoard or run
// a lambda on a ThreadBoard thread. The others touch only the handles and set Instance by hand.
constexpr int kUsart6Exception = sim::exc::kFirstIrq + USART6_IRQn;

TEST(UartDispatch, RegistrationResults) {
  struct Case {
    int uart, type;
    void (*cb)(void);
    int8_t want;
  };
  // The table holds plain ints so that it can carry values outside both enums: 0 means stored, -1
  // an index out of range, -2 a null callback.
  const Case cases[] = {
      {BSP_UART_VOFA, BSP_UART_IDLE_LINE_CB, count, 0},
      {BSP_UART_AT9S_PRO, BSP_UART_RX_CPLT_CB, count, 0},
      {BSP_UART_VOFA, 9, count, -1},
      {2, BSP_UART_RX_CPLT_CB, count, -1},
      {-1, BSP_UART_RX_CPLT_CB, count, -1},
      {5, BSP_UART_RX_CPLT_CB, nullptr, -2},  // the null test comes first
      {BSP_UART_AT9S_PRO, BSP_UART_RX_CPLT_CB, nullptr, -2},
  };
  for (const Case &c : cases) {
    EXPECT_EQ(BSP_UART_RegisterCallback(static_cast<BSP_UART_t>(c.uart),
                                        static_cast<BSP_UART_Callback_t>(c.type), c.cb),
              c.want)
        << c.uart << "/" << c.type;
  }
}

TEST(UartDispatch, EventsReachOnlyTheSlotOfTheirUartAndEvent) {
  g_calls = 0;
  HAL_UART_RxCpltCallback(&huart3);  // empty slot: nothing happens
  EXPECT_EQ(g_calls, 0);

  huart3.Instance = USART3;
  huart6.Instance = USART6;
  ASSERT_EQ(BSP_UART_RegisterCallback(BSP_UART_AT9S_PRO, BSP_UART_RX_CPLT_CB, count), 0);
  HAL_UART_RxCpltCallback(&huart6);  // other UART
  HAL_UART_TxCpltCallback(&huart3);  // other event
  UART_HandleTypeDef stranger = {};
  HAL_UART_RxCpltCallback(&stranger);  // not on the board
  // Still 0 after three near misses, so the single count below can come only from the call where
  // UART and event both match.
  EXPECT_EQ(g_calls, 0);
  HAL_UART_RxCpltCallback(&huart3);
  EXPECT_EQ(g_calls, 1);
  EXPECT_EQ(BSP_UART_GetHandle(BSP_UART_AT9S_PRO), &huart3);
  EXPECT_EQ(BSP_UART_GetHandle(BSP_UART_VOFA), &huart6);
  EXPECT_EQ(BSP_UART_GetHandle(BSP_UART_NUM), nullptr);
}

TEST(UartDispatch, Usart6InterruptWithTheIdleFlagCallsTheIdleCallbackOnceAndClearsIt) {
  FirmwareBoard b;
  ASSERT_EQ(b.run_to_setup_done(), sim::Ending::kConditionMet);
  g_calls = 0;
  ASSERT_EQ(BSP_UART_RegisterCallback(BSP_UART_VOFA, BSP_UART_IDLE_LINE_CB, count), 0);

  const std::uint8_t byte[] = {0x5A};
  // The byte goes out in the format USART6 is set to now, so the test does not depend on the
  // firmware's baud rate.
  b.mcu().usart6().send_to_rx(byte, b.mcu().usart6().format());
  b.run_for(1 * kMs);  // the byte arrives and the line goes idle
  // The rest proves nothing without this flag, so its absence ends the test here.
  ASSERT_NE(b.mcu().usart6().sr() & USART_SR_IDLE, 0u) << "idle flag never set";
  EXPECT_EQ(g_calls, 0) << "no interrupt yet: the idle interrupt is not enabled";

  // Pending is set by exception number, not IRQ number, hence the kFirstIrq offset in the
  // constant.
  b.board().core().set_pending(kUsart6Exception);  // an interrupt raised for another reason
  b.run_for(1 * kMs);
  EXPECT_EQ(g_calls, 1);
  // A flag left set would make every later USART6 interrupt report the same idle line again.
  EXPECT_EQ(b.mcu().usart6().sr() & USART_SR_IDLE, 0u);

  b.board().core().set_pending(kUsart6Exception);  // flag clear: no second call
  b.run_for(1 * kMs);
  EXPECT_EQ(g_calls, 1);
}

TEST(SpiDispatch, RegistrationAndBusRangeResults) {
  uint8_t data[2] = {};
  EXPECT_EQ(BSP_SPI_RegisterCallback(BSP_SPI_BMI088, BSP_SPI_RX_CPLT_CB, nullptr), -2);
  // Both arguments are bad here; -2 shows that the null test runs before the range test.
  EXPECT_EQ(BSP_SPI_RegisterCallback(BSP_SPI_NUM, BSP_SPI_RX_CPLT_CB, nullptr), -2);
  EXPECT_EQ(BSP_SPI_RegisterCallback(BSP_SPI_NUM, BSP_SPI_RX_CPLT_CB, count), -1);
  EXPECT_EQ(BSP_SPI_RegisterCallback(BSP_SPI_BMI088, BSP_SPI_CB_NUM, count), -1);
  // If the enum's underlying type is unsigned, -1 turns into a huge value, so either bound check
  // may be the one that refuses it.
  EXPECT_EQ(BSP_SPI_RegisterCallback(BSP_SPI_BMI088, static_cast<BSP_SPI_Callback_t>(-1), count),
            -1);
  EXPECT_EQ(BSP_SPI_RegisterCallback(BSP_SPI_BMI088, BSP_SPI_ABORT_CPLT_CB, count), 0);
  // Refused before the library is called: hspi1 was never initialised here.
  EXPECT_EQ(BSP_SPI_Transmit(BSP_SPI_NUM, data, 2, false), -1);
  EXPECT_EQ(BSP_SPI_Receive(BSP_SPI_ERR, data, 2, true), -1);
  EXPECT_EQ(BSP_SPI_GetHandle(BSP_SPI_BMI088), &hspi1);
  EXPECT_EQ(BSP_SPI_GetHandle(BSP_SPI_NUM), nullptr);
}

TEST(SpiDispatch, BlockingReceiveThatOutlasts20msReturnsOne) {
  ThreadBoard b;
  // 20000 bytes are 160000 bits, 30.5 ms at 5.25 MHz, so the transfer overruns the 20 ms limit by
  // a clear margin.
  static uint8_t buffer[20000];  // about 30 ms of clocking at 5.25 MHz
  int8_t result = 0;
  uint32_t elapsed = 0;
  ASSERT_TRUE(b.run([&] {
    const uint32_t t0 = HAL_GetTick();
    result = BSP_SPI_Receive(BSP_SPI_BMI088, buffer, sizeof buffer, false);
    elapsed = HAL_GetTick() - t0;
  }));
  // A positive 1 keeps a transfer that failed apart from the -1 of a bus number that was refused.
  EXPECT_EQ(result, 1);
  EXPECT_GE(elapsed, 20u);
  EXPECT_LE(elapsed, 22u);
}

TEST(SpiDispatch, DmaReceiveEndsInTheRegisteredCompletionCallback) {
  ThreadBoard b;
  // The buffer has to outlive the receive call, because DMA fills it after the call has returned.
  static uint8_t buffer[6];
  g_calls = 0;
  int8_t result = -9;
  ASSERT_TRUE(b.run([&] {
    BSP_SPI_RegisterCallback(BSP_SPI_BMI088, BSP_SPI_RX_CPLT_CB, count);
    result = BSP_SPI_Receive(BSP_SPI_BMI088, buffer, sizeof buffer, true);
    // Six bytes take about 9 us at 5.25 MHz; the sleep lets the completion interrupt arrive before
    // the lambda ends.
    osDelay(2);
  }));
  EXPECT_EQ(result, 0);
  EXPECT_EQ(g_calls, 1);
}

TEST(UartDispatch, EachLibraryEventLandsInItsOwnSlot) {
  huart3.Instance = USART3;
  huart6.Instance = USART6;
  // Callbacks take no argument, so each slot needs its own function to tell which one was called.
  const auto cbs = slot_recorders<BSP_UART_CB_NUM>();
  for (int uart : {BSP_UART_AT9S_PRO, BSP_UART_VOFA}) {
    // Every slot is filled, even those no row below triggers, so a misrouted event leaves a wrong
    // number instead of vanishing in an empty slot.
    for (int type = 0; type < BSP_UART_CB_NUM; ++type) {
      ASSERT_EQ(BSP_UART_RegisterCallback(static_cast<BSP_UART_t>(uart),
                                          static_cast<BSP_UART_Callback_t>(type), cbs[type]),
                0);
    }
  }
  struct Case {
    void (*forwarder)(UART_HandleTypeDef *);
    int slot;
  };
  const Case cases[] = {
      {HAL_UART_TxCpltCallback, BSP_UART_TX_CPLT_CB},
      {HAL_UART_RxHalfCpltCallback, BSP_UART_RX_HALF_CPLT_CB},
      {HAL_UART_RxCpltCallback, BSP_UART_RX_CPLT_CB},
      {HAL_UART_ErrorCallback, BSP_UART_ERROR_CB},
  };
  // Both UARTs share the same recorders, so g_hits proves the event but not the UART; the test
  // with the other handle covers that.
  for (UART_HandleTypeDef *h : {&huart3, &huart6}) {
    for (const Case &c : cases) {
      g_hits.clear();
      c.forwarder(h);
      // Comparing the whole vector also catches a callback that runs twice.
      EXPECT_EQ(g_hits, (std::vector<int>{c.slot})) << "slot " << c.slot;
    }
  }
}

TEST(SpiDispatch, EachLibraryEventLandsInItsOwnSlot) {
  hspi1.Instance = SPI1;
  const auto cbs = slot_recorders<BSP_SPI_CB_NUM>();
  for (int type = 0; type < BSP_SPI_CB_NUM; ++type) {
    ASSERT_EQ(
        BSP_SPI_RegisterCallback(BSP_SPI_BMI088, static_cast<BSP_SPI_Callback_t>(type), cbs[type]),
        0);
  }
  struct Case {
    void (*forwarder)(SPI_HandleTypeDef *);
    int slot;
  };
  const Case cases[] = {
      {HAL_SPI_TxCpltCallback, BSP_SPI_TX_CPLT_CB},
      {HAL_SPI_RxCpltCallback, BSP_SPI_RX_CPLT_CB},
      {HAL_SPI_TxRxCpltCallback, BSP_SPI_TX_RX_CPLT_CB},
      {HAL_SPI_TxHalfCpltCallback, BSP_SPI_TX_HALF_CPLT_CB},
      {HAL_SPI_RxHalfCpltCallback, BSP_SPI_RX_HALF_CPLT_CB},
      {HAL_SPI_TxRxHalfCpltCallback, BSP_SPI_TX_RX_HALF_CPLT_CB},
      {HAL_SPI_ErrorCallback, BSP_SPI_ERROR_CB},
  };
  // Its Instance is null, which matches no bus on the board.
  SPI_HandleTypeDef stranger = {};
  for (const Case &c : cases) {
    g_hits.clear();
    c.forwarder(&hspi1);
    c.forwarder(&stranger);  // not on the board: dropped
    EXPECT_EQ(g_hits, (std::vector<int>{c.slot})) << "slot " << c.slot;
  }
}

}  // namespace
