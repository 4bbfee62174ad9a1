// The kit's register file on its own: access modes with their misuse reports, unknown addresses
// named by the master versus gaps reached by a burst, auto-increment and its wrap, hooks, reset.
#include "sim/devices/kit/register_file.h"

#include <gtest/gtest.h>

#include <array>
#include <optional>
#include <stdexcept>

namespace {

using sim::DiagKind;
using sim::Diagnostics;
using sim::kit::Access;
using sim::kit::RegisterFile;

// One row describes a register at 0x10 that starts at reset, receives written over the bus and is
// then read once. The value the model holds is checked before and after that read, since a read
// can change it too. Bits set in writable are those a write may change.
struct AccessCase {
  const char *what;
  Access access;
  std::uint8_t writable, reset, written;
  std::uint8_t after_write, read, after_read;
  const char *misuse;  // text of the one misuse report, or null for none
};
// GoogleTest finds this by argument type and prints the case's description instead of the raw
// bytes of the struct.
void PrintTo(const AccessCase &c, std::ostream *os) {
  *os << c.what;
}

class RegisterAccess : public ::testing::TestWithParam<AccessCase> {};

TEST_P(RegisterAccess, AWriteThenAReadBehaveAsTheAccessModeSays) {
  const AccessCase &c = GetParam();
  Diagnostics diag;
  RegisterFile regs(diag, "CHIP", {{"REG", 0x10, c.reset, c.access, c.writable}});
  regs.write(0x10, c.written);
  EXPECT_EQ(regs.value(0x10), c.after_write);
  EXPECT_EQ(regs.read(0x10), c.read);
  EXPECT_EQ(regs.value(0x10), c.after_read);
  if (c.misuse) {
    // Exactly one report is allowed for the write and the read together, so the legal half of the
    // pair must stay silent.
    ASSERT_EQ(diag.count(DiagKind::kMisuse), 1u);
    EXPECT_TRUE(diag.contains(DiagKind::kMisuse, c.misuse)) << diag.all()[0].text;
  } else {
    EXPECT_EQ(diag.count(DiagKind::kMisuse), 0u);
  }
  EXPECT_EQ(diag.count(DiagKind::kNotModelled), 0u);
}

// In the read-write row, mask 0x7F keeps bit 7 of 0x80 and takes 0x03, giving 0x83. In the
// write-1-to-clear row, 0xC3 without the bits of 0x81 leaves 0x42.
INSTANTIATE_TEST_SUITE_P(
    Modes, RegisterAccess,
    ::testing::Values(
        AccessCase{"read-only keeps its value", Access::kReadOnly, 0xFF, 0x1E, 0x55, 0x1E, 0x1E,
                   0x1E, "CHIP: write of 0x55 to read-only register REG (0x10)"},
        AccessCase{"write-only keeps the byte for the model", Access::kWriteOnly, 0xFF, 0x00, 0xB6,
                   0xB6, 0x00, 0xB6, "CHIP: read of write-only register REG (0x10)"},
        AccessCase{"read-write keeps bits a write may not change", Access::kReadWrite, 0x7F, 0x80,
                   0x03, 0x83, 0x83, 0x83, nullptr},
        AccessCase{"write-1-to-clear clears the ones written", Access::kWrite1Clear, 0xFF, 0xC3,
                   0x81, 0x42, 0x42, 0x42, nullptr},
        AccessCase{"read-clear empties on a read and refuses writes", Access::kReadClear, 0xFF,
                   0x90, 0x00, 0x90, 0x90, 0x00, "write of 0x00 to read-only register REG"}));

TEST(RegisterFile, AnUnknownAddressTheMasterNamesIsMisuseButAGapInABurstIsNot) {
  Diagnostics diag;
  RegisterFile regs(diag, "CHIP",
                    {{"A", 0x20, 0x11, Access::kReadOnly}, {"C", 0x22, 0x33, Access::kReadOnly}});
  // Here the master addresses 0x21 itself, so both accesses are reported, and the read still
  // returns 0x00.
  EXPECT_EQ(regs.read(0x21), 0x00);
  regs.write(0x21, 0x44);
  EXPECT_EQ(diag.count(DiagKind::kMisuse), 2u);
  EXPECT_TRUE(diag.contains(DiagKind::kMisuse, "CHIP: read of unknown register 0x21"));
  EXPECT_TRUE(diag.contains(DiagKind::kMisuse, "CHIP: write of 0x44 to unknown register 0x21"));

  diag.clear();
  std::array<std::uint8_t, 3> out{};
  // The master names only 0x20; the burst merely passes over 0x21, which reads as 0x00 without a
  // report. write_continued() is the same case for a write already under way.
  regs.read_burst(0x20, out);
  EXPECT_EQ(out, (std::array<std::uint8_t, 3>{0x11, 0x00, 0x33}));
  regs.write_continued(0x21, 0x44);
  EXPECT_EQ(diag.all().size(), 0u);
}

TEST(RegisterFile, ABurstRunsOnThroughTheAddressSpaceAndWrapsAtItsEnd) {
  Diagnostics diag;
  RegisterFile regs(
      diag, "CHIP",
      {{"LAST", 0x7F, 0xAA, Access::kReadOnly}, {"FIRST", 0x00, 0x55, Access::kReadOnly}}, 128);
  std::array<std::uint8_t, 2> out{};
  // With a space of 128 addresses, the one after 0x7F is 0x00.
  regs.read_burst(0x7F, out);
  EXPECT_EQ(out, (std::array<std::uint8_t, 2>{0xAA, 0x55}));
  // A chip that wraps within a block: 0x12..0x17 and back to 0x12.
  regs.set_increment(
      [](std::uint8_t a) { return a == 0x17 ? std::uint8_t{0x12} : std::uint8_t(a + 1); });
  // A custom increment replaces the default rule entirely, including its wrap at the end of the
  // space.
  EXPECT_EQ(regs.next(0x17), 0x12);
  EXPECT_EQ(regs.next(0x7F), 0x80);  // the chip's rule, not the wrap
}

TEST(RegisterFile, HooksShapeWhatTheBusSeesAndRunForBusAccessesOnly) {
  Diagnostics diag;
  RegisterFile regs(
      diag, "CHIP",
      {{"STATUS", 0x03, 0x80, Access::kReadOnly}, {"CMD", 0x7E, 0x00, Access::kWriteOnly}});
  int reads = 0;
  // Optionals keep "the hook never ran" apart from "the hook saw 0x00".
  std::optional<std::uint8_t> written, stored_at_hook;
  // The hook's return value goes to the bus only: 0x80 is read as 0x81 while the register keeps
  // 0x80.
  regs.on_read(0x03, [&](std::uint8_t stored) {
    ++reads;
    return static_cast<std::uint8_t>(stored | 0x01);
  });
  regs.on_write(0x7E, [&](std::uint8_t v) {
    written = v;
    stored_at_hook = regs.value(0x7E);
  });
  EXPECT_EQ(regs.read(0x03), 0x81);
  EXPECT_EQ(regs.value(0x03), 0x80);  // the model's view is the stored value
  regs.write(0x7E, 0xB6);
  EXPECT_EQ(written, 0xB6);
  EXPECT_EQ(stored_at_hook, 0xB6);  // stored before the hook runs
  // set() and value() are the model's own access and bypass the hooks, so the read count stays at
  // 1 and the last written byte at 0xB6.
  regs.set(0x03, 0x00);
  regs.set(0x7E, 0x00);
  EXPECT_EQ(reads, 1);
  EXPECT_EQ(written, 0xB6);
}

TEST(RegisterFile, ResetRestoresEveryResetValue) {
  Diagnostics diag;
  RegisterFile regs(diag, "CHIP",
                    {{"CONF", 0x40, 0xA8, Access::kReadWrite},
                     {"DATA_L", 0x12, 0x00, Access::kReadOnly},
                     {"DATA_H", 0x13, 0x00, Access::kReadOnly}});
  regs.write(0x40, 0x0C);
  // The low byte goes to the lower address: 0xEF to 0x12 and 0xBE to 0x13. The model may set
  // registers that are read-only on the bus.
  regs.set_le16(0x12, 0xBEEF);
  EXPECT_EQ(regs.value(0x12), 0xEF);
  EXPECT_EQ(regs.value_le16(0x12), 0xBEEF);
  regs.reset();
  EXPECT_EQ(regs.value(0x40), 0xA8);
  EXPECT_EQ(regs.value_le16(0x12), 0x0000);
  EXPECT_EQ(regs.address_of("CONF"), 0x40);
}

TEST(RegisterFile, ATableWithTwoRegistersAtOneAddressOrOneOutsideItsSpaceIsRefused) {
  Diagnostics diag;
  EXPECT_THROW(RegisterFile(diag, "CHIP",
                            {{"A", 0x10, 0, Access::kReadOnly}, {"B", 0x10, 0, Access::kReadOnly}}),
               std::invalid_argument);
  // A space of 128 ends at 0x7F, so 0x80 is the first address outside it.
  EXPECT_THROW(RegisterFile(diag, "CHIP", {{"A", 0x80, 0, Access::kReadOnly}}, 128),
               std::invalid_argument);
  RegisterFile regs(diag, "CHIP", {{"A", 0x10, 0, Access::kReadOnly}});
  // An unknown address from the model's side throws, whereas the same mistake by the bus master is
  // only reported as misuse.
  EXPECT_THROW(regs.value(0x11), std::out_of_range);
}

}  // namespace
