#include "sim/mcu/spi.h"

#include <algorithm>

#include "sim/mcu/mcu.h"

namespace sim {

namespace {
enum : unsigned { kCr1, kCr2, kSr, kDr, kCrcpr, kRxcrcr, kTxcrcr, kI2scfgr, kI2spr };
constexpr std::uint32_t kCpha = 1u << 0, kCpol = 1u << 1, kMstr = 1u << 2, kSpe = 1u << 6,
                        kLsbFirst = 1u << 7, kSsi = 1u << 8, kSsm = 1u << 9, kRxOnly = 1u << 10,
                        kDff = 1u << 11, kCrcEn = 1u << 13, kBidiMode = 1u << 15;
constexpr std::uint32_t kRxDmaEn = 1u << 0, kTxDmaEn = 1u << 1;

std::uint8_t reverse(std::uint8_t b) {
  b = static_cast<std::uint8_t>((b & 0xF0u) >> 4 | (b & 0x0Fu) << 4);
  b = static_cast<std::uint8_t>((b & 0xCCu) >> 2 | (b & 0x33u) << 2);
  b = static_cast<std::uint8_t>((b & 0xAAu) >> 1 | (b & 0x55u) << 1);
  return b;
}
// A slave sampling on the other clock edge catches each bit one edge early: the byte arrives
// shifted by one bit, the line's idle-high level filling in.
std::uint8_t off_by_one_edge(std::uint8_t b) {
  return static_cast<std::uint8_t>(0x80u | (b >> 1));
}
// The first of `routes` whose pin is set to the alternate function that carries it, or null.
const AfRoute *first_in_af(const Gpio &g, const std::vector<AfRoute> &routes) {
  for (const AfRoute &r : routes)
    if (g.in_af(r.pin, r.af)) return &r;
  return nullptr;
}
}  // namespace

Spi::Spi(Mcu &mcu, const SocWiring &wiring)
    : mcu_(mcu),
      w_(wiring),
      shift_done_(
          std::string(wiring.name) + " shift", [this] { finish_shift(); }, Event::Clock::kCore) {
  for (const AfRoute &r : af_routes()) {
    if (r.peripheral != w_.id) continue;
    if (r.signal == AfSignal::kSck) sck_routes_.push_back(r);
    if (r.signal == AfSignal::kMosi) mosi_routes_.push_back(r);
    if (r.signal == AfSignal::kMiso) miso_routes_.push_back(r);
  }
}

Spi::~Spi() {
  for (auto &a : slaves_)
    mcu_.gpio().unwatch(a.watch);
}

void Spi::reset() {
  cr1_ = cr2_ = 0;
  crcpr_ = 7;
  i2scfgr_ = 0;
  i2spr_ = 2;
  tx_full_ = shifting_ = rxne_ = ovr_ = modf_ = ovr_seen_ = false;
  tx_ = shift_ = rx_ = 0;
  shift_done_.cancel();  // the byte on the wire goes with the reset
  exchanged_ = 0;
}

bool Spi::clock_on() const {
  return mcu_.rcc().enabled(w_.gate);
}

std::uint32_t Spi::bit_rate() const {
  return mcu_.rcc().clocks().pclk2 >> (((cr1_ >> 3) & 7u) + 1u);  // PCLK2 / 2^(BR+1)
}

Drive Spi::sck_drive() const {
  if (!clock_on() || !(cr1_ & kSpe) || !(cr1_ & kMstr)) return Drive::kNone;
  return (cr1_ & kCpol) ? Drive::kHigh : Drive::kLow;
}

void Spi::attach(SpiSlave &slave, Pin cs) {
  SpiSlave *s = &slave;
  int h = mcu_.gpio().watch(cs, [s](Pin, bool level) {
    if (level)
      s->spi_deselect();
    else
      s->spi_select();
  });
  slaves_.push_back({s, cs, h});
}

void Spi::detach(SpiSlave &slave) {
  for (auto it = slaves_.begin(); it != slaves_.end();) {
    if (it->slave == &slave) {
      mcu_.gpio().unwatch(it->watch);
      it = slaves_.erase(it);
    } else {
      ++it;
    }
  }
}

std::uint32_t Spi::sr() const {
  return (rxne_ ? 1u : 0u) | (tx_full_ ? 0u : 2u) | (modf_ ? 0x20u : 0u) | (ovr_ ? 0x40u : 0u) |
         (busy() ? 0x80u : 0u);
}

std::uint32_t Spi::read_register(unsigned id) {
  if (!clock_on()) return 0;
  switch (id) {
    case kCr1:
      return cr1_;
    case kCr2:
      return cr2_;
    case kSr: {
      const std::uint32_t s = sr();
      if (ovr_ && ovr_seen_) ovr_ = false;  // DR read then SR read clears the overrun
      return s;
    }
    case kDr: {
      std::uint8_t v = rx_;
      rxne_ = false;
      ovr_seen_ = ovr_;
      if (cr2_ & kRxDmaEn) service_dma();
      return v;
    }
    case kCrcpr:
      return crcpr_;
    case kI2scfgr:
      return i2scfgr_;
    case kI2spr:
      return i2spr_;
    default:
      return 0;
  }
}

void Spi::write_register(unsigned id, std::uint32_t v) {
  if (!clock_on()) {
    mcu_.misuse(std::string("write to ") + w_.name + " with its clock off (ignored)");
    return;
  }
  switch (id) {
    case kCr1: {
      std::uint32_t before = cr1_;
      cr1_ = v & 0xFFFFu;
      if (cr1_ & (kDff | kBidiMode | kRxOnly | kCrcEn))
        mcu_.not_modelled("SPI 16-bit frames, bidirectional, receive-only or CRC modes");
      if (!(cr1_ & kMstr) && (cr1_ & kSpe)) mcu_.not_modelled("SPI slave mode");
      if ((cr1_ & kMstr) && (cr1_ & kSsm) && !(cr1_ & kSsi)) {
        // Software slave select held low on a master: mode fault, the master drops out.
        modf_ = true;
        cr1_ &= ~(kMstr | kSpe);
        mcu_.misuse(std::string(w_.name) + " master with SSM set and SSI clear: mode fault");
      } else if ((cr1_ & kMstr) && !(cr1_ & kSsm)) {
        mcu_.not_modelled("SPI hardware slave-select input on a master");
      }
      if ((before & kSpe) && !(cr1_ & kSpe) && (shifting_ || tx_full_))
        mcu_.misuse(std::string(w_.name) + " disabled while a byte is still being sent");
      if ((before ^ cr1_) & (kCpol | kSpe | kMstr)) mcu_.gpio().refresh_af();
      if ((cr1_ & kSpe) && (cr1_ & kMstr)) {
        if (tx_full_ && !shifting_) start_shift();
        service_dma();
      }
      return;
    }
    case kCr2:
      cr2_ = v & 0xF7u;
      if (cr2_ & 0xE0u) mcu_.not_modelled(std::string(w_.name) + " interrupts");
      if (cr2_ & 0x10u) mcu_.not_modelled("SPI TI frame format");
      service_dma();
      return;
    case kSr:
      return;  // flags are cleared by the register sequences only
    case kDr:
      if (tx_full_)
        mcu_.misuse(std::string(w_.name) + " DR written while the transmit buffer is full");
      tx_ = static_cast<std::uint8_t>(v);
      tx_full_ = true;
      if ((cr1_ & kSpe) && (cr1_ & kMstr) && !shifting_) start_shift();
      return;
    case kCrcpr:
      crcpr_ = v & 0xFFFFu;
      return;
    case kI2scfgr:
      i2scfgr_ = v & 0xFBFu;
      if (i2scfgr_ & (1u << 11)) mcu_.not_modelled("I2S mode");
      return;
    case kI2spr:
      i2spr_ = v & 0x3FFu;
      return;
    default:
      return;
  }
}

void Spi::start_shift() {
  shift_ = tx_;
  tx_full_ = false;
  shifting_ = true;
  const ClockTree &c = mcu_.rcc().clocks();
  // Eight SCK periods of 2^(BR+1) APB2 clocks, each APB2 clock apb2_div core cycles.
  Cycles byte = Cycles{8} * c.apb2_div * (2u << ((cr1_ >> 3) & 7u));
  shift_done_.in_cycles(byte);
  service_dma();
}

void Spi::finish_shift() {
  shifting_ = false;
  const Gpio &g = mcu_.gpio();
  const bool routed =
      first_in_af(g, sck_routes_) != nullptr && first_in_af(g, mosi_routes_) != nullptr;
  const AfRoute *miso_route = first_in_af(g, miso_routes_);
  const bool miso_ok = miso_route != nullptr;
  const Pin miso_pin = miso_ok ? miso_route->pin : Pin{};
  bool lsb = (cr1_ & kLsbFirst) != 0;
  std::uint8_t out = lsb ? reverse(shift_) : shift_;  // bit order on the wire, first bit at bit 7
  unsigned m = mode();
  std::uint8_t miso = 0xFF;
  int selected = 0;
  bool deselected = false;
  if (routed) {
    for (auto &a : slaves_) {
      if (mcu_.gpio().level(a.cs)) {
        deselected = true;
        continue;
      }
      std::uint32_t max_hz = a.slave->spi_max_hz();
      bool follows = ((a.slave->spi_modes() >> m) & 1u) && (max_hz == 0 || bit_rate() <= max_hz);
      std::uint8_t in = follows ? out : off_by_one_edge(out);
      std::uint8_t r = a.slave->spi_exchange(in);
      miso &= follows ? r : off_by_one_edge(r);
      ++selected;
    }
  }
  if (selected > 1)
    mcu_.misuse(std::string("more than one ") + w_.name + " slave selected during a transfer");
  if (deselected)
    for (auto &a : slaves_)
      if (mcu_.gpio().level(a.cs)) a.slave->spi_byte_while_deselected(selected > 0);
  std::uint8_t rx;
  if (!miso_ok)
    rx = 0x00;  // the receive pin is not connected to the peripheral
  else if (selected == 0)
    rx = mcu_.gpio().level(miso_pin) ? 0xFF : 0x00;
  else
    rx = miso;
  if (lsb) rx = reverse(rx);
  ++exchanged_;
  if (rxne_) {
    ovr_ = true;  // the previous byte was not read: the new one is lost
  } else {
    rx_ = rx;
    rxne_ = true;
  }
  service_dma();
  if (tx_full_ && (cr1_ & kSpe) && (cr1_ & kMstr)) start_shift();
}

void Spi::service_dma() {
  if (!clock_on()) return;
  if ((cr2_ & kRxDmaEn) && rxne_ && mcu_.dma().push(w_.rx_request, rx_)) rxne_ = false;
  if ((cr2_ & kTxDmaEn) && !tx_full_ && (cr1_ & kSpe) && (cr1_ & kMstr)) {
    std::uint8_t b;
    if (mcu_.dma().pull(w_.tx_request, b)) {
      tx_ = b;
      tx_full_ = true;
      if (!shifting_) start_shift();
    }
  }
}

}  // namespace sim

namespace sim {
void Spi::gate_changed(bool) {
  mcu_.gpio().refresh_af();  // the clock line follows the clock
}

void Spi::dma_ready(DmaRequest r) {
  if (r == w_.rx_request || r == w_.tx_request) service_dma();
}

Drive Spi::af_drive(AfSignal signal) {
  switch (signal) {
    case AfSignal::kSck:
      return sck_drive();
    case AfSignal::kMosi:  // idles high while the master is on
      return sck_drive() == Drive::kNone ? Drive::kNone : Drive::kHigh;
    default:
      return Drive::kNone;
  }
}

std::uint32_t Spi::peek_register(unsigned id) {
  if (!clock_on()) return 0;
  switch (id) {
    case kSr:
      return sr();
    case kDr:
      return rx_;
    case kCr1:
      return cr1_;
    case kCr2:
      return cr2_;
    case kCrcpr:
      return crcpr_;
    default:
      return 0;
  }
}
}  // namespace sim
