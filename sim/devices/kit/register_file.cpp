/*
 * Keeps the table as a vector of entries plus a 256-slot index that maps an address to its entry,
 * or to -1 when there is none. Bus accesses arrive through the named or the continued calls, which
 * differ in how they treat an unknown address, then meet in do_read and do_write, where access
 * modes and hooks apply. Model-side calls reach the stored value directly through entry().
 */
#include "sim/devices/kit/register_file.h"

#include <fmt/format.h>

#include <stdexcept>

namespace sim::kit {

RegisterFile::RegisterFile(Diagnostics &diag, std::string chip,
                           std::initializer_list<RegisterSpec> table, unsigned address_space)
    : diag_(diag), chip_(std::move(chip)), space_(address_space) {
  // Zero would make next() divide by zero, and the index has room for no more than 256 addresses.
  if (space_ == 0 || space_ > 256) throw std::invalid_argument("register address space 1..256");
  // Must come before add(), which asks known() and so reads the index.
  index_.fill(-1);
  for (const RegisterSpec &s : table)
    add(s);
}

void RegisterFile::add(RegisterSpec spec) {
  if (spec.address >= space_)
    throw std::invalid_argument(
        fmt::format("{}: register {} at 0x{:02X} is outside the address space", chip_, spec.name,
                    spec.address));
  if (known(spec.address))
    throw std::invalid_argument(fmt::format("{}: two registers at 0x{:02X}", chip_, spec.address));
  index_[spec.address] = static_cast<std::int16_t>(entries_.size());
  std::uint8_t v = spec.reset;
  entries_.push_back({std::move(spec), v, {}, {}});
}

void RegisterFile::on_read(std::uint8_t address, ReadHook hook) {
  entry(address).on_read = std::move(hook);
}

void RegisterFile::on_write(std::uint8_t address, WriteHook hook) {
  entry(address).on_write = std::move(hook);
}

const RegisterSpec &RegisterFile::spec(std::uint8_t address) const {
  return entry(address).spec;
}

// Names are not checked for duplicates, so the entry added first wins.
std::uint8_t RegisterFile::address_of(std::string_view name) const {
  for (const Entry &e : entries_)
    if (e.spec.name == name) return e.spec.address;
  throw std::out_of_range(fmt::format("{}: no register named {}", chip_, name));
}

// The reference points into the vector, so a later add() may invalidate it.
RegisterFile::Entry &RegisterFile::entry(std::uint8_t address) {
  if (!known(address))
    throw std::out_of_range(fmt::format("{}: no register at 0x{:02X}", chip_, address));
  return entries_[static_cast<std::size_t>(index_[address])];
}

const RegisterFile::Entry &RegisterFile::entry(std::uint8_t address) const {
  return const_cast<RegisterFile *>(this)->entry(address);
}

std::string RegisterFile::where(const Entry &e) const {
  return fmt::format("{} (0x{:02X})", e.spec.name, e.spec.address);
}

// ---- bus side

std::uint8_t RegisterFile::read(std::uint8_t address) {
  if (!known(address)) {
    diag_.misuse(fmt::format("{}: read of unknown register 0x{:02X}", chip_, address));
    return 0x00;
  }
  return do_read(entry(address));
}

void RegisterFile::write(std::uint8_t address, std::uint8_t value) {
  if (!known(address)) {
    diag_.misuse(
        fmt::format("{}: write of 0x{:02X} to unknown register 0x{:02X}", chip_, value, address));
    return;
  }
  do_write(entry(address), value);
}

std::uint8_t RegisterFile::read_continued(std::uint8_t address) {
  return known(address) ? do_read(entry(address)) : std::uint8_t{0x00};
}

void RegisterFile::write_continued(std::uint8_t address, std::uint8_t value) {
  if (known(address)) do_write(entry(address), value);
}

// The default rule wraps: with 128 addresses, 0x7F is followed by 0x00. A custom rule's result is
// returned as it is.
std::uint8_t RegisterFile::next(std::uint8_t address) const {
  if (increment_) return increment_(address);
  return static_cast<std::uint8_t>((address + 1u) % space_);
}

void RegisterFile::read_burst(std::uint8_t first, std::span<std::uint8_t> out) {
  std::uint8_t a = first;
  for (std::size_t i = 0; i < out.size(); ++i) {
    out[i] = i == 0 ? read(a) : read_continued(a);
    a = next(a);
  }
}

std::uint8_t RegisterFile::do_read(Entry &e) {
  if (e.spec.access == Access::kWriteOnly) {
    diag_.misuse(fmt::format("{}: read of write-only register {}", chip_, where(e)));
    return 0x00;
  }
  // The hook's result goes to the bus and is not stored. A kReadClear register is zeroed after the
  // hook, so a value the hook sets in it is lost.
  std::uint8_t v = e.on_read ? e.on_read(e.value) : e.value;
  if (e.spec.access == Access::kReadClear) e.value = 0x00;
  return v;
}

void RegisterFile::do_write(Entry &e, std::uint8_t value) {
  switch (e.spec.access) {
    case Access::kReadOnly:
    case Access::kReadClear:
      diag_.misuse(
          fmt::format("{}: write of 0x{:02X} to read-only register {}", chip_, value, where(e)));
      return;
    case Access::kWriteOnly:
      e.value = value;
      break;
    case Access::kReadWrite:
      // With 0xA5 stored, writable 0x0F and 0x3C written, 0xA0 | 0x0C gives 0xAC.
      e.value = static_cast<std::uint8_t>((e.value & ~e.spec.writable) | (value & e.spec.writable));
      break;
    case Access::kWrite1Clear:
      // With 0x07 stored, writable 0x03 and 0x06 written, only bit 1 clears, leaving 0x05.
      e.value = static_cast<std::uint8_t>(e.value & ~(value & e.spec.writable));
      break;
  }
  // Refused writes have returned above, so the hook runs only for accepted ones.
  if (e.on_write) e.on_write(value);
}

// ---- model side

std::uint8_t RegisterFile::value(std::uint8_t address) const {
  return entry(address).value;
}

void RegisterFile::set(std::uint8_t address, std::uint8_t value) {
  entry(address).value = value;
}

// The high byte goes where next() points, so a custom increment rule moves it too; if that address
// is unknown, the throw comes after the low byte is stored.
void RegisterFile::set_le16(std::uint8_t low_address, std::uint16_t value) {
  set(low_address, static_cast<std::uint8_t>(value & 0xFFu));
  set(next(low_address), static_cast<std::uint8_t>(value >> 8));
}

std::uint16_t RegisterFile::value_le16(std::uint8_t low_address) const {
  return static_cast<std::uint16_t>(value(low_address) | (value(next(low_address)) << 8));
}

void RegisterFile::reset() {
  for (Entry &e : entries_)
    e.value = e.spec.reset;
}

}  // namespace sim::kit
