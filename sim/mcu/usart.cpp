/*
 * Models a USART between firmware, which uses read_register and write_register, and a device side,
 * which uses send_to_rx and the transmit sink. A byte written to DR waits in tdr_, moves to tsr_
 * in start_tx, and reaches the sink from tx_done one frame time later. An incoming byte sits in
 * rx_line_ until its event fires; rx_byte then samples it with the receiver's own settings and
 * raises flags. Both directions share sr_, from which update_irq derives the interrupt, and both
 * offer their bytes to DMA before doing so.
 */
#include "sim/mcu/usart.h"

#include <algorithm>
#include <string>

#include "sim/mcu/mcu.h"

namespace sim {

namespace {
using namespace usart;

// Level of bit i of a frame as the sender puts it on the wire (LSB first), then the idle line or,
// when another byte follows at once, its start bit.
bool wire_bit(std::uint32_t i, std::uint8_t byte, const UartFormat &f, bool followed) {
  if (i == 0) return false;  // start bit
  // Only the first bit after the frame can be the next start bit. With 8N1 the frame has 10 bits,
  // so i = 10 reads low when another byte follows and everything later reads high.
  if (i >= f.frame_bits()) return !(followed && i == f.frame_bits());
  if (i <= f.data_bits) return ((byte >> (i - 1)) & 1u) != 0;
  // k is 0 at the parity position: with 8 data bits these are i = 1..8 and parity is i = 9.
  std::uint32_t k = i - f.data_bits - 1;
  if (f.parity != 'N' && k == 0) {
    int ones = __builtin_popcount(byte & ((1u << f.data_bits) - 1u));
    // 0x07 has three ones, so even parity sends a 1 and odd parity a 0.
    return f.parity == 'E' ? (ones & 1) != 0 : (ones & 1) == 0;
  }
  return true;  // stop bits, then the idle line
}
}  // namespace

// The wiring is kept by reference and must outlive this object.
Usart::Usart(Mcu &mcu, const SocWiring &wiring)
    : mcu_(mcu),
      w_(wiring),
      idle_(
          std::string(wiring.name) + " idle", [this] { idle_look(); }, Event::Clock::kCore),
      tx_done_(
          std::string(wiring.name) + " tx", [this] { tx_done(); }, Event::Clock::kCore) {}

// The transmit sink stays connected, since it belongs to the device side and not to the chip's
// state.
void Usart::reset() {
  sr_ = kUsartTable[kSr].reset;
  dr_rx_ = brr_ = cr1_ = cr2_ = cr3_ = gtpr_ = 0;
  sr_seen_ = 0;
  idle_armed_ = false;
  idle_at_ = 0;
  idle_.cancel();
  tx_shifting_ = tdr_full_ = false;
  tdr_ = tsr_ = 0;
  lost_ = received_ = 0;
  line_busy_until_ns_ = 0;
  tx_done_.cancel();
  rx_line_.clear();  // each byte's event cancels itself
}

bool Usart::clock_on() const {
  return mcu_.rcc().enabled(w_.gate);
}

std::uint32_t Usart::pclk() const {
  return w_.apb2() ? mcu_.rcc().clocks().pclk2 : mcu_.rcc().clocks().pclk1;
}

UartFormat Usart::format() const {
  UartFormat f;
  // BRR counts sixteenths of the divider, so the whole register divides the bus clock: 0x16D is
  // 365, and 42 MHz / 365 gives 115068 baud. With OVER8 the fraction has three bits and counts
  // eighths, so the same value gives 22 * 8 + 5 = 181.
  std::uint32_t div = cr1::kOver8.in(cr1_)
                          ? brr::kMantissa.of(brr_) * 8u + brr::kFraction8.of(brr_)
                          : (brr_ & (brr::kMantissa.mask() | brr::kFraction.mask()));
  // A zero divider yields baud 0. Callers must test for it before frame_ns(), which divides by the
  // baud rate.
  f.baud = div ? pclk() / div : 0;
  std::uint8_t word = cr1::kM.in(cr1_) ? 9 : 8;
  f.parity = cr1::kPce.in(cr1_) ? (cr1::kPs.in(cr1_) ? 'O' : 'E') : 'N';
  // Parity takes the top bit of the word, so M set with parity on still means 8 data bits, and M
  // clear leaves 7.
  f.data_bits = static_cast<std::uint8_t>(f.parity == 'N' ? word : word - 1);
  f.stop_bits = cr2::kStop.of(cr2_) == 2u ? 2 : 1;
  return f;
}

bool Usart::rx_routed() const {
  return af_routed(mcu_.gpio(), w_.id, AfSignal::kRx);
}

// The pin only shows the idle level of an enabled transmitter; the bits of a frame are not driven
// on it.
Drive Usart::tx_drive() const {
  return clock_on() && transmitter_on() ? Drive::kHigh : Drive::kNone;
}

// Adds an IDLE that is due but not yet latched, so a view sees it without disarming the detection.
std::uint32_t Usart::sr() const {
  std::uint32_t s = sr_;
  if (idle_armed_ && core().now() >= idle_at_) s |= sr::kIdle.mask();
  return s;
}

void Usart::update_idle() {
  if (idle_armed_ && core().now() >= idle_at_) {
    // Disarming makes IDLE come once per silence: after software clears it, only another received
    // byte can bring it back.
    idle_armed_ = false;
    sr_ |= sr::kIdle.mask();
  }
}

void Usart::update_irq() {
  std::uint32_t s = sr_;
  // Overrun shares the RXNE enable, while framing, noise and overrun errors raise the error
  // interrupt only when DMA reception is on too.
  bool pend = (cr1::kRxneie.in(cr1_) && (s & bits(sr::kRxne, sr::kOre))) ||
              (cr1::kTxeie.in(cr1_) && sr::kTxe.in(s)) || (cr1::kTcie.in(cr1_) && sr::kTc.in(s)) ||
              (cr1::kIdleie.in(cr1_) && sr::kIdle.in(s)) ||
              (cr1::kPeie.in(cr1_) && sr::kPe.in(s)) ||
              (cr3::kEie.in(cr3_) && cr3::kDmar.in(cr3_) && (s & bits(sr::kFe, sr::kNe, sr::kOre)));
  if (pend && clock_on() && cr1::kUe.in(cr1_)) core().set_pending(exc::kFirstIrq + w_.irqn);
}

std::uint32_t Usart::read_register(unsigned id) {
  if (!clock_on()) return 0;
  switch (id) {
    case kSr:
      update_idle();
      // Remembers just the flags this read showed, so an error that arrives between the SR read
      // and the DR read is not cleared unseen.
      sr_seen_ = sr_ & bits(sr::kIdle, sr::kOre, sr::kNe, sr::kFe, sr::kPe);
      return sr_;
    case kDr: {
      std::uint32_t v = dr_rx_;
      sr_ &= ~(sr::kRxne.mask() | sr_seen_);
      sr_seen_ = 0;
      return v;
    }
    default:
      return peek_register(id);  // reading the other registers changes nothing
  }
}

std::uint32_t Usart::peek_register(unsigned id) {
  if (!clock_on()) return 0;
  switch (id) {
    case kSr:
      return sr();
    case kDr:
      return dr_rx_;
    case kBrr:
      return brr_;
    case kCr1:
      return cr1_;
    case kCr2:
      return cr2_;
    case kCr3:
      return cr3_;
    case kGtpr:
      return gtpr_;
    default:
      return 0;
  }
}

void Usart::write_register(unsigned id, std::uint32_t v) {
  if (!clock_on()) {
    mcu_.misuse(std::string("write to ") + w_.name + " with its clock off (ignored)");
    return;
  }
  switch (id) {
    case kSr:
      // RXNE, TC, LBD and CTS clear by writing 0; the other flags ignore writes.
      sr_ &= (v | ~kUsartTable[kSr].writable);
      return;
    case kDr:
      tdr_ = static_cast<std::uint8_t>(v);
      if (tdr_full_) mcu_.misuse(std::string(w_.name) + " DR written while TXE was clear");
      tdr_full_ = true;
      sr_ &= ~sr::kTxe.mask();
      // With the transmitter off the byte stays in tdr_ until a CR1 write enables it.
      if (transmitter_on() && !tx_shifting_) start_tx();
      return;
    case kBrr:
      brr_ = v & kUsartTable[kBrr].writable;
      return;
    case kCr1: {
      std::uint32_t before = cr1_;
      cr1_ = v & kUsartTable[kCr1].writable;
      if (cr1_ & bits(cr1::kSbk, cr1::kRwu, cr1::kWake))
        mcu_.not_modelled("USART break, mute and wake-up");
      // tx_drive depends on UE and TE, so the pins are worked out again when either one flips.
      if ((before ^ cr1_) & bits(cr1::kUe, cr1::kTe)) mcu_.gpio().refresh_af();
      if (transmitter_on() && tdr_full_ && !tx_shifting_) start_tx();
      // An enable bit can be set while its flag is already up, such as TXEIE after reset, and must
      // then pend at once.
      update_irq();
      return;
    }
    case kCr2:
      cr2_ = v & kUsartTable[kCr2].writable;
      if (cr2_ & bits(cr2::kLinen, cr2::kClken))
        mcu_.not_modelled("USART LIN and synchronous modes");
      if (cr2::kStop.of(cr2_) == 1u || cr2::kStop.of(cr2_) == 3u)
        mcu_.not_modelled("USART 0.5 and 1.5 stop bits");
      return;
    case kCr3:
      cr3_ = v & kUsartTable[kCr3].writable;
      if (cr3_ & bits(cr3::kIren, cr3::kIrlp, cr3::kHdsel, cr3::kNack, cr3::kScen, cr3::kRtse,
                      cr3::kCtse, cr3::kCtsie, cr3::kOnebit))
        mcu_.not_modelled("USART half duplex, smartcard, IrDA and hardware flow control");
      // A byte may already be waiting, or DR already be empty, when DMA is enabled; no later flag
      // change would start the transfer.
      rx_dma();
      service_tx_dma();
      update_irq();
      return;
    case kGtpr:
      gtpr_ = v & kUsartTable[kGtpr].writable;
      return;
    default:
      return;
  }
}

void Usart::send_to_rx(std::span<const std::uint8_t> bytes, const UartFormat &format) {
  send_to_rx_at(std::max(core().now_ns(), line_busy_until_ns_), bytes, format);
}

void Usart::send_to_rx_at(std::uint64_t start_ns, std::span<const std::uint8_t> bytes,
                          const UartFormat &format) {
  std::uint64_t now = core().now_ns();
  // A start in the past is moved to now, so no delivery is scheduled before the current time.
  if (start_ns < now) start_ns = now;
  std::uint64_t frame = format.frame_ns();
  // Idle slots are reused, except while a byte is being delivered (its own slot is idle then).
  auto free_slot = rx_line_.begin();
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    RxByte *slot = nullptr;
    if (!delivering_)
      for (; free_slot != rx_line_.end() && slot == nullptr; ++free_slot)
        if (!free_slot->due.scheduled()) slot = &*free_slot;
    // A list keeps its elements in place, which the event needs because its callback holds the
    // slot's address.
    if (slot == nullptr) slot = &rx_line_.emplace_back(*this);
    slot->byte = bytes[i];
    slot->format = format;
    slot->followed = i + 1 < bytes.size();
    // Delivery falls at the end of each frame: at 115200 8N1 a frame is 86805 ns, so the bytes
    // land at 86805, 173610 and so on after the start.
    slot->due.at_ns(start_ns + (i + 1) * frame);
  }
  // An explicit start may lie before bytes already queued, so the busy time never moves back.
  line_busy_until_ns_ = std::max(line_busy_until_ns_, start_ns + bytes.size() * frame);
}

Usart::RxByte::RxByte(Usart &u)
    : due(std::string(u.w_.name) + " rx", [this, &u] { u.deliver(*this); }) {}

void Usart::deliver(const RxByte &r) {
  delivering_ = true;
  rx_byte(r.byte, r.format, r.followed);
  delivering_ = false;
}

void Usart::rx_byte(std::uint8_t byte, UartFormat sent, bool followed) {
  if (!clock_on() || !cr1::kUe.in(cr1_) || !cr1::kRe.in(cr1_) || !rx_routed()) {
    ++lost_;
    return;
  }
  UartFormat mine = format();
  if (mine.baud == 0) {
    ++lost_;
    return;
  }
  // Sample the sender's bits at the centres of the receiver's bit cells.
  auto sample = [&](std::uint32_t k) {
    // Maps the middle of receiver bit k to the sender's bit index. Equal rates give i = k; a
    // sender at 115200 and a receiver at 57600 give i = 3 for k = 1, so the wrong bits are read as
    // on a real line.
    std::uint64_t i = (2ull * k + 1ull) * sent.baud / (2ull * mine.baud);
    return wire_bit(static_cast<std::uint32_t>(i), byte, sent, followed);
  };
  std::uint32_t value = 0;
  for (std::uint32_t k = 1; k <= mine.data_bits; ++k)
    if (sample(k)) value |= 1u << (k - 1);
  std::uint32_t flags = 0;
  std::uint32_t next = mine.data_bits + 1u;
  if (mine.parity != 'N') {
    int ones = __builtin_popcount(value) + (sample(next) ? 1 : 0);
    // The count includes the parity bit, so it must come out even for 'E' and odd for 'O'.
    if ((mine.parity == 'E') != ((ones & 1) == 0)) flags |= sr::kPe.mask();
    ++next;
  }
  if (!sample(next)) flags |= sr::kFe.mask();
  // A byte that then overruns is counted both here and in lost_.
  ++received_;
  // The receiver needs one idle frame after the last byte to report the idle line.
  Cycles frame = core().cycles_for_ns(mine.frame_ns());
  idle_armed_ = true;
  idle_at_ = core().now() + frame;
  // Each byte moves the look to one idle frame after itself.
  if (cr1::kIdleie.in(cr1_)) idle_.at_cycle(idle_at_);
  if (sr::kRxne.in(sr_)) {
    sr_ |= sr::kOre.mask();  // DR still holds the previous byte: this one is lost
    ++lost_;
    update_irq();
    return;
  }
  dr_rx_ = value & kUsartTable[kDr].writable;
  sr_ |= flags | sr::kRxne.mask();  // error flags stay until software clears them
  // DMA goes first: if a stream takes the byte, RXNE is clear again and update_irq raises no
  // receive interrupt for it.
  rx_dma();
  update_irq();
}

void Usart::idle_look() {
  update_idle();
  update_irq();
}

void Usart::start_tx() {
  tsr_ = tdr_;
  tdr_full_ = false;
  tx_shifting_ = true;
  sr_ |= sr::kTxe.mask();
  sr_ &= ~sr::kTc.mask();
  UartFormat f = format();
  // Without a valid baud rate the frame lasts one cycle, which avoids the division and still lets
  // the flags advance.
  Cycles frame = f.baud ? core().cycles_for_ns(f.frame_ns()) : 1;
  tx_done_.in_cycles(frame);
  // tx_shifting_ is already set, so this can only refill tdr_ and does not call start_tx again.
  service_tx_dma();
  update_irq();
}

void Usart::tx_done() {
  tx_shifting_ = false;
  const bool routed = af_routed(mcu_.gpio(), w_.id, AfSignal::kTx);
  // A byte sent while the pin is not routed takes its full time and sets its flags, but reaches
  // nobody.
  if (routed && tx_sink_) tx_sink_(tsr_, core().now_ns());
  if (tdr_full_ && transmitter_on())
    start_tx();
  else
    sr_ |= sr::kTc.mask();
  // If the else branch set TC and DMA still has a byte, start_tx clears TC again before update_irq
  // looks at it.
  service_tx_dma();
  update_irq();
}

void Usart::service_tx_dma() {
  // Pulls only into an empty tdr_, so a byte already waiting is not overwritten.
  if (!cr3::kDmat.in(cr3_) || tdr_full_ || !transmitter_on()) return;
  std::uint8_t b;
  if (!mcu_.dma().pull(w_.tx_request, b)) return;
  tdr_ = b;
  tdr_full_ = true;
  sr_ &= ~sr::kTxe.mask();
  if (!tx_shifting_) start_tx();
}

}  // namespace sim

namespace sim {
void Usart::gate_changed(bool) {
  mcu_.gpio().refresh_af();  // the transmit pin follows the clock
}

Drive Usart::af_drive(AfSignal signal) {
  return signal == AfSignal::kTx ? tx_drive() : Drive::kNone;
}

void Usart::dma_ready(DmaRequest r) {
  // Both directions are tried for either request, as each checks its own conditions.
  if (r != w_.rx_request && r != w_.tx_request) return;
  rx_dma();
  service_tx_dma();
}

// The received byte to its DMA stream, when the receiver requests DMA and a stream takes it.
void Usart::rx_dma() {
  // The push comes last in the condition, so a byte is offered only while it is unread; if
  // refused, RXNE stays set for a later try.
  if (cr3::kDmar.in(cr3_) && sr::kRxne.in(sr_) &&
      mcu_.dma().push(w_.rx_request, static_cast<std::uint8_t>(dr_rx_)))
    sr_ &= ~sr::kRxne.mask();
}

bool Usart::transmitter_on() const {
  return cr1::kUe.in(cr1_) && cr1::kTe.in(cr1_);
}
}  // namespace sim
