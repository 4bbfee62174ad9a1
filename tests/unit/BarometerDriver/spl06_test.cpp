// The barometer driver on the host against a scripted bus: the primitives the driver calls are
// stood in for by a register file behind address 0x77, which logs every primitive and every
// register access. Module state is only cleared by a power-on, so each case runs in its own
// process.
#include "BarometerDriver/spl06.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "BarometerDriver/iic.h"
#include "bsp/time.h"

namespace {

struct Access {
  char kind;  // 'r' or 'w'
  uint8_t reg;
  uint8_t value;
  friend bool operator==(const Access &, const Access &) = default;
};

struct FakeBus {
  std::array<uint8_t, 256> reg{};
  bool present = true;
  int nack_at_byte = -1;  // 0-based byte of a transaction that goes unacknowledged
  std::vector<std::string> ops;
  std::vector<Access> accesses;
  std::vector<uint32_t> delays_ms;

  // transaction state
  int byte_in_txn = 0;
  bool addressed = false;
  bool reading = false;
  bool have_pointer = false;
  uint8_t pointer = 0;
  bool last_acked = false;
};

FakeBus bus;

std::string hex(uint8_t v) {
  static const char *d = "0123456789ABCDEF";
  return std::string{d[v >> 4], d[v & 15]};
}

std::vector<uint8_t> reads_of(const FakeBus &b) {
  std::vector<uint8_t> r;
  for (const Access &a : b.accesses)
    if (a.kind == 'r') r.push_back(a.reg);
  return r;
}

std::vector<Access> writes_of(const FakeBus &b) {
  std::vector<Access> w;
  for (const Access &a : b.accesses)
    if (a.kind == 'w') w.push_back(a);
  return w;
}

// Coefficient bytes 0x10..0x21 into the register file.
void load_coefficients(const std::array<uint8_t, 18> &bytes) {
  for (size_t i = 0; i < bytes.size(); ++i)
    bus.reg[0x10 + i] = bytes[i];
}

void load_raw(uint8_t first, int32_t raw) {
  const auto v = static_cast<uint32_t>(raw);
  bus.reg[first] = static_cast<uint8_t>(v >> 16);
  bus.reg[first + 1] = static_cast<uint8_t>(v >> 8);
  bus.reg[first + 2] = static_cast<uint8_t>(v);
}

// A chip measuring at 8-fold oversampling, as the driver configures it.
void configure_eightfold() {
  spl06_config_pressure(0x70, 3);
  spl06_config_temperature(0x70, 3);
}

// The real chip's calibration bytes and what they decode to.
constexpr std::array<uint8_t, 18> kRealChip = {0x0C, 0xBE, 0xFC, 0x13, 0xD9, 0xAF,
                                               0x2B, 0x34, 0xF3, 0xF7, 0x04, 0xFF,
                                               0xDA, 0x5A, 0x00, 0x0A, 0xFB, 0x1B};

// c0 200, c1 -260, c00 80000, c10 -50000, c01 -3000, c11 1300, c20 -9000, c21 10, c30 -1100.
constexpr std::array<uint8_t, 18> kExampleSet = {0x0C, 0x8E, 0xFC, 0x13, 0x88, 0x0F,
                                                 0x3C, 0xB0, 0xF4, 0x48, 0x05, 0x14,
                                                 0xDC, 0xD8, 0x00, 0x0A, 0xFB, 0xB4};

class Spl06 : public ::testing::Test {
 protected:
  void SetUp() override {
    bus = FakeBus{};
    bus.reg[0x08] = 0xC0;  // coefficients and sensor ready
    bus.reg[0x0D] = 0x10;  // product 1, revision 0
    load_coefficients(kRealChip);
  }
};

TEST_F(Spl06, ARegisterReadIsOneTransactionWithARepeatedStartAndANotAcknowledgedByte) {
  bus.reg[0x0D] = 0x10;
  EXPECT_EQ(spl06_read_reg(0x0D), 0x10);
  const std::vector<std::string> want = {"S", "W EE", "A0", "W 0D", "A0",
                                         "S", "W EF", "A0", "R0",   "P"};
  EXPECT_EQ(bus.ops, want);
}

TEST_F(Spl06, ARegisterWriteAbortsOnlyOnAMissingAddressAcknowledge) {
  struct Case {
    const char *what;
    int nack_at_byte;
    uint8_t result;
    std::vector<std::string> ops;
  };
  const Case cases[] = {
      {"acknowledged", -1, 0, {"S", "W EE", "A0", "W 0C", "A0", "W 89", "A0", "P"}},
      // The failed wait has already sent a stop of its own; the driver sends one more.
      {"address not acknowledged", 0, 1, {"S", "W EE", "A1", "P"}},
      // Ignored: the value is still clocked out after the wait's stop.
      {"register not acknowledged", 1, 0, {"S", "W EE", "A0", "W 0C", "A1", "W 89", "A0", "P"}},
      {"value not acknowledged", 2, 1, {"S", "W EE", "A0", "W 0C", "A0", "W 89", "A1", "P"}},
  };
  for (const Case &c : cases) {
    bus.ops.clear();
    bus.nack_at_byte = c.nack_at_byte;
    EXPECT_EQ(spl06_write_reg(0x0C, 0x89), c.result) << c.what;
    EXPECT_EQ(bus.ops, c.ops) << c.what;
  }
}

TEST_F(Spl06, InitResetsReadsTheCalibrationAndStartsContinuousMeasurement) {
  EXPECT_EQ(SPL06_Init(), 0u);

  // Reset, then after the pause the configuration, in this order.
  const std::vector<Access> writes = {
      {'w', 0x0C, 0x89}, {'w', 0x06, 0x73}, {'w', 0x07, 0xF3}, {'w', 0x08, 0x07}};
  EXPECT_EQ(writes_of(bus), writes);
  EXPECT_EQ(bus.delays_ms, (std::vector<uint32_t>{100}));

  // Ready poll, twenty coefficient reads (0x11 and 0x15 twice), ready poll, identity.
  const std::vector<uint8_t> reads = {0x08, 0x10, 0x11, 0x11, 0x12, 0x13, 0x14, 0x15,
                                      0x15, 0x16, 0x17, 0x18, 0x19, 0x1A, 0x1B, 0x1C,
                                      0x1D, 0x1E, 0x1F, 0x20, 0x21, 0x08, 0x0D};
  EXPECT_EQ(reads_of(bus), reads);
  EXPECT_EQ(bus.accesses.front(), (Access{'w', 0x0C, 0x89}));

  const SPL06_Calib_Param &c = spl06_calib_param;
  EXPECT_EQ(c.c0, 203);
  EXPECT_EQ(c.c1, -260);
  EXPECT_EQ(c.c00, 81306);
  EXPECT_EQ(c.c10, -54476);
  EXPECT_EQ(c.c01, -3081);
  EXPECT_EQ(c.c11, 1279);
  EXPECT_EQ(c.c20, -9638);
  EXPECT_EQ(c.c21, 10);
  EXPECT_EQ(c.c30, -1253);
  EXPECT_EQ(spl06.chip_id, 0x10);
  EXPECT_EQ(spl06.i32kP, 7864320);
  EXPECT_EQ(spl06.i32kT, 7864320);
}

TEST_F(Spl06, InitFailuresStopWhereTheChipLetsTheDriverDown) {
  struct Case {
    const char *what;
    bool present;
    uint8_t meas_cfg;
    uint8_t id;
    uint8_t result;
    size_t polls;            // reads of 0x08
    bool coefficients_read;  // any of 0x10..0x21 read
    bool configured;         // any write after the reset
  };
  const Case cases[] = {
      {"absent", false, 0xC0, 0x10, 1, 0, false, false},
      {"wrong identity", true, 0xC0, 0x20, 2, 2, true, false},
      {"coefficients never ready", true, 0x40, 0x10, 3, SPL06_READY_POLLS, false, false},
      {"sensor never ready", true, 0x80, 0x10, 3, SPL06_READY_POLLS + 1, true, false},
  };
  for (const Case &c : cases) {
    bus = FakeBus{};
    load_coefficients(kRealChip);
    bus.present = c.present;
    bus.reg[0x08] = c.meas_cfg;
    bus.reg[0x0D] = c.id;
    EXPECT_EQ(SPL06_Init(), c.result) << c.what;
    size_t polls = 0;
    bool coefficients = false;
    for (uint8_t r : reads_of(bus)) {
      polls += r == 0x08;
      coefficients = coefficients || (r >= 0x10 && r <= 0x21);
    }
    EXPECT_EQ(polls, c.polls) << c.what;
    EXPECT_EQ(coefficients, c.coefficients_read) << c.what;
    EXPECT_EQ(writes_of(bus).size() > 1, c.configured) << c.what;
  }
}

TEST_F(Spl06, AnAbsentChipCostsOneTransactionAndNoPause) {
  bus.present = false;
  EXPECT_EQ(SPL06_Init(), 1u);
  EXPECT_EQ(bus.ops, (std::vector<std::string>{"S", "W EE", "A1", "P"}));
  EXPECT_TRUE(bus.delays_ms.empty());
}

TEST_F(Spl06, CoefficientsAreSignExtendedFromTheirOwnBitsOnly) {
  struct Case {
    const char *what;
    std::vector<std::pair<uint8_t, uint8_t>> regs;
    int16_t c0;
    int32_t c10;
  };
  const Case cases[] = {
      {"positive c0", {{0x10, 0x0C}, {0x11, 0x8F}}, 200, 0},
      {"negative c0", {{0x10, 0xF0}, {0x11, 0x0F}}, -256, 0},
      {"c10 with c00's nibble clear", {{0x15, 0x00}, {0x16, 0xC3}, {0x17, 0x50}}, 0, 50000},
      {"c10 with c00's nibble set", {{0x15, 0x70}, {0x16, 0xC3}, {0x17, 0x50}}, 0, 50000},
      {"negative c10", {{0x15, 0x7F}, {0x16, 0x3C}, {0x17, 0xB0}}, 0, -50000},
  };
  for (const Case &c : cases) {
    load_coefficients({});
    for (auto [r, v] : c.regs)
      bus.reg[r] = v;
    spl06_get_calib_param();
    EXPECT_EQ(spl06_calib_param.c0, c.c0) << c.what;
    EXPECT_EQ(spl06_calib_param.c10, c.c10) << c.what;
  }
}

TEST_F(Spl06, RawResultsAreSignedTwentyFourBitMostSignificantFirst) {
  struct Case {
    uint8_t b2, b1, b0;
    int32_t want;
  };
  const Case cases[] = {{0x80, 0x00, 0x00, -8388608},
                        {0x7F, 0xFF, 0xFF, 8388607},
                        {0xFF, 0xFF, 0xFF, -1},
                        {0x12, 0x34, 0x56, 0x123456}};
  for (const Case &c : cases) {
    bus.reg[0x00] = c.b2;
    bus.reg[0x01] = c.b1;
    bus.reg[0x02] = c.b0;
    bus.reg[0x03] = c.b2;
    bus.reg[0x04] = c.b1;
    bus.reg[0x05] = c.b0;
    EXPECT_EQ(spl06_get_pressure_adc(), c.want);
    EXPECT_EQ(spl06_get_temperature_adc(), c.want);
  }
}

TEST_F(Spl06, UpdateReadsTemperatureThenPressureOneRegisterPerTransaction) {
  configure_eightfold();
  bus.accesses.clear();
  int32_t t = 0, p = 0;
  EXPECT_EQ(SPL06_Update(&t, &p), 0u);
  EXPECT_EQ(reads_of(bus), (std::vector<uint8_t>{0x03, 0x04, 0x05, 0x00, 0x01, 0x02}));
  EXPECT_TRUE(writes_of(bus).empty());
}

TEST_F(Spl06, CompensationGivesThePublishedResults) {
  struct Case {
    const char *what;
    std::array<uint8_t, 18> coefficients;
    int32_t raw_temperature, raw_pressure;
    int32_t temperature;
    int32_t pressure, pressure_tolerance;
  };
  const Case cases[] = {
      {"worked example", kExampleSet, 0x123456, 0x7FFFFF, 60, 14848, 0},
      // The real chip at 25 degrees and 101325 Pa, the raw readings rounded to whole counts: 25
      // degrees is 2313925.06 counts, so the count just below it reads as 25.00003 degrees.
      {"real chip at sea level", kRealChip, 2313924, -3271096, 25, 101325, 2},
  };
  for (const Case &c : cases) {
    load_coefficients(c.coefficients);
    spl06_get_calib_param();
    configure_eightfold();
    load_raw(0x03, c.raw_temperature);
    load_raw(0x00, c.raw_pressure);
    int32_t t = 0, p = 0;
    SPL06_Update(&t, &p);
    EXPECT_EQ(t, c.temperature) << c.what;
    EXPECT_NEAR(p, c.pressure, c.pressure_tolerance) << c.what;
  }
}

TEST_F(Spl06, TemperatureTruncatesTowardZero) {
  struct Case {
    int16_t c0, c1;
    int32_t raw;  // at 8-fold oversampling
    int32_t want;
  };
  // c0 / 2 + c1 * raw / 7864320: 25.9, -0.5, -1.5, and the real chip's 24.99999 (the count
  // nearest 25 degrees, 0.06 of a count above it).
  const Case cases[] = {
      {50, 1, 7077888, 25}, {-1, 0, 0, 0}, {-3, 0, 0, -1}, {203, -260, 2313925, 24}};
  configure_eightfold();
  for (const Case &c : cases) {
    spl06_calib_param = SPL06_Calib_Param{};
    spl06_calib_param.c0 = c.c0;
    spl06_calib_param.c1 = c.c1;
    load_raw(0x03, c.raw);
    int32_t t = 99, p = 0;
    SPL06_Update(&t, &p);
    EXPECT_EQ(t, c.want) << c.c0 << " " << c.c1;
  }
}

TEST_F(Spl06, AChipThatNeverAnsweredYieldsZeroReadingsNotAnUndefinedConversion) {
  // Reset not acknowledged: no scale factors, no coefficients; every byte reads 0xFF. The
  // compensation divides by zero and multiplies zero by infinity; the board's conversion turns
  // that NaN into 0, and so must ours.
  bus.present = false;
  ASSERT_EQ(SPL06_Init(), 1u);
  int32_t t = 99, p = 99;
  EXPECT_EQ(SPL06_Update(&t, &p), 0u);
  EXPECT_EQ(t, 0);
  EXPECT_EQ(p, 0);
}

TEST(Spl06Height, BarometricHeightInMillimetres) {
  struct Case {
    int32_t pa;
    int32_t mm;
  };
  const Case cases[] = {
      {101325, 0},
      {100000, 110901},
      {90000, 988646},
      {101326, -83},
      {110000, -698419},
      {0, 44330000},
      // Below zero the power has no real value: the board's conversion gives 0 for it.
      {-1, 0},
  };
  for (const Case &c : cases)
    EXPECT_EQ(SPL06_CaculateHeight(c.pa), c.mm) << c.pa;
}

}  // namespace

// ---- the scripted bus behind the primitives

void IIC_Start(void) {
  bus.ops.push_back("S");
  bus.byte_in_txn = 0;
  bus.addressed = false;
  bus.reading = false;
}

void IIC_Stop(void) {
  bus.ops.push_back("P");
  bus.have_pointer = false;
}

void IIC_Send_Byte(uint8_t txd) {
  bus.ops.push_back("W " + hex(txd));
  const int n = bus.byte_in_txn++;
  bool ack = true;
  if (n == 0) {
    bus.addressed = bus.present && (txd >> 1) == 0x77;
    bus.reading = (txd & 1u) != 0u;
    ack = bus.addressed;
  } else if (bus.addressed && !bus.reading && !bus.have_pointer) {
    bus.pointer = txd;
    bus.have_pointer = true;
  } else if (bus.addressed && !bus.reading) {
    bus.reg[bus.pointer] = txd;
    bus.accesses.push_back({'w', bus.pointer, txd});
  }
  if (n == bus.nack_at_byte) ack = false;
  bus.last_acked = ack;
}

uint8_t IIC_Wait_Ack(void) {
  bus.ops.push_back(bus.last_acked ? "A0" : "A1");
  return bus.last_acked ? 0u : 1u;
}

uint8_t IIC_Read_Byte(unsigned char ack) {
  bus.ops.push_back(ack != 0u ? "R1" : "R0");
  if (!(bus.addressed && bus.reading && bus.have_pointer)) return 0xFF;  // released line
  bus.accesses.push_back({'r', bus.pointer, bus.reg[bus.pointer]});
  return bus.reg[bus.pointer];
}

int8_t BSP_TIME_Delay(uint32_t ms) {
  bus.delays_ms.push_back(ms);
  return 0;
}
