// Magnetometer driver on the simulated board, against a plain register chip at its address (the
// board's model of the magnetometer is made absent): conversion of a read sample, and the results
// for null arguments, a second initialisation, a wrong or absent chip, and the two thread-flag
// waits.
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>

#include "cmsis_os2.h"
#include "device/ist8310.h"
#include "sim/devices/ist8310.h"
#include "sim/mcu/gpio.h"
#include "tests/support/fw_board.h"
#include "tests/support/register_chip.h"

namespace {

using fwtest::kMs;
using fwtest::ThreadBoard;
using testsupport::RegisterChip;

constexpr std::uint8_t kAddress7 = 0x0E;
// Register i of the chip reads i ^ fill: a fill of 0x10 puts the right identity at register 0.
constexpr std::uint8_t kRightIdentity = 0x10;

constexpr IST8310_Cali_t kUnit = {{0.0f, 0.0f, 0.0f}, {1.0f, 1.0f, 1.0f}};

struct Raw {
  std::int16_t x, y, z;
};

void put_sample(RegisterChip &chip, Raw r) {
  const std::int16_t v[3] = {r.x, r.y, r.z};
  for (int i = 0; i < 3; ++i) {
    const auto u = static_cast<std::uint16_t>(v[i]);
    chip.regs[0x03 + 2 * i] = static_cast<std::uint8_t>(u & 0xFF);
    chip.regs[0x04 + 2 * i] = static_cast<std::uint8_t>(u >> 8);
  }
}

class Ist8310 : public ::testing::Test {
 protected:
  // The board's own magnetometer model steps aside for the scripted chips of these tests.
  void SetUp() override { b.part<sim::devices::Ist8310>()->faults().set(sim::kit::Fault::kAbsent); }
  ThreadBoard b;
  IST8310_t mag = {};
};

TEST_F(Ist8310, ConvertsEachAxisWithItsOwnOffsetAndScaleAndReversesZ) {
  RegisterChip chip(kAddress7, kRightIdentity);
  b.mcu().i2c3().attach(chip);
  struct Case {
    const char *what;
    Raw raw;
    IST8310_Cali_t cali;
    AHRS_Magn_t want;
  };
  const Case cases[] = {
      {"z reversed", {100, 0, 100}, kUnit, {15.0f, 0.0f, -15.0f}},
      {"offsets alone", {0, 0, 0}, {{1.0f, 2.0f, 3.0f}, {1.0f, 1.0f, 1.0f}}, {-1.0f, -2.0f, -3.0f}},
      {"each axis its own offset and scale",
       {-200, 300, -400},
       {{0.5f, -1.0f, 2.0f}, {2.0f, 3.0f, 0.5f}},
       {-61.0f, 138.0f, 29.0f}},
      {"full scale, high bytes signed",
       {32767, -32768, -32768},
       kUnit,
       {4915.05f, -4915.2f, 4915.2f}},
  };
  int8_t init = 9;
  ASSERT_TRUE(b.run([&] { init = IST8310_Init(&mag, &kUnit); }));
  ASSERT_EQ(init, 0);
  for (const Case &c : cases) {
    put_sample(chip, c.raw);
    mag.cali = &c.cali;  // the caller's record: the driver reads it at every conversion
    int8_t start = 9, parse = 9;
    uint32_t done = 0;
    ASSERT_TRUE(b.run([&] {
      start = IST8310_StartDmaRecv();
      done = IST8310_WaitDmaCplt();
      parse = IST8310_Parse(&mag);
    }));
    EXPECT_EQ(start, 0) << c.what;
    EXPECT_EQ(done & IST8310_SIGNAL_DMA_CPLT, IST8310_SIGNAL_DMA_CPLT) << c.what;
    EXPECT_EQ(parse, 0) << c.what;
    EXPECT_FLOAT_EQ(mag.magn.x, c.want.x) << c.what;
    EXPECT_FLOAT_EQ(mag.magn.y, c.want.y) << c.what;
    EXPECT_FLOAT_EQ(mag.magn.z, c.want.z) << c.what;
  }
  EXPECT_EQ(b.mcu().diag().count(sim::DiagKind::kMisuse), 0u);
}

TEST_F(Ist8310, NullArgumentsAreRefusedBeforeTheResetLineIsTouched) {
  RegisterChip chip(kAddress7, kRightIdentity);
  b.mcu().i2c3().attach(chip);
  int8_t no_record = 9, no_cali = 9, parse_null = 9, parse_uncalibrated = 9;
  ASSERT_TRUE(b.run([&] {
    no_record = IST8310_Init(nullptr, &kUnit);
    no_cali = IST8310_Init(&mag, nullptr);
    parse_null = IST8310_Parse(nullptr);
    parse_uncalibrated = IST8310_Parse(&mag);  // never initialised: no calibration to apply
  }));
  EXPECT_EQ(no_record, -2);
  EXPECT_EQ(no_cali, -2);
  EXPECT_EQ(parse_null, -2);
  EXPECT_EQ(parse_uncalibrated, -2);
  EXPECT_EQ(mag.cali, nullptr);
  EXPECT_FALSE(b.mcu().level(sim::PG(6))) << "still held in reset from start-up";
  EXPECT_EQ(chip.regs[0x0A], 0x0A ^ kRightIdentity) << "nothing configured";
}

TEST_F(Ist8310, ASecondInitialisationTouchesNeitherBusNorResetLine) {
  RegisterChip chip(kAddress7, kRightIdentity);
  b.mcu().i2c3().attach(chip);
  int8_t first = 9;
  uint32_t first_ticks = 0;
  ASSERT_TRUE(b.run([&] {
    const uint32_t t0 = osKernelGetTickCount();
    first = IST8310_Init(&mag, &kUnit);
    first_ticks = osKernelGetTickCount() - t0;
  }));
  ASSERT_EQ(first, 0);
  EXPECT_GE(first_ticks, 110u) << "reset held 50 ms, 50 ms start-up, 10 ms after configuring";
  EXPECT_EQ(chip.regs[0x0A], 0x0B);  // configured once

  // Anything the second call wrote or pulsed would show here.
  chip.regs[0x0A] = 0x00;
  chip.regs[0x0B] = 0x00;
  bool reset_line_dropped = false;
  const int watch = b.mcu().gpio().watch(sim::PG(6), [&](sim::Pin, bool level) {
    if (!level) reset_line_dropped = true;
  });
  const IST8310_Cali_t other = {{9.0f, 9.0f, 9.0f}, {9.0f, 9.0f, 9.0f}};
  int8_t second = 9;
  uint32_t second_ticks = 99;
  ASSERT_TRUE(b.run([&] {
    const uint32_t t0 = osKernelGetTickCount();
    second = IST8310_Init(&mag, &other);
    second_ticks = osKernelGetTickCount() - t0;
  }));
  b.mcu().gpio().unwatch(watch);
  EXPECT_EQ(second, -3);
  EXPECT_EQ(second_ticks, 0u);
  EXPECT_FALSE(reset_line_dropped);
  EXPECT_TRUE(b.mcu().level(sim::PG(6)));
  EXPECT_EQ(chip.regs[0x0A], 0x00);
  EXPECT_EQ(chip.regs[0x0B], 0x00);
  EXPECT_EQ(mag.cali, &kUnit) << "the first calibration stays";
}

TEST_F(Ist8310, AWrongOrAbsentChipIsRefusedAndNothingIsRegistered) {
  // Register 0 of this chip reads 0xA5.
  RegisterChip stranger(kAddress7, 0xA5);
  b.mcu().i2c3().attach(stranger);
  int8_t init = 9, start = 9;
  uint32_t flags = 0;
  ASSERT_TRUE(b.run([&] {
    init = IST8310_Init(&mag, &kUnit);
    start = IST8310_StartDmaRecv();
    osDelay(5);  // the read completes; with no callback registered, no flag
    flags = osThreadFlagsGet();
  }));
  EXPECT_EQ(init, -4);
  EXPECT_EQ(start, 0);
  EXPECT_EQ(flags & IST8310_SIGNAL_DMA_CPLT, 0u);
  EXPECT_EQ(stranger.regs[0x0B], 0x0B ^ 0xA5) << "not configured";
  EXPECT_TRUE(b.mcu().level(sim::PG(6))) << "released after the reset pulse";

  // No chip at all reads as a wrong identity, and a read it cannot start is reported.
  b.mcu().i2c3().detach(stranger);
  ASSERT_TRUE(b.run([&] {
    init = IST8310_Init(&mag, &kUnit);
    start = IST8310_StartDmaRecv();
  }));
  EXPECT_EQ(init, -4);
  EXPECT_EQ(start, -1);
}

TEST_F(Ist8310, WaitNewTakesOnlyAFallingDataReadyEdgeAndIgnoresOtherPendingFlags) {
  RegisterChip chip(kAddress7, kRightIdentity);
  b.mcu().i2c3().attach(chip);
  sim::PinDriver drdy(b.mcu(), sim::PG(3), sim::PinDriver::Kind::kOpenDrain);
  bool idle = true, after_rise = true, after_fall = false, with_other_flag = false;
  uint32_t idle_ticks = 0, left = 0;
  ASSERT_TRUE(b.run([&] {
    ASSERT_EQ(IST8310_Init(&mag, &kUnit), 0);
    idle = IST8310_WaitNew(0);
    const uint32_t t0 = osKernelGetTickCount();
    idle = idle || IST8310_WaitNew(5);
    idle_ticks = osKernelGetTickCount() - t0;

    drdy.set(false);  // asserted: the line is active low
    after_fall = IST8310_WaitNew(5);
    drdy.set(true);  // released: a rising edge is no new sample
    after_rise = IST8310_WaitNew(5);

    // A completion nobody waited for is still pending when the next sample is announced.
    osThreadFlagsSet(osThreadGetId(), IST8310_SIGNAL_DMA_CPLT | IST8310_SIGNAL_DATA_READY);
    with_other_flag = IST8310_WaitNew(0);
    left = osThreadFlagsGet();
  }));
  EXPECT_FALSE(idle);
  EXPECT_EQ(idle_ticks, 5u);
  EXPECT_TRUE(after_fall);
  EXPECT_FALSE(after_rise);
  EXPECT_TRUE(with_other_flag);
  EXPECT_EQ(left, IST8310_SIGNAL_DMA_CPLT) << "only the data-ready flag is taken";
}

}  // namespace
