// I2C service: bus mapping, registration results, and a register read that no device answers.
#include <gtest/gtest.h>

#include <array>
#include <utility>
#include <vector>

#include "bsp/i2c.h"
#include "cmsis_os2.h"
#include "main.h"
#include "sim/mcu/i2c.h"
#include "tests/support/fw_board.h"
#include "tests/support/register_chip.h"
#include "tests/support/slot_callbacks.h"

namespace {

using fwtest::ThreadBoard;
using testsupport::count;
using testsupport::g_calls;
using testsupport::g_hits;
using testsupport::RegisterChip;
using testsupport::slot_recorders;

TEST(I2cService, EachLibraryEventLandsInItsOwnSlot) {
  // No board is set up in this test, so the handle gets its instance by hand; the forwarders pick
  // the bus by that field.
  hi2c3.Instance = I2C3;
  const auto cbs = slot_recorders<BSP_I2C_CB_NUM>();
  // Both buses get the same recorders, each of which notes its own slot number. An event passed on
  // to both buses would therefore show up as two hits instead of one.
  for (int bus : {BSP_I2C_SPL06_001, BSP_I2C_IST8310}) {
    for (int kind = 0; kind < BSP_I2C_CB_NUM; ++kind) {
      ASSERT_EQ(BSP_I2C_RegisterCallback(static_cast<BSP_I2C_t>(bus),
                                         static_cast<BSP_I2C_Callback_t>(kind), cbs[kind]),
                0);
    }
  }
  struct Case {
    void (*forwarder)(I2C_HandleTypeDef *);
    int slot;
  };
  const Case cases[] = {
      {HAL_I2C_MasterTxCpltCallback, HAL_I2C_MASTER_TX_CPLT_CB},
      {HAL_I2C_MasterRxCpltCallback, HAL_I2C_MASTER_RX_CPLT_CB},
      {HAL_I2C_SlaveTxCpltCallback, HAL_I2C_SLAVE_TX_CPLT_CB},
      {HAL_I2C_SlaveRxCpltCallback, HAL_I2C_SLAVE_RX_CPLT_CB},
      {HAL_I2C_ListenCpltCallback, HAL_I2C_LISTEN_CPLT_CB},
      {HAL_I2C_MemTxCpltCallback, HAL_I2C_MEM_TX_CPLT_CB},
      {HAL_I2C_MemRxCpltCallback, HAL_I2C_MEM_RX_CPLT_CB},
      {HAL_I2C_ErrorCallback, HAL_I2C_ERROR_CB},
      {HAL_I2C_AbortCpltCallback, HAL_I2C_ABORT_CPLT_CB},
  };
  for (const Case &c : cases) {
    g_hits.clear();
    c.forwarder(&hi2c3);  // once, for the magnetometer bus only
    EXPECT_EQ(g_hits, (std::vector<int>{c.slot})) << "slot " << c.slot;
  }
}

TEST(I2cService, MapsOnlyTheMagnetometerBusToHardware) {
  EXPECT_EQ(BSP_I2C_GetHandle(BSP_I2C_IST8310), &hi2c3);
  EXPECT_EQ(BSP_I2C_GetHandle(BSP_I2C_SPL06_001), nullptr);  // bit-banged by its own driver
  EXPECT_EQ(BSP_I2C_GetHandle(BSP_I2C_NUM), nullptr);

  uint8_t byte = 0xAB;
  EXPECT_EQ(BSP_I2C_MemRead(BSP_I2C_SPL06_001, 0xEE, 0x0D, &byte, 1, false), -1);
  EXPECT_EQ(BSP_I2C_MemWriteByte(BSP_I2C_ERR, 0x1C, 0x0B, 0x08), -1);
  // The bus is valid here, so it is the null buffer that is refused.
  EXPECT_EQ(BSP_I2C_MemRead(BSP_I2C_IST8310, 0x1C, 0x00, nullptr, 1, true), -1);
  // The single-byte read has no way to report an error: a refused read gives 0, just like a
  // register that holds 0.
  EXPECT_EQ(BSP_I2C_MemReadByte(BSP_I2C_SPL06_001, 0xEE, 0x0D), 0u);
  // None of the refused calls may have written to the caller's buffer.
  EXPECT_EQ(byte, 0xAB);
}

TEST(I2cService, RegistrationResults) {
  struct Case {
    int bus, kind;
    void (*cb)(void);
    int8_t want;
  };
  // The last row has both a bad bus and a null callback; its -2 shows that the null is tested
  // before the bus.
  const Case cases[] = {
      {BSP_I2C_IST8310, HAL_I2C_MEM_RX_CPLT_CB, count, 0},
      {BSP_I2C_SPL06_001, HAL_I2C_ABORT_CPLT_CB, count, 0},
      {BSP_I2C_IST8310, BSP_I2C_CB_NUM, count, -1},
      {BSP_I2C_NUM, HAL_I2C_MEM_RX_CPLT_CB, count, -1},
      {7, HAL_I2C_MEM_RX_CPLT_CB, nullptr, -2},
  };
  for (const Case &c : cases) {
    EXPECT_EQ(BSP_I2C_RegisterCallback(static_cast<BSP_I2C_t>(c.bus),
                                       static_cast<BSP_I2C_Callback_t>(c.kind), c.cb),
              c.want)
        << c.bus << "/" << c.kind;
  }
  // Forwarded by instance: I2C3 reaches the magnetometer bus's slot, nothing else does.
  g_calls = 0;
  hi2c3.Instance = I2C3;
  // Its instance is null, so it matches no bus and its event must be dropped.
  I2C_HandleTypeDef stranger = {};
  HAL_I2C_MemRxCpltCallback(&stranger);
  // The right bus but another event: count was registered for the end of a memory read, not of a
  // write.
  HAL_I2C_MemTxCpltCallback(&hi2c3);
  EXPECT_EQ(g_calls, 0);
  HAL_I2C_MemRxCpltCallback(&hi2c3);
  EXPECT_EQ(g_calls, 1);
}

TEST(I2cService, AReadThatNoDeviceAnswersFailsWithinTheTimeOut) {
  ThreadBoard b;
  uint8_t byte = 0xAB;
  // 9 is not a result expected below, so a call that never ran would be noticed.
  int8_t read = 9, write = 9;
  uint32_t elapsed = 0;
  ASSERT_TRUE(b.run([&] {
    const uint32_t t0 = HAL_GetTick();
    read = BSP_I2C_MemRead(BSP_I2C_IST8310, 0x1C, 0x00, &byte, 1, false);
    write = BSP_I2C_MemWriteByte(BSP_I2C_IST8310, 0x1C, 0x0B, 0x08);
    elapsed = HAL_GetTick() - t0;
  }));
  // 1 and not -1: the arguments were accepted and the transfer itself failed.
  EXPECT_EQ(read, 1);
  EXPECT_EQ(write, 1);
  // Both calls are timed together, so each may use its full time-out; the 2 extra ticks are slack.
  EXPECT_LE(elapsed, 2 * BSP_I2C_TIMEOUT_MS + 2);
}

TEST(I2cService, RegisterReadsAndWritesReachTheChipAndADmaReadEndsInItsCallback) {
  ThreadBoard b;
  // The service takes the address shifted left by one: 0x0E << 1 = 0x1C. Until written, a register
  // of this chip reads as its own number XOR 0xA5.
  RegisterChip chip(0x0E, 0xA5);  // the magnetometer's 7-bit address; the service takes 0x1C
  b.mcu().i2c3().attach(chip);
  // The DMA fills this buffer after the read call has returned, so it must outlive that call.
  static uint8_t block[6];
  g_calls = 0;
  uint8_t id = 0, readback = 0;
  int8_t write = 9, start = 9;
  int calls_at_start = -1;
  ASSERT_TRUE(b.run([&] {
    id = BSP_I2C_MemReadByte(BSP_I2C_IST8310, 0x1C, 0x00);
    write = BSP_I2C_MemWriteByte(BSP_I2C_IST8310, 0x1C, 0x0B, 0x08);
    readback = BSP_I2C_MemReadByte(BSP_I2C_IST8310, 0x1C, 0x0B);
    // Registration has to come before the read starts, or the transfer could end without count
    // being called.
    BSP_I2C_RegisterCallback(BSP_I2C_IST8310, HAL_I2C_MEM_RX_CPLT_CB, count);
    start = BSP_I2C_MemRead(BSP_I2C_IST8310, 0x1C, 0x03, block, sizeof block, true);
    calls_at_start = g_calls;  // it returned before the bytes came
    // Gives the transfer time to finish before the thread ends and the results are checked.
    osDelay(2);
  }));
  EXPECT_EQ(id, 0x00 ^ 0xA5);
  EXPECT_EQ(write, 0);
  EXPECT_EQ(chip.regs[0x0B], 0x08);
  EXPECT_EQ(readback, 0x08);
  EXPECT_EQ(start, 0);
  EXPECT_EQ(calls_at_start, 0);
  EXPECT_EQ(g_calls, 1);
  // The read starts at register 0x03, so the bytes run from 0x03 ^ 0xA5 = 0xA6 to 0x08 ^ 0xA5 =
  // 0xAD. The write to 0x0B above lies outside this range.
  for (int i = 0; i < 6; ++i)
    EXPECT_EQ(block[i], (0x03 + i) ^ 0xA5) << i;
}

}  // namespace
