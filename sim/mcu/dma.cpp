/*
 * Models the two DMA controllers as register state plus a byte mover that peripherals drive. A CR
 * write that sets EN runs the enable checks, which resolve the memory end to a host pointer and
 * enter the stream in a per-request set of serving streams. The peripheral is then told, and it
 * calls push() or pull() for single bytes; both find the stream through that set and count it
 * down. The item that brings the count to zero clears EN, takes the stream out of the set and
 * raises the completion flag. The set mirrors EN and the request, so code that changes either must
 * refresh it.
 */
#include "sim/mcu/dma.h"

#include <algorithm>
#include <string>

#include "sim/mcu/mcu.h"
#include "sim/mcu/soc.h"

namespace sim {

namespace {
using namespace dma;

// Stream s's copy of a flag in its controller's LISR or HISR (and their clear registers).
Field stream_flag(Field f, int s) {
  // Stream 6, for example, uses shift entry 2 (16), so its kTcif at bit 5 lands on bit 21 of HISR.
  return Field{static_cast<std::uint8_t>(f.shift + isr::kStreamFlagShift[s % 4]), f.width};
}
// The configuration bits that may change while a stream is enabled: the interrupt enables.
constexpr std::uint32_t kLiveBits = bits(cr::kDmeie, cr::kTeie, cr::kHtie, cr::kTcie);

// The data register a request's peripheral moves its bytes through: what PAR must name.
std::uint32_t data_register(DmaRequest r) {
  // Pairs a peripheral's wiring with the byte offset of its data register; word() gives a register
  // index, hence the factor of 4.
  struct Port {
    const SocWiring &w;
    std::uint32_t dr;
  };
  static constexpr Port kPorts[] = {
      {soc::kSpi1, kSpiTable.word("DR") * 4u},
      {soc::kI2c3, kI2cTable.word("DR") * 4u},
      {soc::kUsart3, kUsartTable.word("DR") * 4u},
      {soc::kUsart6, kUsartTable.word("DR") * 4u},
  };
  for (const Port &p : kPorts)
    if (p.w.rx_request == r || p.w.tx_request == r) return p.w.base + p.dr;
  // No listed peripheral raises this request; enable() tests for kNone before it compares PAR with
  // the result.
  return 0;
}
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

DmaRequest Dma::mapping(int ctrl, int stream, unsigned channel) {
  for (const auto &r : soc::kDmaRoutes)
    if (r.ctrl == ctrl && r.stream == stream && r.channel == channel) return r.request;
  return DmaRequest::kNone;
}

// Gives the interrupt number without the exception offset, so callers add exc::kFirstIrq before
// pending it.
int Dma::irq(int ctrl, int stream) {
  return soc::kDma[ctrl].stream_irqn[stream];
}

bool Dma::clock_on(int c) const {
  return mcu_.rcc().enabled(soc::kDma[c].gate);
}

Dma::Dma(Mcu &mcu) : mcu_(mcu) {
  reset();
}

void Dma::reset() {
  for (auto &c : s_)
    for (auto &s : c) {
      const bool stalled = s.stalled;
      s = Stream{};
      s.stalled = stalled;
    }
  for (auto &c : isr_)
    c[0] = c[1] = 0;
  for (auto &m : serving_)
    m = 0;  // every stream is disabled
}

void Dma::update_serving(int c, int s) {
  // One bit per stream across both controllers: controller 1, stream 3 is bit 11.
  const auto bit = static_cast<std::uint16_t>(1u << (c * 8 + s));
  Stream &st = s_[c][s];
  // The old entry is found through st.serving, not st.request, because the request may already
  // have changed by now. Clearing first also makes repeated calls harmless.
  std::uint16_t &was = serving_[static_cast<int>(st.serving)];
  was = static_cast<std::uint16_t>(was & ~bit);
  st.serving = cr::kEn.in(st.cr) ? st.request : DmaRequest::kNone;
  if (st.serving != DmaRequest::kNone) serving_[static_cast<int>(st.serving)] |= bit;
}

std::uint32_t Dma::read_register(unsigned id) {
  // Splits an id into controller, stream and register. With 6 registers a stream, id 85 is
  // controller 1 with r = 21; (21 - 8) / 6 gives stream 2 and the remainder 1 selects NDTR.
  int c = static_cast<int>(id / kControllerIds);
  unsigned r = id % kControllerIds;
  if (!clock_on(c)) return 0;
  if (r < kDmaTable.count) return r <= kHisr ? isr_[c][r] : 0;  // the clear registers read as zero
  if (r < kStreamBase) return 0;
  int s = static_cast<int>((r - kStreamBase) / kDmaStreamTable.count);
  const Stream &st = s_[c][s];
  switch ((r - kStreamBase) % kDmaStreamTable.count) {
    case kCr:
      return st.cr;
    case kNdtr:
      return st.ndtr;
    case kPar:
      return st.par;
    case kM0ar:
      return st.m0ar;
    case kM1ar:
      return st.m1ar;
    default:
      return st.fcr;
  }
}

void Dma::write_register(unsigned id, std::uint32_t v) {
  int c = static_cast<int>(id / kControllerIds);
  unsigned r = id % kControllerIds;
  if (!clock_on(c)) {
    mcu_.misuse(std::string("write to ") + soc::kDma[c].name + " with its clock off (ignored)");
    return;
  }
  if (r < kDmaTable.count) {
    // Writing a one clears the flag and a zero leaves it alone; LIFCR acts on LISR and HIFCR on
    // HISR.
    if (r >= kLifcr)
      isr_[c][r - kLifcr] &= ~(v & kDmaTable[r].writable);
    else
      mcu_.misuse(std::string("write to read-only ") + soc::kDma[c].name + "->" +
                  std::string(kDmaTable[r].name) + " (clear flags through LIFCR/HIFCR)");
    return;
  }
  if (r < kStreamBase) return;
  int s = static_cast<int>((r - kStreamBase) / kDmaStreamTable.count);
  Stream &st = s_[c][s];
  unsigned reg = (r - kStreamBase) % kDmaStreamTable.count;
  if (reg == kCr) {
    if (cr::kEn.in(st.cr)) {
      // While enabled only EN itself (and the interrupt enables) may change.
      if (!cr::kEn.in(v)) {
        // Only EN changes on a disabling write; the other bits of v are not taken over.
        st.cr &= ~cr::kEn.mask();
        st.request = DmaRequest::kNone;
        update_serving(c, s);
        set_flag(c, s, isr::kTcif);  // a disabled stream reports its end
        return;
      }
      if ((v ^ st.cr) & ~kLiveBits) mcu_.misuse("DMA stream configuration written while enabled");
      st.cr = (st.cr & ~kLiveBits) | (v & kLiveBits);
      return;
    }
    st.cr = v & kDmaStreamTable[kCr].writable;
    // The new CR must be stored first, since enable() reads its settings from there and clears EN
    // when it turns the stream down. The refresh afterwards therefore works from the final state,
    // even if the transfer has already run to its end inside enable().
    if (cr::kEn.in(v)) enable(c, s);
    update_serving(c, s);
    return;
  }
  if (cr::kEn.in(st.cr)) {
    mcu_.misuse("DMA stream address or count written while enabled (ignored)");
    return;
  }
  switch (reg) {
    case kNdtr:
      st.ndtr = v & kDmaStreamTable[kNdtr].writable;
      break;
    case kPar:
      st.par = v;
      break;
    case kM0ar:
      st.m0ar = v;
      break;
    case kM1ar:
      st.m1ar = v;
      break;
    default:
      // The FS bits are kept from the old value because a write does not reach them: from the
      // reset value 0x21, writing 0x07 leaves 0x27.
      st.fcr = (st.fcr & fcr::kFs.mask()) | (v & kDmaStreamTable[kFcr].writable);
      if (fcr::kDmdis.in(v)) mcu_.not_modelled("DMA FIFO mode (transfers go direct)");
      break;
  }
}

// Expects CR to hold the new configuration with EN set. A refused stream loses EN and gets its
// transfer-error flag, while a setup the model cannot run loses EN without a flag. Only a stream
// that passes gets its count recorded and is announced to the peripheral.
void Dma::enable(int c, int s) {
  Stream &st = s_[c][s];
  // Built only for a message: enabling a stream is a per-transfer path.
  auto name = [&] {
    return std::string("DMA") + (c == 0 ? "1" : "2") + " stream " + std::to_string(s);
  };
  auto refuse = [&](const std::string &why) {
    mcu_.misuse(name() + " enabled " + why);
    st.cr &= ~cr::kEn.mask();
    set_flag(c, s, isr::kTeif);
  };
  unsigned channel = cr::kChsel.of(st.cr);
  st.request = mapping(c, s, channel);
  st.mem = nullptr;
  if (st.ndtr == 0) return refuse("with a zero count");
  const std::uint32_t dir = cr::kDir.of(st.cr);
  if (dir == cr::kMemToMem) {
    mcu_.not_modelled("memory-to-memory DMA");
    st.cr &= ~cr::kEn.mask();
    return;
  }
  if (st.cr & bits(cr::kCirc, cr::kDbm, cr::kPfctrl))
    mcu_.not_modelled("circular, double-buffer or peripheral-flow DMA");
  if (st.cr & bits(cr::kPsize, cr::kMsize)) mcu_.not_modelled("DMA transfers wider than a byte");
  if (st.request == DmaRequest::kNone) {
    // The stream stays enabled here, but with no request it joins no serving set and so moves
    // nothing.
    mcu_.misuse(name() + " channel " + std::to_string(channel) + " serves no modelled peripheral");
  } else if (st.par != data_register(st.request)) {
    return refuse("with PAR " + hex(st.par, 8) + ", not the data register of " +
                  dma_request_name(st.request) + " (" + hex(data_register(st.request), 8) + ")");
  }
  // The memory end: the items the transfer will touch, from M0AR on.
  const std::uint32_t item = 1u << std::min(cr::kMsize.of(st.cr), 2u);
  // Without MINC the same item is reused, so only one must be reachable. A count of 16 with MSIZE
  // 1 needs 32 bytes with MINC and 2 without.
  const std::uint32_t bytes = (cr::kMinc.in(st.cr) ? st.ndtr : 1u) * item;
  // The last argument is true when the transfer writes memory, so flash can still be the source of
  // a memory-to-peripheral transfer.
  const MemoryMap::Resolved mem = mcu_.memory().resolve(st.m0ar, bytes, dir == cr::kPeriphToMem);
  switch (mem.reach) {
    case MemoryMap::Reach::kMemory:
      st.mem = mem.host;
      break;
    case MemoryMap::Reach::kBusError:
      return refuse("with M0AR " + hex(st.m0ar, 8) + ": " + std::to_string(bytes) +
                    " bytes there are not in memory the DMA reaches (bus error)");
    case MemoryMap::Reach::kReadOnly:
      return refuse("to write flash at M0AR " + hex(st.m0ar, 8));
    case MemoryMap::Reach::kUnbacked:
      mcu_.not_modelled("DMA at " + hex(st.m0ar, 8) + " (" + std::to_string(bytes) +
                        " bytes), memory that holds no buffer of the host");
      st.cr &= ~cr::kEn.mask();
      return;
  }
  // The other enabled streams on the same request, one report each (this one is not in the set
  // yet: a stream is there only while enabled).
  if (st.request != DmaRequest::kNone)
    for (unsigned others = serving_[static_cast<int>(st.request)]; others != 0;
         others &= others - 1)
      mcu_.misuse(name() + " and another stream serve the same request");
  // total - ndtr is from here on the index of the next byte, which push() and pull() rely on.
  st.total = st.ndtr;
  update_serving(c, s);  // before the peripheral hears of it: it may move its first byte at once
  mcu_.dma_enabled(st.request);
}

// A stopped clock only hides a controller's streams from the lookup; their bits stay in the set
// and count again once the clock is back.
int Dma::find(DmaRequest r) const {
  unsigned m = serving_[static_cast<int>(r)];
  if (m == 0) return -1;
  // The first serving stream, in stream order, of a controller whose clock runs.
  if (!clock_on(0)) m &= 0xFF00u;
  if (!clock_on(1)) m &= 0x00FFu;
  // The zero test is needed because __builtin_ctz is undefined for 0. A mask of 0x0A00 gives 9,
  // which is controller 1, stream 1.
  return m != 0 ? __builtin_ctz(m) : -1;
}

bool Dma::active(DmaRequest r) const {
  return find(r) >= 0;
}

std::uint32_t Dma::remaining(DmaRequest r) const {
  int f = find(r);
  return f < 0 ? 0 : s_[f / 8][f % 8].ndtr;
}

bool Dma::push(DmaRequest r, std::uint8_t byte) {
  int f = find(r);
  if (f < 0) return false;
  Stream &st = s_[f / 8][f % 8];
  if (st.stalled) return false;
  if (cr::kDir.of(st.cr) != cr::kPeriphToMem) return false;
  std::uint32_t done = st.total - st.ndtr;
  // mem is set for a stream that find() returns, as enable() leaves EN on only after resolving it.
  // With a total of 8 and 5 left, the byte goes to index 3.
  st.mem[cr::kMinc.in(st.cr) ? done : 0] = byte;
  advance(f / 8, f % 8);
  return true;
}

// On false, byte is left untouched and the count does not move.
bool Dma::pull(DmaRequest r, std::uint8_t &byte) {
  int f = find(r);
  if (f < 0) return false;
  Stream &st = s_[f / 8][f % 8];
  if (st.stalled) return false;
  if (cr::kDir.of(st.cr) != cr::kMemToPeriph) return false;
  std::uint32_t done = st.total - st.ndtr;
  byte = st.mem[cr::kMinc.in(st.cr) ? done : 0];
  advance(f / 8, f % 8);
  return true;
}

void Dma::advance(int c, int s) {
  Stream &st = s_[c][s];
  --st.ndtr;
  // Integer division puts the half mark of a 5-item transfer at 2 left, after the third item. The
  // size test keeps a single-item transfer, whose half is 0, from reporting half-transfer at its
  // end.
  if (st.ndtr == st.total / 2 && st.total >= 2) {
    set_flag(c, s, isr::kHtif);
    if (cr::kHtie.in(st.cr)) core().set_pending(exc::kFirstIrq + irq(c, s));
  }
  if (st.ndtr == 0) {
    // EN is cleared and the set refreshed before the interrupt is pended, so its handler finds the
    // stream disabled and can set it up again.
    st.cr &= ~cr::kEn.mask();
    update_serving(c, s);
    set_flag(c, s, isr::kTcif);
    if (cr::kTcie.in(st.cr)) core().set_pending(exc::kFirstIrq + irq(c, s));
  }
}

// Pends an interrupt for the transfer-error flag alone; advance() does so for half and complete.
// Software clearing EN thus sets kTcif without an interrupt.
void Dma::set_flag(int c, int s, Field flag) {
  isr_[c][s / 4] |= stream_flag(flag, s).mask();
  if (flag.shift == isr::kTeif.shift && cr::kTeie.in(s_[c][s].cr))
    core().set_pending(exc::kFirstIrq + irq(c, s));
}

}  // namespace sim
