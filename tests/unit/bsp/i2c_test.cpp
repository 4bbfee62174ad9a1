// I2C service: bus mapping, registration results, and a register read that no device answers.
#include <gtest/gtest.h>

#include "bsp/i2c.h"
#include "main.h"
#include "tests/support/fw_board.h"

namespace {

using fwtest::ThreadBoard;

// Callbacks here take no argument, so count() can only report through this global. Zero it before
// a sequence whose calls are to be counted.
int g_calls = 0;
void count() {
  ++g_calls;
}

TEST(I2cService, MapsOnlyTheMagnetometerBusToHardware) {
  EXPECT_EQ(BSP_I2C_GetHandle(BSP_I2C_IST8310), &hi2c3);
  EXPECT_EQ(BSP_I2C_GetHandle(BSP_I2C_SPL06_001), nullptr);  // bit-banged by its own driver
  EXPECT_EQ(BSP_I2C_GetHandle(BSP_I2C_NUM), nullptr);

  // A recognisable start value: every read that gets this buffer is refused, so 0xAB must still be
  // there at the end.
  uint8_t byte = 0xAB;
  EXPECT_EQ(BSP_I2C_MemRead(BSP_I2C_SPL06_001, 0xEE, 0x0D, &byte, 1, false), -1);
  EXPECT_EQ(BSP_I2C_MemWriteByte(BSP_I2C_ERR, 0x1C, 0x0B, 0x08), -1);
  EXPECT_EQ(BSP_I2C_MemRead(BSP_I2C_IST8310, 0x1C, 0x00, nullptr, 1, true), -1);
  EXPECT_EQ(BSP_I2C_MemReadByte(BSP_I2C_SPL06_001, 0xEE, 0x0D), 0u);
  EXPECT_EQ(byte, 0xAB);
}

TEST(I2cService, RegistrationResults) {
  struct Case {
    int bus, kind;
    void (*cb)(void);
    int8_t want;
  };
  // The last row pairs a null callback with bus 7 and expects -2, while a bad bus or kind with a
  // real callback gives -1.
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
  // The first table row left count() in the receive slot, which this part relies on. The
  // stranger's Instance is null and no transmit callback was registered, so neither call may
  // count.
  hi2c3.Instance = I2C3;
  I2C_HandleTypeDef stranger = {};
  HAL_I2C_MemRxCpltCallback(&stranger);
  HAL_I2C_MemTxCpltCallback(&hi2c3);
  EXPECT_EQ(g_calls, 0);
  HAL_I2C_MemRxCpltCallback(&hi2c3);
  EXPECT_EQ(g_calls, 1);
}

TEST(I2cService, AReadThatNoDeviceAnswersFailsWithinTheTimeOut) {
  ThreadBoard b;
  uint8_t byte = 0xAB;
  // 9 is no expected result, so a call that never ran would show.
  int8_t read = 9, write = 9;
  uint32_t elapsed = 0;
  ASSERT_TRUE(b.run([&] {
    const uint32_t t0 = HAL_GetTick();
    read = BSP_I2C_MemRead(BSP_I2C_IST8310, 0x1C, 0x00, &byte, 1, false);
    write = BSP_I2C_MemWriteByte(BSP_I2C_IST8310, 0x1C, 0x0B, 0x08);
    elapsed = HAL_GetTick() - t0;
  }));
  EXPECT_EQ(read, 1);
  EXPECT_EQ(write, 1);
  // Two transfers may each use up the full time-out; the extra 2 ms is slack for tick rounding.
  EXPECT_LE(elapsed, 2 * BSP_I2C_TIMEOUT_MS + 2);
}

}  // namespace
