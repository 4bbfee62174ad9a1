// DMA1 and DMA2: eight streams each, normal (one-shot) mode, byte transfers between a peripheral
// data register and memory. A stream serves the request its channel selects (SPI1 RX/TX, USART3
// and USART6 RX/TX, I2C3 RX/TX on this board); the peripheral hands bytes to the stream or takes
// them from it as its data register fills or empties. At the end of the transfer the stream sets
// its transfer-complete flag, disables itself and raises its interrupt if enabled.
//
// Both ends are bus addresses, as on the board. When a stream is enabled, M0AR and the items it
// will touch are looked up in the Mcu's memory map (sim/mcu/memory_map.h). Memory the DMA does not
// reach (CCM RAM, unmapped space) is a bus error: the stream stops with its transfer-error flag
// and interrupt, at enable rather than at its first access, and the firmware's mistake is
// reported as misuse; a write into flash is refused the same way. SRAM or flash where the host
// has placed no buffer is not modelled. PAR must name the data register of the peripheral whose
// request the channel selects (SPI1's DR at 0x4001300C, ...): the model moves bytes only through
// the requesting peripheral, so any other value is refused as misuse with the transfer-error flag.
#pragma once

#include <cstdint>

#include "sim/mcu/peripheral.h"
#include "sim/mcu/reg.h"
#include "sim/mcu/register_table.h"

namespace sim {

class Mcu;

// ---- Register tables (reference manual values): a controller's flag block and a stream's block.
inline constexpr RegisterInfo kDmaRegisters[] = {
    {"LISR", 0x00, 0, 0, 0},  // streams 0..3
    {"HISR", 0x04, 0, 0, 0},  // streams 4..7
    {"LIFCR", 0x08, 0, 0x0F7D0F7D, 0x0F7D0F7D},
    {"HIFCR", 0x0C, 0, 0x0F7D0F7D, 0x0F7D0F7D},
};
inline constexpr RegisterTable kDmaTable = make_register_table("DMA", kDmaRegisters);
static_assert(kDmaTable.well_formed());

inline constexpr RegisterInfo kDmaStreamRegisters[] = {
    // Enable, interrupt enables, direction, memory increment and channel: circular,
    // double-buffer, peripheral flow control and wider items report themselves.
    {"CR", 0x00, 0, 0x0FEFFFFF, 0x0E0004DF},  {"NDTR", 0x04, 0, 0x0000FFFF, 0x0000FFFF},
    {"PAR", 0x08, 0, 0xFFFFFFFF, 0},  // checked against the requesting peripheral's DR
    {"M0AR", 0x0C, 0, 0xFFFFFFFF, 0},         {"M1AR", 0x10, 0, 0xFFFFFFFF, 0},
    {"FCR", 0x14, 0x00000021, 0x00000087, 0},  // the FIFO: transfers go direct
};
inline constexpr RegisterTable kDmaStreamTable =
    make_register_table("DMA_Stream", kDmaStreamRegisters);
static_assert(kDmaStreamTable.well_formed());

namespace dma {
inline constexpr unsigned kLisr = kDmaTable.word("LISR"), kHisr = kDmaTable.word("HISR"),
                          kLifcr = kDmaTable.word("LIFCR"), kHifcr = kDmaTable.word("HIFCR");
inline constexpr unsigned kCr = kDmaStreamTable.word("CR"), kNdtr = kDmaStreamTable.word("NDTR"),
                          kPar = kDmaStreamTable.word("PAR"), kM0ar = kDmaStreamTable.word("M0AR"),
                          kM1ar = kDmaStreamTable.word("M1AR"), kFcr = kDmaStreamTable.word("FCR");
// Stream 0's flags in LISR/LIFCR (HISR/HIFCR for stream 4); streams 1..3 are
// kStreamFlagShift[s % 4] bits up.
namespace isr {
inline constexpr Field kFeif{0}, kDmeif{2}, kTeif{3}, kHtif{4}, kTcif{5};
inline constexpr unsigned kStreamFlagShift[4] = {0, 6, 16, 22};
}  // namespace isr
namespace cr {
inline constexpr Field kEn{0}, kDmeie{1}, kTeie{2}, kHtie{3}, kTcie{4}, kPfctrl{5}, kDir{6, 2},
    kCirc{8}, kPinc{9}, kMinc{10}, kPsize{11, 2}, kMsize{13, 2}, kPincos{15}, kPl{16, 2}, kDbm{18},
    kCt{19}, kPburst{21, 2}, kMburst{23, 2}, kChsel{25, 3};
// Transfer directions (DIR).
inline constexpr std::uint32_t kPeriphToMem = 0, kMemToPeriph = 1, kMemToMem = 2;
}  // namespace cr
namespace fcr {
inline constexpr Field kFth{0, 2}, kDmdis{2}, kFs{3, 3}, kFeie{7};
}
}  // namespace dma

const char *dma_request_name(DmaRequest r);

class Dma final : public Peripheral {
 public:
  // Register ids: controller c's (0, 1) flag block at c * kControllerIds, its stream s's block
  // kStreamBase + s * (its length) words further.
  static constexpr unsigned kControllerIds = 64, kStreamBase = 8;
  static constexpr unsigned stream_base(int ctrl, int stream) {
    return static_cast<unsigned>(ctrl) * kControllerIds + kStreamBase +
           static_cast<unsigned>(stream) * kDmaStreamTable.count;
  }
  explicit Dma(Mcu &mcu);
  void reset() override;
  std::uint32_t read_register(unsigned id) override;
  void write_register(unsigned id, std::uint32_t value) override;

  // ---- peripheral side
  bool active(DmaRequest r) const;              // an enabled stream serves the request
  bool push(DmaRequest r, std::uint8_t byte);   // peripheral-to-memory: false if none took it
  bool pull(DmaRequest r, std::uint8_t &byte);  // memory-to-peripheral: false if none gave one
  // Items left on the stream that serves the request (0: none serves it); a peripheral that acts
  // on the end of a transfer (the I2C's NACK after the last-but-one byte) looks here.
  std::uint32_t remaining(DmaRequest r) const;

  // ---- fault switch for tests and scenarios: a stalled stream stays enabled but moves no more
  // data (its requests go unserved), so the transfer it is on never completes.
  void set_stalled(int ctrl, int stream, bool stalled) { s_[ctrl][stream].stalled = stalled; }
  bool stalled(int ctrl, int stream) const { return s_[ctrl][stream].stalled; }

  // ---- observation
  std::uint32_t ndtr(int ctrl, int stream) const { return s_[ctrl][stream].ndtr; }
  bool enabled(int ctrl, int stream) const { return dma::cr::kEn.in(s_[ctrl][stream].cr); }
  static int irq(int ctrl, int stream);
  static DmaRequest mapping(int ctrl, int stream, unsigned channel);

 private:
  struct Stream {
    std::uint32_t cr = 0, ndtr = 0, par = 0, m0ar = 0, m1ar = 0,
                  fcr = kDmaStreamTable[dma::kFcr].reset;
    std::uint8_t *mem = nullptr;  // the host memory behind M0AR, found at enable
    std::uint32_t total = 0;      // items at enable
    DmaRequest request = DmaRequest::kNone;
    DmaRequest serving = DmaRequest::kNone;  // the request whose entry of serving_ holds it
    bool stalled = false;  // kept across reset(): a switch of the test, not of the chip
  };
  int find(DmaRequest r) const;  // ctrl*8+stream or -1
  // Works out the stream's bit in serving_ again; called wherever its EN bit or request changes.
  void update_serving(int c, int s);
  void enable(int c, int s);
  void advance(int c, int s);
  void set_flag(int c, int s, Field flag);
  bool clock_on(int c) const;

  Mcu &mcu_;
  Stream s_[2][8];
  std::uint32_t isr_[2][2] = {};  // LISR, HISR per controller
  // For each request, the enabled streams that serve it (bit ctrl*8+stream): a peripheral asks for
  // its stream with every byte, the streams change only when one is enabled or ends.
  std::uint16_t serving_[static_cast<int>(DmaRequest::kI2c3Tx) + 1] = {};
};

}  // namespace sim
