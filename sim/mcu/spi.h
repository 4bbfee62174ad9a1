// An SPI peripheral (the board's SPI1, configured from its row of the SoC table), master, full
// duplex, 8-bit frames. A byte written to DR moves to the shift register and
// goes out on the wire at the bit rate PCLK2 / 2^(BR+1); at the end of its eight clocks every
// slave whose chip select is low has exchanged a byte with the master. Slaves sample in their own
// SPI mode: a slave that does not support the master's clock polarity and phase sees every bit one
// clock edge off, which the model delivers as a byte shifted by one bit in both directions.
#pragma once

#include <cstdint>
#include <vector>

#include "sim/mcu/core.h"
#include "sim/mcu/event.h"
#include "sim/mcu/peripheral.h"
#include "sim/mcu/pinmux.h"
#include "sim/mcu/pins.h"
#include "sim/mcu/reg.h"
#include "sim/mcu/register_table.h"
#include "sim/mcu/soc.h"

namespace sim {

class Mcu;

// ---- Register table (reference manual values); a register's id is its word in the block.
inline constexpr RegisterInfo kSpiRegisters[] = {
    // 16-bit frames, bidirectional, receive-only and CRC modes report themselves.
    {"CR1", 0x00, 0, 0x0000FFFF, 0x000003FF},
    {"CR2", 0x04, 0, 0x000000F7, 0x00000003},  // the DMA requests; interrupts: not modelled
    {"SR", 0x08, 0x00000002, 0x00000010, 0},   // flags clear by their register sequences
    {"DR", 0x0C, 0, 0x0000FFFF, 0x000000FF},
    {"CRCPR", 0x10, 0x00000007, 0x0000FFFF, 0},  // CRC: kept only
    {"RXCRCR", 0x14, 0, 0, 0},
    {"TXCRCR", 0x18, 0, 0, 0},
    {"I2SCFGR", 0x1C, 0, 0x00000FBF, 0},  // I2S: not modelled
    {"I2SPR", 0x20, 0x00000002, 0x000003FF, 0},
};
inline constexpr RegisterTable kSpiTable = make_register_table("SPI", kSpiRegisters);
static_assert(kSpiTable.well_formed());

namespace spi {
inline constexpr unsigned kCr1 = kSpiTable.word("CR1"), kCr2 = kSpiTable.word("CR2"),
                          kSr = kSpiTable.word("SR"), kDr = kSpiTable.word("DR"),
                          kCrcpr = kSpiTable.word("CRCPR"), kI2scfgr = kSpiTable.word("I2SCFGR"),
                          kI2spr = kSpiTable.word("I2SPR");
namespace cr1 {
inline constexpr Field kCpha{0}, kCpol{1}, kMstr{2}, kBr{3, 3}, kSpe{6}, kLsbfirst{7}, kSsi{8},
    kSsm{9}, kRxonly{10}, kDff{11}, kCrcnext{12}, kCrcen{13}, kBidioe{14}, kBidimode{15};
}
namespace cr2 {
inline constexpr Field kRxdmaen{0}, kTxdmaen{1}, kSsoe{2}, kFrf{4}, kErrie{5}, kRxneie{6},
    kTxeie{7};
}
namespace sr {
inline constexpr Field kRxne{0}, kTxe{1}, kChside{2}, kUdr{3}, kCrcerr{4}, kModf{5}, kOvr{6},
    kBsy{7}, kFre{8};
}
namespace i2scfgr {
inline constexpr Field kI2smod{11};
}
}  // namespace spi

// Device side of an SPI bus.
class SpiSlave {
 public:
  virtual ~SpiSlave() = default;
  // The SPI modes the chip follows, as a mask of 1 << mode (mode = CPOL * 2 + CPHA).
  virtual unsigned spi_modes() const { return (1u << 0) | (1u << 3); }
  // Highest SCK frequency the chip follows (0: no limit); a faster clock garbles its bytes.
  virtual std::uint32_t spi_max_hz() const { return 0; }
  virtual void spi_select() {}    // chip select fell
  virtual void spi_deselect() {}  // chip select rose
  // One byte on the wire while selected: takes MOSI, returns MISO.
  virtual std::uint8_t spi_exchange(std::uint8_t mosi) = 0;
  // A byte went by on the bus while this chip's select was high; `another_selected` tells
  // whether some other slave took it. A chip ignores it; a model may report a transfer that
  // reached no chip at all.
  virtual void spi_byte_while_deselected(bool another_selected) { (void)another_selected; }
};

class Spi final : public Peripheral {
 public:
  Spi(Mcu &mcu, const SocWiring &wiring);
  ~Spi();
  void reset() override;
  bool uses_gate(ClockGate g) const override { return g == w_.gate; }
  void gate_changed(bool on) override;
  void dma_ready(DmaRequest r) override;
  Drive af_drive(AfSignal signal) override;
  std::uint32_t read_register(unsigned id) override;
  void write_register(unsigned id, std::uint32_t value) override;

  void attach(SpiSlave &slave, Pin chip_select);
  void detach(SpiSlave &slave);

  // ---- view for the library and tests
  bool clock_on() const;
  bool rxne() const { return rxne_; }
  bool txe() const { return !tx_full_; }
  bool busy() const { return shifting_ || tx_full_; }
  std::uint32_t cr1() const { return cr1_; }
  std::uint32_t cr2() const { return cr2_; }
  std::uint32_t sr() const;        // without side effects
  std::uint32_t bit_rate() const;  // SCK frequency in Hz
  unsigned mode() const {          // CPOL * 2 + CPHA
    return spi::cr1::kCpol.of(cr1_) * 2u + spi::cr1::kCpha.of(cr1_);
  }
  std::uint64_t bytes_exchanged() const { return exchanged_; }
  Drive sck_drive() const;                            // idle level of the clock line while enabled
  std::uint32_t peek_register(unsigned id) override;  // register value without side effects

 private:
  void start_shift();
  void finish_shift();
  void service_dma();

  Mcu &mcu_;
  const SocWiring &w_;
  bool master_on() const;  // enabled as a master: it sends what it is given
  std::uint32_t cr1_ = 0, cr2_ = 0, crcpr_ = kSpiTable[spi::kCrcpr].reset, i2scfgr_ = 0,
                i2spr_ = kSpiTable[spi::kI2spr].reset;
  bool tx_full_ = false, shifting_ = false, rxne_ = false, ovr_ = false, modf_ = false;
  bool ovr_seen_ = false;
  std::uint8_t tx_ = 0, shift_ = 0, rx_ = 0;
  Event shift_done_;        // end of the byte on the wire, in core cycles (SCK comes from APB2)
  Cycles shift_end_ = 0;    // when the byte on the wire (or the last one) ends
  bool finishing_ = false;  // inside a byte's end: the next byte follows it back to back
  std::uint64_t exchanged_ = 0;
  struct Attached {
    SpiSlave *slave;
    Pin cs;
    int watch;
    bool high = false;  // chip select level at the byte in hand
  };
  std::vector<Attached> slaves_;
  // The rows of the alternate-function table that can carry this instance's clock, MOSI and MISO,
  // in table order: found once.
  std::vector<AfRoute> sck_routes_, mosi_routes_, miso_routes_;
  // Whether clock and MOSI are routed, and the MISO route, as of the GPIO's routing generation
  // `routes_seen_`: worked out again only once a pin's mode or function has changed.
  std::uint64_t routes_seen_ = ~std::uint64_t{0};
  bool routed_ = false;
  const AfRoute *miso_route_ = nullptr;
};

}  // namespace sim
