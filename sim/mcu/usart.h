// USART3 and USART6, asynchronous mode. The bit rate follows from BRR and the bus clock; a frame is
// a start bit, the word (8 or 9 bits, the parity bit included when parity is on) and the stop bits.
// Bytes arrive from a device-side line source at their wire times: a receiver that is off, not
// clocked or not routed to the pin loses them, a byte arriving while the previous one is still in
// DR is lost with an overrun, and a byte whose bit rate or framing does not match the receiver's
// arrives with a framing error. The status flags clear as on the chip (IDLE, ORE, FE, NE, PE by a
// read of SR followed by a read of DR).
#pragma once

#include <cstdint>
#include <functional>
#include <list>
#include <span>
#include <vector>

#include "sim/mcu/core.h"
#include "sim/mcu/dma.h"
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
inline constexpr RegisterInfo kUsartRegisters[] = {
    {"SR", 0x00, 0x000000C0, 0x00000360, 0x00000360},  // RXNE, TC, LBD, CTS clear by writing 0
    {"DR", 0x04, 0, 0x000001FF, 0x000000FF},           // 9-bit words are not sent
    {"BRR", 0x08, 0, 0x0000FFFF, 0x0000FFFF},
    {"CR1", 0x0C, 0, 0x0000BFFF, 0x0000B7FC},  // break, mute and wake-up reported as not modelled
    {"CR2", 0x10, 0, 0x00007F7F, 0x00003000},  // the stop bits only
    {"CR3", 0x14, 0, 0x00000FFF, 0x000000C1},  // DMA requests and the error interrupt only
    {"GTPR", 0x18, 0, 0x0000FFFF, 0},          // smartcard and IrDA: not modelled
};
inline constexpr RegisterTable kUsartTable = make_register_table("USART", kUsartRegisters);
static_assert(kUsartTable.well_formed());

namespace usart {
inline constexpr unsigned kSr = kUsartTable.word("SR"), kDr = kUsartTable.word("DR"),
                          kBrr = kUsartTable.word("BRR"), kCr1 = kUsartTable.word("CR1"),
                          kCr2 = kUsartTable.word("CR2"), kCr3 = kUsartTable.word("CR3"),
                          kGtpr = kUsartTable.word("GTPR");
namespace sr {
inline constexpr Field kPe{0}, kFe{1}, kNe{2}, kOre{3}, kIdle{4}, kRxne{5}, kTc{6}, kTxe{7},
    kLbd{8}, kCts{9};
}
namespace brr {
inline constexpr Field kMantissa{4, 12}, kFraction{0, 4};
inline constexpr Field kFraction8{0, 3};  // with OVER8 set
}  // namespace brr
namespace cr1 {
inline constexpr Field kSbk{0}, kRwu{1}, kRe{2}, kTe{3}, kIdleie{4}, kRxneie{5}, kTcie{6},
    kTxeie{7}, kPeie{8}, kPs{9}, kPce{10}, kWake{11}, kM{12}, kUe{13}, kOver8{15};
}
namespace cr2 {
inline constexpr Field kClken{11}, kStop{12, 2}, kLinen{14};
}
namespace cr3 {
inline constexpr Field kEie{0}, kIren{1}, kIrlp{2}, kHdsel{3}, kNack{4}, kScen{5}, kDmar{6},
    kDmat{7}, kRtse{8}, kCtse{9}, kCtsie{10}, kOnebit{11};
}
}  // namespace usart

struct UartFormat {
  std::uint32_t baud = 115200;
  std::uint8_t data_bits = 8;  // 7..9
  char parity = 'N';           // 'N', 'E', 'O'
  std::uint8_t stop_bits = 1;  // 1 or 2
  std::uint32_t frame_bits() const {
    return 1u + data_bits + (parity == 'N' ? 0u : 1u) + stop_bits;
  }
  std::uint64_t frame_ns() const { return std::uint64_t{frame_bits()} * 1'000'000'000ull / baud; }
};

class Usart final : public Peripheral {
 public:
  Usart(Mcu &mcu, const SocWiring &wiring);
  // Back to the power-on state: bytes still on the receive line, the frame being sent and the
  // idle-line look are all dropped with it.
  void reset() override;
  bool uses_gate(ClockGate g) const override { return g == w_.gate; }
  void gate_changed(bool on) override;
  void dma_ready(DmaRequest r) override;
  Drive af_drive(AfSignal signal) override;
  std::uint32_t read_register(unsigned id) override;
  void write_register(unsigned id, std::uint32_t value) override;

  // ---- device side
  // Puts bytes on the receive line back to back, the first one starting now; each is delivered
  // when its last stop bit has been sent.
  void send_to_rx(std::span<const std::uint8_t> bytes, const UartFormat &format);
  // Same, starting at an absolute virtual time (ns, not in the past).
  void send_to_rx_at(std::uint64_t start_ns, std::span<const std::uint8_t> bytes,
                     const UartFormat &format);
  // Bytes the USART sends, with the virtual time their frame ends.
  using TxSink = std::function<void(std::uint8_t byte, std::uint64_t end_ns)>;
  void on_transmit(TxSink sink) { tx_sink_ = std::move(sink); }

  // ---- view
  bool clock_on() const;
  UartFormat format() const;                          // what the registers configure
  std::uint32_t sr() const;                           // without side effects
  std::uint32_t peek_register(unsigned id) override;  // register value without side effects
  std::uint64_t bytes_lost() const { return lost_; }
  std::uint64_t bytes_received() const { return received_; }
  const SocWiring &wiring() const { return w_; }
  Drive tx_drive() const;

 private:
  void rx_byte(std::uint8_t byte, UartFormat sent, bool followed);
  bool rx_routed() const;
  void update_idle();
  void idle_look();
  void update_irq();
  void start_tx();
  void tx_done();
  void service_tx_dma();
  void rx_dma();
  bool transmitter_on() const;
  std::uint32_t pclk() const;

  Mcu &mcu_;
  const SocWiring &w_;
  std::uint32_t sr_ = 0xC0, dr_rx_ = 0, brr_ = 0, cr1_ = 0, cr2_ = 0, cr3_ = 0, gtpr_ = 0;
  std::uint32_t sr_seen_ = 0;  // flags visible at the last SR read, cleared by the next DR read
  bool idle_armed_ = false;
  Cycles idle_at_ = 0;
  Event idle_;  // the receiver's idle-line look, in core cycles
  bool tx_shifting_ = false, tdr_full_ = false;
  std::uint8_t tdr_ = 0, tsr_ = 0;
  std::uint64_t lost_ = 0, received_ = 0;
  TxSink tx_sink_;
  std::uint64_t line_busy_until_ns_ = 0;
  Event tx_done_;  // end of the frame in the shift register, in core cycles
  // Bytes on the receive line, one wire event each. A delivered byte's slot (its event idle) is
  // taken again by a later byte, so a byte on the line costs no allocation once the line has
  // held as many at a time before.
  struct RxByte {
    explicit RxByte(Usart &u);
    std::uint8_t byte = 0;
    UartFormat format;
    bool followed = false;
    Event due;
  };
  void deliver(const RxByte &r);
  std::list<RxByte> rx_line_;
  bool delivering_ = false;
};

}  // namespace sim
