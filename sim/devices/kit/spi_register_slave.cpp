/*
 * Turns the bytes of one chip-select period into register accesses with a small state machine:
 * select makes it expect an address byte, whose flag bit leads to dummy and read bytes or to write
 * bytes, and deselect ends it. The first data byte uses the checked register calls; later ones use
 * the continued calls.
 */
#include "sim/devices/kit/spi_register_slave.h"

#include <fmt/format.h>

namespace sim::kit {

SpiRegisterSlave::SpiRegisterSlave(Mcu &mcu, SpiWiring wiring, RegisterFile &regs,
                                   const DeviceFaults &faults, SpiFraming framing)
    : mcu_(mcu), wiring_(wiring), regs_(regs), faults_(faults), framing_(framing) {
  wiring_.bus.attach(*this, wiring_.chip_select);
}

SpiRegisterSlave::~SpiRegisterSlave() {
  wiring_.bus.detach(*this);
}

void SpiRegisterSlave::spi_select() {
  phase_ = Phase::kAddress;
  stray_reported_ = false;
  if (!faults_.absent() && on_select_) on_select_();
}

void SpiRegisterSlave::spi_deselect() {
  phase_ = Phase::kIdle;
  if (!faults_.absent() && on_deselect_) on_deselect_();
}

// One sample of the line stands for all eight bits of the byte.
std::uint8_t SpiRegisterSlave::released_line() {
  return mcu_.gpio().level(wiring_.miso) ? 0xFF : 0x00;
}

std::uint8_t SpiRegisterSlave::spi_exchange(std::uint8_t mosi) {
  // Returning here leaves phase_ alone, so a chip that starts answering while selected takes its
  // next byte in the phase it was left in.
  if (faults_.absent() || (answering_ && !answering_())) return released_line();
  if (on_byte_) on_byte_();
  switch (phase_) {
    case Phase::kIdle:  // a select edge the bus never reported: treat it as the address byte
    case Phase::kAddress:
      address_ = static_cast<std::uint8_t>(mosi & framing_.address_mask);
      first_ = true;
      // With the default framing, 0x8F reads register 0x0F and 0x0F writes it.
      if ((mosi & framing_.read_flag) != 0) {
        dummies_left_ = framing_.read_dummy_bytes;
        phase_ = dummies_left_ > 0 ? Phase::kDummy : Phase::kRead;
      } else {
        phase_ = Phase::kWrite;
      }
      return released_line();  // the chip starts driving its output with the first data bit
    case Phase::kDummy:
      // With two dummy bytes, the third byte after the address returns the first register value.
      if (--dummies_left_ == 0) phase_ = Phase::kRead;
      return framing_.dummy_value;
    case Phase::kRead: {
      std::uint8_t v = first_ ? regs_.read(address_) : regs_.read_continued(address_);
      first_ = false;
      address_ = regs_.next(address_);
      return v;
    }
    case Phase::kWrite:
      if (first_)
        regs_.write(address_, mosi);
      else
        regs_.write_continued(address_, mosi);
      first_ = false;
      address_ = regs_.next(address_);
      return released_line();
  }
  return released_line();
}

void SpiRegisterSlave::spi_byte_while_deselected(bool another_selected) {
  if (another_selected) {
    stray_reported_ = false;  // the bus is in proper use again
    return;
  }
  if (faults_.absent() || stray_reported_) return;
  stray_reported_ = true;
  mcu_.misuse(fmt::format("{}: SPI byte clocked with no chip select low ({} high)", regs_.chip(),
                          pin_name(wiring_.chip_select)));
}

}  // namespace sim::kit
