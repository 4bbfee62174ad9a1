// A chip's byte-wide registers as a table: name, address, reset value, access mode, the bits a
// write may change, and optional read and write hooks. The bus side (read / write, used by the
// SPI and I2C adaptors) checks every access against the table and reports what the real chip
// would not accept as "misuse", naming the chip and the register; the model side (value / set)
// is unchecked and runs no hooks, for the model's own state.
//
// Access modes:
//  kReadOnly     writes are misuse and change nothing.
//  kWriteOnly    reads are misuse and return 0x00; written values are kept for the model.
//  kReadWrite    writes change the register's writable bits; the other bits keep their value
//                (a bit the data sheet fixes at 1 stays 1).
//  kWrite1Clear  reads return the value; each 1 written clears that bit (status flags).
//  kReadClear    reads return the value, then the register becomes 0x00; writes are misuse.
//
// Addresses. The address a master names (the start of an access) must be in the table: an
// unknown one is misuse, reads 0x00 and takes no write. A burst then moves on by auto-increment
// (next(): one up, wrapping at the end of the address space, or the chip's own rule), and an
// address it reaches that is not in the table is a gap the chip fills: it reads 0x00 and ignores
// writes without a report, as chips do across reserved addresses within a burst.
//
// Hooks. A read hook sees the stored value and returns what the bus reads (it may also change
// the model's state: clear a data-ready flag, latch the other half of a sample). A write hook
// runs after the written value is stored, with the byte as written (soft-reset commands, mode
// changes). Hooks run for bus accesses only.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "sim/mcu/diagnostics.h"

namespace sim::kit {

enum class Access : std::uint8_t { kReadOnly, kWriteOnly, kReadWrite, kWrite1Clear, kReadClear };

struct RegisterSpec {
  std::string name;
  std::uint8_t address = 0;
  std::uint8_t reset = 0;
  Access access = Access::kReadWrite;
  std::uint8_t writable = 0xFF;  // bits a write may change (kReadWrite, kWrite1Clear)
};

class RegisterFile {
 public:
  using ReadHook = std::function<std::uint8_t(std::uint8_t stored)>;
  using WriteHook = std::function<void(std::uint8_t written)>;
  using Increment = std::function<std::uint8_t(std::uint8_t address)>;

  // `chip` names the chip in diagnostics; `address_space` is the number of addresses the bus
  // can name (128 for a 7-bit SPI address, 256 for an I2C register pointer).
  RegisterFile(Diagnostics &diag, std::string chip, std::initializer_list<RegisterSpec> table,
               unsigned address_space = 256);

  // ---- table
  void add(
      RegisterSpec spec);  // throws std::invalid_argument for a duplicate or out-of-space address
  void on_read(std::uint8_t address, ReadHook hook);
  void on_write(std::uint8_t address, WriteHook hook);
  // Replaces the auto-increment rule (e.g. a chip that wraps within its data block).
  void set_increment(Increment rule) { increment_ = std::move(rule); }
  bool known(std::uint8_t address) const { return index_[address] >= 0; }
  const RegisterSpec &spec(std::uint8_t address) const;  // throws std::out_of_range if unknown
  std::uint8_t address_of(std::string_view name) const;  // throws std::out_of_range if unknown
  const std::string &chip() const { return chip_; }

  // ---- bus side (checked, hooks run)
  std::uint8_t read(std::uint8_t address);               // an address the master named
  void write(std::uint8_t address, std::uint8_t value);  // an address the master named
  std::uint8_t read_continued(std::uint8_t address);     // reached by auto-increment
  void write_continued(std::uint8_t address, std::uint8_t value);
  std::uint8_t next(std::uint8_t address) const;
  // A whole burst: `out.size()` bytes from `first` on.
  void read_burst(std::uint8_t first, std::span<std::uint8_t> out);

  // ---- model side (unchecked, no hooks); unknown addresses throw std::out_of_range
  std::uint8_t value(std::uint8_t address) const;
  void set(std::uint8_t address, std::uint8_t value);
  // Two registers holding a 16-bit value, low byte at `low_address` (the usual sensor layout).
  void set_le16(std::uint8_t low_address, std::uint16_t value);
  std::uint16_t value_le16(std::uint8_t low_address) const;
  // Every register back to its reset value.
  void reset();

 private:
  struct Entry {
    RegisterSpec spec;
    std::uint8_t value;
    ReadHook on_read;
    WriteHook on_write;
  };
  Entry &entry(std::uint8_t address);
  const Entry &entry(std::uint8_t address) const;
  std::uint8_t do_read(Entry &e);
  void do_write(Entry &e, std::uint8_t value);
  std::string where(const Entry &e) const;

  Diagnostics &diag_;
  std::string chip_;
  unsigned space_;
  std::vector<Entry> entries_;
  std::array<std::int16_t, 256> index_;
  Increment increment_;
};

}  // namespace sim::kit
