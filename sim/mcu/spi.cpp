#include "sim/mcu/spi.h"

#include <algorithm>

#include "sim/mcu/mcu.h"

namespace sim {

namespace {
using namespace spi;

std::uint8_t reverse(std::uint8_t b) {
  // Swaps nibbles, then bit pairs, then neighbouring bits: 0x01 becomes 0x10, 0x40 and finally
  // 0x80.
  b = static_cast<std::uint8_t>((b & 0xF0u) >> 4 | (b & 0x0Fu) << 4);
  b = static_cast<std::uint8_t>((b & 0xCCu) >> 2 | (b & 0x33u) << 2);
  b = static_cast<std::uint8_t>((b & 0xAAu) >> 1 | (b & 0x55u) << 1);
  return b;
}
// A slave sampling on the other clock edge catches each bit one edge early: the byte arrives
// shifted by one bit, the line's idle-high level filling in.
std::uint8_t off_by_one_edge(std::uint8_t b) {
  // 0x42 arrives as 0xA1; the lowest bit is lost.
  return static_cast<std::uint8_t>(0x80u | (b >> 1));
}
// The first of `routes` whose pin is set to the alternate function that carries it, or null.
const AfRoute *first_in_af(const Gpio &g, const std::vector<AfRoute> &routes) {
  // Table order decides when several pins are set to the same signal.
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
  // The watch callbacks hold raw slave pointers, so none may stay registered once this object is
  // gone.
  for (auto &a : slaves_)
    mcu_.gpio().unwatch(a.watch);
}

void Spi::reset() {
  cr1_ = cr2_ = 0;
  crcpr_ = kSpiTable[kCrcpr].reset;
  i2scfgr_ = 0;
  i2spr_ = kSpiTable[kI2spr].reset;
  tx_full_ = shifting_ = rxne_ = ovr_ = modf_ = ovr_seen_ = finishing_ = false;
  tx_ = shift_ = rx_ = 0;
  shift_done_.cancel();  // the byte on the wire goes with the reset
  exchanged_ = 0;
}

bool Spi::clock_on() const {
  return mcu_.rcc().enabled(w_.gate);
}

std::uint32_t Spi::bit_rate() const {
  return mcu_.rcc().clocks().pclk2 >> (cr1::kBr.of(cr1_) + 1u);  // PCLK2 / 2^(BR+1)
}

Drive Spi::sck_drive() const {
  if (!clock_on() || !master_on()) return Drive::kNone;
  return cr1::kCpol.in(cr1_) ? Drive::kHigh : Drive::kLow;
}

bool Spi::master_on() const {
  return cr1::kSpe.in(cr1_) && cr1::kMstr.in(cr1_);
}

void Spi::attach(SpiSlave &slave, Pin cs) {
  // The callback keeps this pointer, so the slave must be detached before it is destroyed.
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
  // Runs through the whole list, because one slave may be attached under several chip selects.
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
  return sr::kRxne.place(rxne_) | sr::kTxe.place(!tx_full_) | sr::kModf.place(modf_) |
         sr::kOvr.place(ovr_) | sr::kBsy.place(busy());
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
      if (cr2::kRxdmaen.in(cr2_)) service_dma();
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
      cr1_ = v & kSpiTable[kCr1].writable;
      if (cr1_ & bits(cr1::kDff, cr1::kBidimode, cr1::kRxonly, cr1::kCrcen))
        mcu_.not_modelled("SPI 16-bit frames, bidirectional, receive-only or CRC modes");
      if (!cr1::kMstr.in(cr1_) && cr1::kSpe.in(cr1_)) mcu_.not_modelled("SPI slave mode");
      if (cr1::kMstr.in(cr1_) && cr1::kSsm.in(cr1_) && !cr1::kSsi.in(cr1_)) {
        // Software slave select held low on a master: mode fault, the master drops out.
        modf_ = true;
        cr1_ &= ~bits(cr1::kMstr, cr1::kSpe);
        mcu_.misuse(std::string(w_.name) + " master with SSM set and SSI clear: mode fault");
      } else if (cr1::kMstr.in(cr1_) && !cr1::kSsm.in(cr1_)) {
        mcu_.not_modelled("SPI hardware slave-select input on a master");
      }
      if (cr1::kSpe.in(before) && !cr1::kSpe.in(cr1_) && (shifting_ || tx_full_))
        mcu_.misuse(std::string(w_.name) + " disabled while a byte is still being sent");
      if ((before ^ cr1_) & bits(cr1::kCpol, cr1::kSpe, cr1::kMstr)) mcu_.gpio().refresh_af();
      if (master_on()) {
        if (tx_full_ && !shifting_) start_shift();
        service_dma();
      }
      return;
    }
    case kCr2:
      cr2_ = v & kSpiTable[kCr2].writable;
      if (cr2_ & bits(cr2::kErrie, cr2::kRxneie, cr2::kTxeie))
        mcu_.not_modelled(std::string(w_.name) + " interrupts");
      if (cr2::kFrf.in(cr2_)) mcu_.not_modelled("SPI TI frame format");
      service_dma();
      return;
    case kSr:
      return;  // flags are cleared by the register sequences only
    case kDr:
      if (tx_full_)
        mcu_.misuse(std::string(w_.name) + " DR written while the transmit buffer is full");
      tx_ = static_cast<std::uint8_t>(v);
      tx_full_ = true;
      if (master_on() && !shifting_) start_shift();
      return;
    case kCrcpr:
      crcpr_ = v & kSpiTable[kCrcpr].writable;
      return;
    case kI2scfgr:
      i2scfgr_ = v & kSpiTable[kI2scfgr].writable;
      if (i2scfgr::kI2smod.in(i2scfgr_)) mcu_.not_modelled("I2S mode");
      return;
    case kI2spr:
      i2spr_ = v & kSpiTable[kI2spr].writable;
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
  Cycles byte = Cycles{8} * c.apb2_div * (2u << cr1::kBr.of(cr1_));
  // A byte that follows the one just ended starts on the wire when that one ended, not when its
  // event happened to run (events run at the next platform entry, some cycles after they are
  // due): a burst keeps the wire's pace whatever the firmware does meanwhile.
  const Cycles from = finishing_ ? shift_end_ : core().now();
  shift_end_ = from + byte;
  shift_done_.at_cycle(shift_end_);
  service_dma();
}

void Spi::finish_shift() {
  shifting_ = false;
  finishing_ = true;
  const Gpio &g = mcu_.gpio();
  if (g.routing_generation() != routes_seen_) {
    routes_seen_ = g.routing_generation();
    routed_ = first_in_af(g, sck_routes_) != nullptr && first_in_af(g, mosi_routes_) != nullptr;
    miso_route_ = first_in_af(g, miso_routes_);
  }
  const bool routed = routed_;
  const bool miso_ok = miso_route_ != nullptr;
  const Pin miso_pin = miso_ok ? miso_route_->pin : Pin{};
  bool lsb = cr1::kLsbfirst.in(cr1_);
  std::uint8_t out = lsb ? reverse(shift_) : shift_;  // bit order on the wire, first bit at bit 7
  const unsigned m = mode();
  const std::uint32_t rate = bit_rate();
  std::uint8_t miso = 0xFF;
  int selected = 0;
  bool deselected = false;
  if (routed) {
    for (auto &a : slaves_) {
      a.high = mcu_.gpio().level(a.cs);
      if (a.high) {
        deselected = true;
        continue;
      }
      std::uint32_t max_hz = a.slave->spi_max_hz();
      bool follows = ((a.slave->spi_modes() >> m) & 1u) && (max_hz == 0 || rate <= max_hz);
      std::uint8_t in = follows ? out : off_by_one_edge(out);
      std::uint8_t r = a.slave->spi_exchange(in);
      miso &= follows ? r : off_by_one_edge(r);
      ++selected;
    }
  }
  if (selected > 1)
    mcu_.misuse(std::string("more than one ") + w_.name + " slave selected during a transfer");
  // A chip's exchange runs no firmware code and drives no chip select, so the levels read above
  // still hold.
  if (deselected)
    for (auto &a : slaves_)
      if (a.high) a.slave->spi_byte_while_deselected(selected > 0);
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
  if (tx_full_ && master_on()) start_shift();
  finishing_ = false;
}

void Spi::service_dma() {
  if (!clock_on()) return;
  if (cr2::kRxdmaen.in(cr2_) && rxne_ && mcu_.dma().push(w_.rx_request, rx_)) rxne_ = false;
  if (cr2::kTxdmaen.in(cr2_) && !tx_full_ && master_on()) {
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
      // Leaves rxne_ and ovr_seen_ alone, so observing the data neither consumes it nor counts
      // towards clearing an overrun.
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
