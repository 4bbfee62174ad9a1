// The kit's I2C register framing driven through the sim::I2cSlave port as a bus would: pointer
// byte, auto-increment, the pointer kept between transactions, and the faults that concern the
// bus (absent, no acknowledge).
#include "sim/devices/kit/i2c_register_slave.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

using sim::DiagKind;
using sim::kit::Access;
using sim::kit::Fault;

struct Chip {
  sim::Diagnostics diag;
  sim::kit::DeviceFaults faults;
  sim::kit::RegisterFile regs{diag,
                              "MAG",
                              {{"WAI", 0x00, 0x10, Access::kReadOnly},
                               {"STAT1", 0x02, 0x01, Access::kReadOnly},
                               {"DATAXL", 0x03, 0x34, Access::kReadOnly},
                               {"DATAXH", 0x04, 0x12, Access::kReadOnly},
                               {"CNTL1", 0x0A, 0x00, Access::kReadWrite},
                               {"CNTL2", 0x0B, 0x00, Access::kReadWrite}}};
  sim::kit::I2cRegisterSlave slave{0x0E, regs, faults};

  // A write transaction: start, bytes, stop. True when every byte was acknowledged.
  bool write(std::vector<std::uint8_t> bytes) {
    bool ok = slave.i2c_start(false);
    for (std::size_t i = 0; ok && i < bytes.size(); ++i)
      ok = slave.i2c_write(bytes[i]);
    slave.i2c_stop();
    return ok;
  }
  // Pointer write, repeated start, `n` reads, stop (a register read as drivers do it).
  std::vector<std::uint8_t> read_from(std::uint8_t reg, int n) {
    std::vector<std::uint8_t> out;
    if (slave.i2c_start(false) && slave.i2c_write(reg) && slave.i2c_start(true))
      for (int i = 0; i < n; ++i)
        out.push_back(slave.i2c_read());
    slave.i2c_stop();
    return out;
  }
};

TEST(I2cRegisterSlave, APointerByteThenReadsReturnConsecutiveRegisters) {
  Chip c;
  EXPECT_EQ(c.read_from(0x02, 3), (std::vector<std::uint8_t>{0x01, 0x34, 0x12}));
  EXPECT_TRUE(c.write({0x0A, 0x0B, 0x08}));  // CNTL1 then CNTL2 by auto-increment
  EXPECT_EQ(c.regs.value(0x0A), 0x0B);
  EXPECT_EQ(c.regs.value(0x0B), 0x08);
  EXPECT_EQ(c.diag.all().size(), 0u);
}

TEST(I2cRegisterSlave, AReadWithoutAPointerByteCarriesOnWhereThePointerWasLeft) {
  Chip c;
  EXPECT_TRUE(c.write({0x03}));  // pointer only, then stop
  ASSERT_TRUE(c.slave.i2c_start(true));
  EXPECT_EQ(c.slave.i2c_read(), 0x34);
  c.slave.i2c_stop();
  ASSERT_TRUE(c.slave.i2c_start(true));
  EXPECT_EQ(c.slave.i2c_read(), 0x12);
  c.slave.i2c_stop();
  EXPECT_EQ(c.diag.all().size(), 0u);
}

TEST(I2cRegisterSlave, ThePointerNamesTheRegisterSoAWrongOneIsMisuse) {
  Chip c;
  c.read_from(0x01, 1);                // reserved on this chip
  EXPECT_TRUE(c.write({0x00, 0x55}));  // the identity is read-only (and still acknowledged)
  EXPECT_TRUE(c.diag.contains(DiagKind::kMisuse, "MAG: read of unknown register 0x01"));
  EXPECT_TRUE(c.diag.contains(DiagKind::kMisuse, "MAG: write of 0x55 to read-only register WAI"));
  EXPECT_EQ(c.regs.value(0x00), 0x10);
}

TEST(I2cRegisterSlave, AnAbsentChipIgnoresItsAddressAndAHungOneAcknowledgesOnlyTheAddress) {
  Chip c;
  int stops = 0;
  c.slave.on_stop([&] { ++stops; });
  c.faults.set(Fault::kAbsent);
  EXPECT_FALSE(c.slave.i2c_start(false));
  c.slave.i2c_stop();
  EXPECT_EQ(stops, 0);

  c.faults.clear_all();
  c.faults.set(Fault::kNoAcknowledge);
  EXPECT_TRUE(c.slave.i2c_start(false));
  EXPECT_FALSE(c.slave.i2c_write(0x0A));
  c.slave.i2c_stop();
  EXPECT_EQ(stops, 1);
  EXPECT_EQ(c.regs.value(0x0A), 0x00);
}

TEST(DeviceFaults, SwitchesAreSetByNameAndAWrongIdentityDiffersInEveryBit) {
  sim::kit::DeviceFaults f;
  EXPECT_TRUE(f.set("data_ready_stuck"));
  EXPECT_TRUE(f.set("wrong_identity"));
  EXPECT_FALSE(f.set("on_fire"));
  EXPECT_TRUE(f.has(Fault::kDataReadyStuck));
  EXPECT_EQ(f.describe(), "wrong_identity,data_ready_stuck");
  EXPECT_EQ(f.identity(0x1E), 0xE1);
  f.clear(Fault::kWrongIdentity);
  EXPECT_EQ(f.identity(0x1E), 0x1E);
  EXPECT_EQ(sim::kit::fault_from_name(sim::kit::fault_name(Fault::kOfflineValues)),
            Fault::kOfflineValues);
}

}  // namespace
