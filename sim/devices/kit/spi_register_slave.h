// A register-shaped chip on an SPI bus: the usual framing of "address byte with a read/write
// bit, then data bytes" over a RegisterFile.
//
// While the chip select is low, the first byte names the register (bits masked by
// `address_mask`; `read_flag` set = read). A read then clocks out `read_dummy_bytes` bytes of
// `dummy_value` (a chip that needs a turnaround byte first, such as an accelerometer answering
// one byte late) and then the registers from the named one on, by the file's auto-increment; a
// write stores the following bytes the same way. Raising the chip select ends the access.
//
// The bus model applies the chip's SPI modes and maximum clock (`modes`, `max_hz`): a master in
// another mode or faster than the chip follows exchanges garbled bytes, as on the board. A byte
// clocked while no slave on the bus is selected is reported as misuse (once per run of such
// bytes): the master meant to talk to some chip and forgot its select.
//
// Faults honoured here: kAbsent (the chip leaves its data output released: the master reads the
// MISO line as its pull leaves it, and the chip takes nothing in). The adaptor attaches itself
// to the bus on construction and detaches on destruction.
//
// A chip that is not register-shaped derives from sim::SpiSlave itself and uses the other kit
// parts (DeviceFaults, DataReady) as they are.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "sim/devices/kit/faults.h"
#include "sim/devices/kit/register_file.h"
#include "sim/mcu/mcu.h"

namespace sim::kit {

struct SpiFraming {
  unsigned modes = (1u << 0) | (1u << 3);  // 1 << (CPOL * 2 + CPHA) for each mode followed
  std::uint32_t max_hz = 0;                // 0: no limit
  std::uint8_t read_flag = 0x80;
  std::uint8_t address_mask = 0x7F;
  unsigned read_dummy_bytes = 0;
  std::uint8_t dummy_value = 0x00;
};

// The board's wiring of the chip: the bus, its chip select and the line its data output drives.
struct SpiWiring {
  Spi &bus;
  Pin chip_select;
  Pin miso;
};

class SpiRegisterSlave final : public SpiSlave {
 public:
  SpiRegisterSlave(Mcu &mcu, SpiWiring wiring, RegisterFile &regs, const DeviceFaults &faults,
                   SpiFraming framing = {});
  ~SpiRegisterSlave() override;
  SpiRegisterSlave(const SpiRegisterSlave &) = delete;
  SpiRegisterSlave &operator=(const SpiRegisterSlave &) = delete;

  // The model's own reaction to the chip select (e.g. a chip that changes interface on its
  // first rising edge). Not called while the chip is absent.
  void on_select(std::function<void()> fn) { on_select_ = std::move(fn); }
  void on_deselect(std::function<void()> fn) { on_deselect_ = std::move(fn); }
  // Whether the chip takes bytes now (booted, on this interface): while it does not, it leaves
  // its output released and ignores what comes in, but its select hooks still run. Unset: always.
  void answering(std::function<bool()> fn) { answering_ = std::move(fn); }
  // Called before each byte the chip takes in (e.g. the model's checks of the master's clock).
  void on_byte(std::function<void()> fn) { on_byte_ = std::move(fn); }
  // Drops the access under way (a reset from inside a transfer): the chip counts as deselected,
  // and a further byte before the next select names a register again.
  void end_access() { phase_ = Phase::kIdle; }

  const SpiFraming &framing() const { return framing_; }
  bool selected() const { return phase_ != Phase::kIdle; }

  // ---- sim::SpiSlave
  unsigned spi_modes() const override { return framing_.modes; }
  std::uint32_t spi_max_hz() const override { return framing_.max_hz; }
  void spi_select() override;
  void spi_deselect() override;
  std::uint8_t spi_exchange(std::uint8_t mosi) override;
  void spi_byte_while_deselected(bool another_selected) override;

 private:
  enum class Phase : std::uint8_t { kIdle, kAddress, kDummy, kRead, kWrite };
  std::uint8_t released_line();

  Mcu &mcu_;
  SpiWiring wiring_;
  RegisterFile &regs_;
  const DeviceFaults &faults_;
  SpiFraming framing_;
  std::function<void()> on_select_, on_deselect_, on_byte_;
  std::function<bool()> answering_;
  Phase phase_ = Phase::kIdle;
  std::uint8_t address_ = 0;
  bool first_ = true;  // the next data byte is at the address the master named
  unsigned dummies_left_ = 0;
  bool stray_reported_ = false;
};

}  // namespace sim::kit
