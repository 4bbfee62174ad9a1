/*
 * Models two DMA controllers as register state plus byte-by-byte transfers driven by the
 * peripherals. A register write that sets EN goes through enable(), which resolves the request
 * from the channel, latches the count and notifies the MCU model. Peripherals then call push() or
 * pull(), which look the stream up through find() and the serving_ bitmaps and leave counting,
 * flags and interrupts to advance(). The memory pointer has to be set before EN, and serving_ has
 * to be brought up to date whenever EN or the request changes.
 */
#include "sim/mcu/dma.h"

#include <string>

#include "sim/mcu/mcu.h"

namespace sim {

namespace {
// Flag positions of stream s within LISR/HISR: FEIF +0, DMEIF +2, TEIF +3, HTIF +4, TCIF +5.
constexpr unsigned kOffset[4] = {0, 6, 16, 22};
// Added to kOffset: stream 5's transfer-complete flag is bit 6 + 5 = 11 of HISR.
constexpr unsigned kFe = 0, kTe = 3, kHt = 4, kTc = 5;
constexpr std::uint32_t kEn = 1u << 0, kTeie = 1u << 2, kHtie = 1u << 3, kTcie = 1u << 4;
}  // namespace

const char *dma_request_name(DmaRequest r) {
  switch (r) {
    case DmaRequest::kSpi1Rx:
      return "SPI1_RX";
    case DmaRequest::kSpi1Tx:
      return "SPI1_TX";
    case DmaRequest::kUsart3Rx:
      return "USART3_RX";
    case DmaRequest::kUsart3Tx:
      return "USART3_TX";
    case DmaRequest::kUsart6Rx:
      return "USART6_RX";
    case DmaRequest::kUsart6Tx:
      return "USART6_TX";
    case DmaRequest::kI2c3Rx:
      return "I2C3_RX";
    case DmaRequest::kI2c3Tx:
      return "I2C3_TX";
    default:
      return "none";
  }
}

// The request table of the STM32F407 for the peripherals modelled here.
DmaRequest Dma::mapping(int ctrl, int stream, unsigned channel) {
  struct Row {
    int c, s;
    unsigned ch;
    DmaRequest r;
  };
  // A request may appear on several streams, but each controller, stream and channel triple occurs
  // once, so the first match is the only one.
  static const Row rows[] = {
      {1, 0, 3, DmaRequest::kSpi1Rx},   {1, 2, 3, DmaRequest::kSpi1Rx},
      {1, 3, 3, DmaRequest::kSpi1Tx},   {1, 5, 3, DmaRequest::kSpi1Tx},
      {0, 1, 4, DmaRequest::kUsart3Rx}, {0, 3, 4, DmaRequest::kUsart3Tx},
      {0, 4, 7, DmaRequest::kUsart3Tx}, {1, 1, 5, DmaRequest::kUsart6Rx},
      {1, 2, 5, DmaRequest::kUsart6Rx}, {1, 6, 5, DmaRequest::kUsart6Tx},
      {1, 7, 5, DmaRequest::kUsart6Tx}, {0, 2, 3, DmaRequest::kI2c3Rx},
      {0, 4, 3, DmaRequest::kI2c3Tx},
  };
  for (const auto &r : rows)
    if (r.c == ctrl && r.s == stream && r.ch == channel) return r.r;
  return DmaRequest::kNone;
}

// The numbers are not contiguous: controller 0 jumps from 17 (stream 6) to 47, controller 1 from
// 60 (stream 4) to 68. Callers add exc::kFirstIrq.
int Dma::irq(int ctrl, int stream) {
  if (ctrl == 0) return stream < 7 ? 11 + stream : 47;
  return stream < 5 ? 56 + stream : 68 + (stream - 5);
}

Dma::Dma(Mcu &mcu) : mcu_(mcu) {
  reset();
}

void Dma::reset() {
  for (auto &c : s_)
    for (auto &s : c) {
      const bool stalled = s.stalled;
      // This also drops the memory pointer, so set_memory() is needed again before the next
      // enable.
      s = Stream{};
      s.stalled = stalled;
    }
  for (auto &c : isr_)
    c[0] = c[1] = 0;
  for (int c = 0; c < 2; ++c)
    for (int s = 0; s < 8; ++s)
      update_serving(c, s);
}

void Dma::update_serving(int c, int s) {
  const auto bit = static_cast<std::uint16_t>(1u << (c * 8 + s));
  // The bit is cleared under every request because the stream's request may already have changed,
  // and the old one is not kept.
  for (auto &m : serving_)
    m = static_cast<std::uint16_t>(m & ~bit);
  if (s_[c][s].cr & kEn) serving_[static_cast<int>(s_[c][s].request)] |= bit;
}

void Dma::set_memory(int ctrl, int stream, void *memory) {
  s_[ctrl][stream].mem = static_cast<std::uint8_t *>(memory);
}

std::uint32_t Dma::read_register(unsigned id) {
  // Id 85 gives controller 1 and r = 21; then 13 / 6 = 2 and 13 % 6 = 1 select stream 2's count.
  int c = static_cast<int>(id / 64);
  unsigned r = id % 64;
  if (!mcu_.rcc().enabled(c == 0 ? gate::kDma1 : gate::kDma2)) return 0;
  if (r < 4) return r < 2 ? isr_[c][r] : 0;  // the clear registers read as zero
  if (r < 8) return 0;
  int s = static_cast<int>((r - 8) / 6);
  const Stream &st = s_[c][s];
  switch ((r - 8) % 6) {
    case 0:
      return st.cr;
    case 1:
      return st.ndtr;
    case 2:
      return st.par;
    case 3:
      return st.m0ar;
    case 4:
      return st.m1ar;
    default:
      return st.fcr;
  }
}

void Dma::write_register(unsigned id, std::uint32_t v) {
  int c = static_cast<int>(id / 64);
  unsigned r = id % 64;
  if (!mcu_.rcc().enabled(c == 0 ? gate::kDma1 : gate::kDma2)) {
    mcu_.misuse(std::string("write to DMA") + (c == 0 ? "1" : "2") +
                " with its clock off (ignored)");
    return;
  }
  if (r < 4) {
    // Ids 2 and 3 clear flags in isr_ words 0 and 1; the mask covers just the flag positions of
    // the four streams.
    if (r >= 2)
      isr_[c][r - 2] &= ~(v & 0x0F7D0F7Du);
    else
      mcu_.misuse(std::string("write to read-only DMA") + (c == 0 ? "1" : "2") +
                  (r == 0 ? "->LISR" : "->HISR") + " (clear flags through LIFCR/HIFCR)");
    return;
  }
  if (r < 8) return;
  int s = static_cast<int>((r - 8) / 6);
  Stream &st = s_[c][s];
  unsigned reg = (r - 8) % 6;
  if (reg == 0) {
    if (st.cr & kEn) {
      // While enabled only EN itself (and the interrupt enables) may change.
      if (!(v & kEn)) {
        // The other bits of this write are dropped, and ndtr keeps the number of bytes not moved.
        st.cr &= ~kEn;
        st.request = DmaRequest::kNone;
        update_serving(c, s);
        // set_flag() pends an interrupt just for kTe, so stopping a stream this way sets the flag
        // without one.
        set_flag(c, s, kTc);  // a disabled stream reports its end
        return;
      }
      if ((v ^ st.cr) & ~0x1Eu) mcu_.misuse("DMA stream configuration written while enabled");
      st.cr = (st.cr & ~0x1Eu) | (v & 0x1Eu);
      return;
    }
    // Stored before enable(), which reads channel, direction and modes from cr and may clear EN
    // again.
    st.cr = v & 0x0FEFFFFFu;
    if (v & kEn) enable(c, s);
    update_serving(c, s);
    return;
  }
  if (st.cr & kEn) {
    mcu_.misuse("DMA stream address or count written while enabled (ignored)");
    return;
  }
  switch (reg) {
    case 1:
      // Sixteen bits are kept, so writing 0x10000 stores 0 and a later enable is refused.
      st.ndtr = v & 0xFFFFu;
      break;
    case 2:
      st.par = v;
      break;
    case 3:
      st.m0ar = v;
      break;
    case 4:
      st.m1ar = v;
      break;
    default:
      // Bits 3 to 5 keep their value whatever is written: 0 written over the reset value 0x21
      // leaves 0x20.
      st.fcr = (st.fcr & 0x38u) | (v & 0x87u);
      if (v & 0x4u) mcu_.not_modelled("DMA FIFO mode (transfers go direct)");
      break;
  }
}

void Dma::enable(int c, int s) {
  Stream &st = s_[c][s];
  // Built only for a message: enabling a stream is a per-transfer path.
  auto name = [&] {
    return std::string("DMA") + (c == 0 ? "1" : "2") + " stream " + std::to_string(s);
  };
  // The refusal leaves the error interrupt enable in cr, so set_flag() can still pend the
  // interrupt after EN is cleared.
  auto refuse = [&](const std::string &why) {
    mcu_.misuse(name() + " enabled " + why);
    st.cr &= ~kEn;
    set_flag(c, s, kTe);
  };
  unsigned channel = (st.cr >> 25) & 7u;
  st.request = mapping(c, s, channel);
  if (st.ndtr == 0) return refuse("with a zero count");
  if (st.mem == nullptr) return refuse("without a memory buffer");
  if ((st.cr >> 6 & 3u) == 2u) {
    mcu_.not_modelled("memory-to-memory DMA");
    st.cr &= ~kEn;
    return;
  }
  if (st.cr & ((1u << 8) | (1u << 18) | (1u << 5)))
    mcu_.not_modelled("circular, double-buffer or peripheral-flow DMA");
  if (st.cr & (3u << 11 | 3u << 13)) mcu_.not_modelled("DMA transfers wider than a byte");
  if (st.request == DmaRequest::kNone)
    mcu_.misuse(name() + " channel " + std::to_string(channel) + " serves no modelled peripheral");
  // A clash is reported but both streams stay enabled; find() then picks the lowest-numbered one
  // whose clock runs.
  for (int oc = 0; oc < 2; ++oc)
    for (int os = 0; os < 8; ++os)
      if ((oc != c || os != s) && (s_[oc][os].cr & kEn) && s_[oc][os].request == st.request &&
          st.request != DmaRequest::kNone)
        mcu_.misuse(name() + " and another stream serve the same request");
  // Latched because push() and pull() derive the buffer index from total - ndtr, and advance() the
  // halfway point.
  st.total = st.ndtr;
  update_serving(c, s);  // before the peripheral hears of it: it may move its first byte at once
  mcu_.dma_enabled(st.request);
}

int Dma::find(DmaRequest r) const {
  unsigned m = serving_[static_cast<int>(r)];
  if (m == 0) return -1;
  // The first serving stream, in stream order, of a controller whose clock runs.
  if (!mcu_.rcc().enabled(gate::kDma1)) m &= 0xFF00u;
  if (!mcu_.rcc().enabled(gate::kDma2)) m &= 0x00FFu;
  // The zero test is required, as __builtin_ctz is undefined for 0.
  return m != 0 ? __builtin_ctz(m) : -1;
}

bool Dma::active(DmaRequest r) const {
  return find(r) >= 0;
}

bool Dma::push(DmaRequest r, std::uint8_t byte) {
  int f = find(r);
  if (f < 0) return false;
  Stream &st = s_[f / 8][f % 8];
  if (st.stalled) return false;
  if (((st.cr >> 6) & 3u) != 0) return false;  // not a peripheral-to-memory stream
  std::uint32_t done = st.total - st.ndtr;
  // With bit 10 set the index follows the count (total 4, ndtr 3 writes mem[1]); otherwise each
  // byte lands in mem[0]. The store precedes advance(), so completion is signalled after the last
  // byte is in memory.
  st.mem[(st.cr & (1u << 10)) ? done : 0] = byte;
  advance(f / 8, f % 8);
  return true;
}

bool Dma::pull(DmaRequest r, std::uint8_t &byte) {
  int f = find(r);
  if (f < 0) return false;
  Stream &st = s_[f / 8][f % 8];
  if (st.stalled) return false;
  // On each false return the caller's byte is left untouched and the count does not move.
  if (((st.cr >> 6) & 3u) != 1) return false;  // not a memory-to-peripheral stream
  std::uint32_t done = st.total - st.ndtr;
  byte = st.mem[(st.cr & (1u << 10)) ? done : 0];
  advance(f / 8, f % 8);
  return true;
}

void Dma::advance(int c, int s) {
  Stream &st = s_[c][s];
  // Cannot wrap: enable() refuses a zero count, count writes are ignored while enabled, and EN is
  // cleared on reaching zero.
  --st.ndtr;
  // Rounds down: a total of 5 signals half at ndtr 2, after three bytes. A total of 1 is excluded,
  // since its half is 0 and would coincide with completion.
  if (st.ndtr == st.total / 2 && st.total >= 2) {
    set_flag(c, s, kHt);
    if (st.cr & kHtie) core().set_pending(exc::kFirstIrq + irq(c, s));
  }
  if (st.ndtr == 0) {
    st.cr &= ~kEn;
    update_serving(c, s);
    set_flag(c, s, kTc);
    if (st.cr & kTcie) core().set_pending(exc::kFirstIrq + irq(c, s));
  }
}

void Dma::set_flag(int c, int s, unsigned bit) {
  // Streams 0 to 3 use the first word, 4 to 7 the second, with the same four offsets in each.
  isr_[c][s / 4] |= 1u << (kOffset[s % 4] + bit);
  if (bit == kTe && (s_[c][s].cr & kTeie)) core().set_pending(exc::kFirstIrq + irq(c, s));
  (void)kFe;
}

}  // namespace sim
