// BMI088 driver on the host: the initialisation on the wire, its results, the two bursts and their
// completions, the waits on the data-ready flags, and the conversions of a sample.
#include "device/bmi088.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "fake_imu_bus.h"

namespace {

using Log = std::vector<std::string>;

// What one register access looks like on the wire, as the stand-in logs it.
Log write_reg(const char *chip, const char *reg_and_value) {
  // The chip select has to frame the whole transfer, and the 1 ms pause comes before every single
  // access. Register and value go out in one transmit.
  return {"wait 1 ms", std::string(chip) + " low", std::string("tx ") + reg_and_value,
          std::string(chip) + " high"};
}
Log read_reg(const char *chip, const char *address_byte) {
  // The address byte already carries the read bit 0x80, so register 0x1E appears as "9e". Two
  // bytes are received for either chip.
  return {"wait 1 ms", std::string(chip) + " low", std::string("tx ") + address_byte, "rx 2",
          std::string(chip) + " high"};
}
void append(Log &to, const Log &more) {
  to.insert(to.end(), more.begin(), more.end());
}
bool contains_prefix(const Log &log, const std::string &prefix) {
  // Searching backwards from position 0 can only match at the start, which makes rfind a
  // starts-with test.
  return std::any_of(log.begin(), log.end(),
                     [&](const std::string &l) { return l.rfind(prefix, 0) == 0; });
}

// The driver stores the pointer it is given, so a calibration must outlive the record that refers
// to it.
const BMI088_Cali_t kZeroOffsets = {};

class Bmi088 : public ::testing::Test {
 protected:
  void SetUp() override { fake_imu::reset(); }

  void init_ok(const BMI088_Cali_t *cali = &kZeroOffsets) {
    ASSERT_EQ(BMI088_Init(&imu, cali), 0);
    // Drops the start-up traffic, so that a test's log expectations begin with its own calls.
    fake_imu::state().log.clear();
  }

  // Both chips signal, both bursts run to completion, both parses.
  void read_sample() {
    // The order matters. WaitNew cannot return before both pulses, each burst must complete before
    // the next one starts because they share one completion callback, and parsing needs the
    // received bytes.
    fake_imu::pulse(BSP_GPIO_ACCL_INT);
    fake_imu::pulse(BSP_GPIO_GYRO_INT);
    BMI088_WaitNew();
    BMI088_AcclStartDmaRecv();
    BMI088_AcclWaitDmaCplt();
    BMI088_GyroStartDmaRecv();
    BMI088_GyroWaitDmaCplt();
    ASSERT_EQ(BMI088_ParseAccl(&imu), 0);
    ASSERT_EQ(BMI088_ParseGyro(&imu), 0);
  }

  BMI088_t imu{};
};

TEST_F(Bmi088, InitResetsBothChipsChecksTheirIdentitiesThenConfiguresThemInOrder) {
  EXPECT_EQ(BMI088_Init(&imu, &kZeroOffsets), 0);

  // The logs are compared as whole sequences, so an extra, missing or swapped access fails, as
  // does a changed wait.
  Log want;
  append(want, write_reg("accl", "7e b6"));  // soft reset
  append(want, write_reg("gyro", "14 b6"));
  want.push_back("wait 30 ms");
  append(want, read_reg("accl", "9e"));  // throw-away read: selects SPI on the accelerometer
  append(want, read_reg("accl", "80"));  // chip identity
  append(want, read_reg("gyro", "80"));
  // Both lines are silenced before their callbacks are registered and enabled again only after the
  // last configuration write and its wait, so no data-ready signal arrives halfway through the
  // set-up.
  append(want, {"irq off 2", "irq off 3", "register spi 1", "register line 2", "register line 3"});
  for (const char *w : {"40 aa", "41 01", "53 08", "58 04", "7d 04", "7c 00"})
    append(want, write_reg("accl", w));
  want.push_back("wait 50 ms");
  for (const char *w : {"0f 01", "10 03", "16 00", "18 01", "15 80"})
    append(want, write_reg("gyro", w));
  append(want, {"wait 10 ms", "irq on 2", "irq on 3"});
  EXPECT_EQ(fake_imu::state().log, want);

  EXPECT_EQ(imu.cali, &kZeroOffsets);
  // Initialising alone does not mark the sensor online.
  EXPECT_FALSE(imu.header.online);
  EXPECT_EQ(imu.header.last_online_time, 0u);
  EXPECT_EQ(BMI088_GetUpdateFreq(&imu), 400.0f);
}

TEST_F(Bmi088, RefusedArgumentsTouchNothingAndLeaveTheDriverFreeToInitialise) {
  struct Case {
    const char *what;
    bool null_record, null_cali, no_thread;
  };
  const Case cases[] = {
      {"null record", true, false, false},
      {"null calibration", false, true, false},
      {"no calling thread", false, false, true},
  };
  for (const Case &c : cases) {
    fake_imu::reset();
    if (c.no_thread) fake_imu::state().thread = nullptr;
    BMI088_t *rec = c.null_record ? nullptr : &imu;
    const BMI088_Cali_t *cali = c.null_cali ? nullptr : &kZeroOffsets;
    EXPECT_EQ(BMI088_Init(rec, cali), -2) << c.what;
    EXPECT_TRUE(fake_imu::state().log.empty()) << c.what;
  }
  // A refused call must not count as an initialisation; if it did, this one would return -3.
  fake_imu::reset();
  EXPECT_EQ(BMI088_Init(&imu, &kZeroOffsets), 0);
}

TEST_F(Bmi088, ASecondInitReturnsMinus3WithoutTouchingTheChips) {
  init_ok();
  BMI088_t other{};
  EXPECT_EQ(BMI088_Init(&other, &kZeroOffsets), -3);
  EXPECT_TRUE(fake_imu::state().log.empty());
  // The refusal comes before the second record is written to, so its calibration pointer is still
  // null.
  EXPECT_EQ(other.cali, nullptr);
}

TEST_F(Bmi088, AWrongIdentityReturnsMinus4AndNoInterruptEverWakesTheThread) {
  struct Case {
    const char *what;
    int chip;
    uint8_t id;
  };
  // 0xFF is what an absent chip's released data line reads.
  const Case cases[] = {{"accelerometer absent", 0, 0xFF},
                        {"accelerometer answers the gyroscope's id", 0, 0x0F},
                        {"gyroscope absent", 1, 0xFF},
                        {"gyroscope answers the accelerometer's id", 1, 0x1E}};
  for (const Case &c : cases) {
    fake_imu::reset();
    // Must follow reset(), which would put the proper identity back. Index 0 is the accelerometer,
    // 1 the gyroscope, and register 0x00 holds the identity of each.
    fake_imu::state().regs[c.chip][0x00] = c.id;
    EXPECT_EQ(BMI088_Init(&imu, &kZeroOffsets), -4) << c.what;
    const Log &log = fake_imu::state().log;
    EXPECT_FALSE(contains_prefix(log, "register")) << c.what;
    EXPECT_FALSE(contains_prefix(log, "irq on")) << c.what;
    // Register 0x40 is the first one configured, so its absence shows that set-up stopped at the
    // identity check.
    EXPECT_FALSE(contains_prefix(log, "tx 40")) << c.what;  // no configuration either

    fake_imu::state().irq_on.fill(true);  // even with the lines' interrupts left on
    fake_imu::pulse(BSP_GPIO_ACCL_INT);
    fake_imu::pulse(BSP_GPIO_GYRO_INT);
    EXPECT_THROW(BMI088_WaitNew(), fake_imu::Blocked) << c.what;
  }
}

TEST_F(Bmi088, WaitNewNeedsBothChipsAndTwoAccelerometerPulsesDoNotRelease) {
  init_ok();
  fake_imu::pulse(BSP_GPIO_ACCL_INT);
  // A flag is a single bit, not a counter: the second pulse sets 0x4 again and cannot stand in for
  // the gyroscope's 0x8.
  fake_imu::pulse(BSP_GPIO_ACCL_INT);
  EXPECT_THROW(BMI088_WaitNew(), fake_imu::Blocked);

  fake_imu::pulse(BSP_GPIO_GYRO_INT);
  const uint32_t word = BMI088_WaitNew();
  // 0xC is the accelerometer's 0x4 together with the gyroscope's 0x8.
  EXPECT_EQ(word & 0xCu, 0xCu);
  EXPECT_EQ(fake_imu::state().flags & 0xCu, 0u);  // taken: the next sample needs new pulses
  EXPECT_EQ(fake_imu::state().log.back(), "wait flags 0xc all");
  EXPECT_THROW(BMI088_WaitNew(), fake_imu::Blocked);
}

TEST_F(Bmi088, EachBurstKeepsItsChipSelectedUntilItsDmaCompletes) {
  init_ok();
  fake_imu::State &s = fake_imu::state();

  EXPECT_EQ(BMI088_AcclStartDmaRecv(), 0);
  // 0x92 is the read bit 0x80 with start register 0x12. The 19 bytes are one dummy byte, which
  // this accelerometer sends first on SPI, and the registers 0x12 to 0x23, ending with the
  // temperature.
  EXPECT_EQ(s.log, (Log{"accl low", "tx 92", "rx dma 19"}));
  // The start call returns with the transfer still running, so the select must stay low; raising
  // it here would cut the burst short.
  EXPECT_FALSE(s.level[BSP_GPIO_ACCL_CS]);
  s.log.clear();
  EXPECT_EQ(BMI088_AcclWaitDmaCplt() & 0x1u, 0x1u);
  EXPECT_EQ(s.log, (Log{"wait flags 0x1 all", "accl high"}));

  s.log.clear();
  EXPECT_EQ(BMI088_GyroStartDmaRecv(), 0);
  // 0x82 is the read bit with start register 0x02, and the 6 bytes are three 16-bit rates. The
  // gyroscope sends no dummy byte.
  EXPECT_EQ(s.log, (Log{"gyro low", "tx 82", "rx dma 6"}));
  EXPECT_FALSE(s.level[BSP_GPIO_GYRO_CS]);
  s.log.clear();
  EXPECT_EQ(BMI088_GyroWaitDmaCplt() & 0x2u, 0x2u);
  EXPECT_EQ(s.log, (Log{"wait flags 0x2 all", "gyro high"}));
  // Each wait takes its own flag, so a completion cannot satisfy the wait of a later burst.
  EXPECT_EQ(s.flags, 0u);
}

TEST_F(Bmi088, CallbacksOnlyReleaseTheSelectedChipAndSetItsFlag) {
  init_ok();
  struct Case {
    const char *what;
    bool accl_low, gyro_low;
    void (*callback)(void);
    uint32_t flags;
  };
  // Both bursts end in the same callback, which tells them apart by the chip select that is low.
  // That is why two bursts must not overlap, and why a completion with neither selected sets
  // nothing.
  const Case cases[] = {
      {"accelerometer burst done", true, false, BMI088_RxCpltCallback, 0x1},
      {"gyroscope burst done", false, true, BMI088_RxCpltCallback, 0x2},
      {"a completion with no chip selected", false, false, BMI088_RxCpltCallback, 0x0},
      {"accelerometer data ready", false, false, BMI088_AcclIntCallback, 0x4},
      {"gyroscope data ready", false, false, BMI088_GyroIntCallback, 0x8},
  };
  for (const Case &c : cases) {
    fake_imu::State &s = fake_imu::state();
    s.flags = 0;
    // The stored level is the pin state and the selects are active low, so a selected chip is
    // false.
    s.level[BSP_GPIO_ACCL_CS] = !c.accl_low;
    s.level[BSP_GPIO_GYRO_CS] = !c.gyro_low;
    s.log.clear();
    c.callback();
    EXPECT_EQ(s.flags, c.flags) << c.what;
    EXPECT_TRUE(s.level[BSP_GPIO_ACCL_CS]) << c.what;
    EXPECT_TRUE(s.level[BSP_GPIO_GYRO_CS]) << c.what;
    // Nothing but chip selects: no bus transfer from interrupt context.
    for (const std::string &l : s.log)
      EXPECT_TRUE(l == "accl high" || l == "gyro high") << c.what << ": " << l;
  }
}

TEST_F(Bmi088, AccelerationIsRawOver5460PerAxis) {
  init_ok();
  struct Case {
    int16_t x, y, z;
    float gx, gy, gz;
  };
  // Full-scale values and single counts sit on different axes, so a swapped axis, a wrong byte
  // order or a lost sign shows up.
  const Case cases[] = {
      {5460, -32768, 2730, 1.0f, -32768.0f / 5460.0f, 0.5f},  // about -6.0015 g
      {0, 5460, -5460, 0.0f, 1.0f, -1.0f},
      {32767, 1, -1, 32767.0f / 5460.0f, 1.0f / 5460.0f, -1.0f / 5460.0f},
  };
  for (const Case &c : cases) {
    fake_imu::set_accl_raw(c.x, c.y, c.z);
    read_sample();
    EXPECT_FLOAT_EQ(imu.accl.x, c.gx) << c.x;
    EXPECT_FLOAT_EQ(imu.accl.y, c.gy) << c.y;
    EXPECT_FLOAT_EQ(imu.accl.z, c.gz) << c.z;
  }
  EXPECT_NEAR(-32768.0f / 5460.0f, -6.0015f, 0.0001f);
}

TEST_F(Bmi088, TemperatureIsAnElevenBitTwosComplementCountOfEighthDegreesAbove23) {
  init_ok();
  struct Case {
    uint8_t msb, lsb;
    float celsius;
  };
  // The count is t = msb * 8 + lsb / 32, less 2048 when above 1023, and the result is 23 + t / 8.
  // For 0xC1 0x00, t is 1544 - 2048 = -504, which gives 23 - 63 = -40.
  const Case cases[] = {
      {0x00, 0x00, 23.0f},   {0x7F, 0xE0, 150.875f},  // t = 1023, the largest
      {0x80, 0x00, -105.0f},                          // t = 1024 counts as -1024
      {0xFF, 0xE0, 22.875f},                          // t = -1
      {0x3E, 0x00, 85.0f},   {0x00, 0x60, 23.375f},
      {0xC1, 0x00, -40.0f},  {0x00, 0x1F, 23.0f},  // bits 4..0 of the low byte carry nothing
      {0x0F, 0x00, 38.0f},
  };
  for (const Case &c : cases) {
    fake_imu::set_temp_regs(c.msb, c.lsb);
    read_sample();
    // Exact comparison works because eighths of a degree have exact float values.
    EXPECT_EQ(imu.temp, c.celsius) << std::hex << int{c.msb} << " " << int{c.lsb};
  }
}

TEST_F(Bmi088, AngularRateIsRadiansPerSecondMinusTheOffsets) {
  const BMI088_Cali_t offsets = {.gyro_offset = {.x = 0.01f, .y = -0.02f, .z = 0.5f}};
  init_ok(&offsets);
  // The accelerometer's unused bytes under the rates must not show through.
  for (int r = 0x18; r <= 0x21; ++r)
    fake_imu::state().regs[0][static_cast<size_t>(r)] = 0x77;

  struct Case {
    int16_t x, y, z;
    float rx, ry, rz;  // before the offsets
  };
  // One degree per second is 32.768 counts, so -32768 is -1000 degrees per second, or about
  // -17.4533 rad/s. The count 33 is about 1.007 degrees per second, or 0.01758 rad/s.
  const Case cases[] = {
      {0, 0, 0, 0.0f, 0.0f, 0.0f},
      {32767, -32768, 33, 17.452753f, -17.453285f, 33.0f / 32.768f * 0.017453292f},
  };
  for (const Case &c : cases) {
    fake_imu::set_gyro_raw(c.x, c.y, c.z);
    read_sample();
    EXPECT_FLOAT_EQ(imu.gyro.x, c.rx - 0.01f) << c.x;
    // The offset is subtracted, so the stored -0.02 raises this axis by 0.02.
    EXPECT_FLOAT_EQ(imu.gyro.y, c.ry + 0.02f) << c.y;
    EXPECT_FLOAT_EQ(imu.gyro.z, c.rz - 0.5f) << c.z;
  }
}

TEST_F(Bmi088, ZeroRateWithZeroOffsetsIsExactlyZero) {
  init_ok();
  fake_imu::set_gyro_raw(0, 0, 0);
  read_sample();
  // Exact on purpose: a sensor at rest must not pick up a rounding residue that an integrating
  // user would accumulate.
  EXPECT_EQ(imu.gyro.x, 0.0f);
  EXPECT_EQ(imu.gyro.y, 0.0f);
  EXPECT_EQ(imu.gyro.z, 0.0f);
}

TEST_F(Bmi088, ParsingANullRecordIsRefused) {
  // The null check holds even though this test never initialises the driver.
  EXPECT_EQ(BMI088_ParseAccl(nullptr), -2);
  EXPECT_EQ(BMI088_ParseGyro(nullptr), -2);
}

}  // namespace
