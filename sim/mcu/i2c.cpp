#include "sim/mcu/i2c.h"

#include <algorithm>

#include "sim/mcu/mcu.h"
#include "sim/mcu/pinmux.h"

namespace sim {

namespace {
enum : unsigned { kCr1, kCr2, kOar1, kOar2, kDr, kSr1, kSr2, kCcr, kTrise, kFltr };
}

I2c::I2c(Mcu &mcu, const SocWiring &wiring)
    : mcu_(mcu),
      w_(wiring),
      transfer_(std::string(wiring.name) + " transfer", [this] { finish(); }) {}

void I2c::reset() {
  cr1_ = cr2_ = oar1_ = oar2_ = ccr_ = fltr_ = 0;
  trise_ = 2;
  busy_ = false;
  // A reset releases the bus: the transaction under way never completes.
  transfer_.cancel();
  pending_ = I2cTransaction{};
  pending_done_ = nullptr;
}

bool I2c::clock_on() const {
  return mcu_.rcc().enabled(w_.gate);
}

std::uint32_t I2c::scl_hz() const {
  std::uint32_t ccr = ccr_ & 0xFFFu;
  if (ccr == 0) return 0;
  std::uint32_t per = (ccr_ & 0x8000u) ? ((ccr_ & 0x4000u) ? 25u : 3u) : 2u;
  return mcu_.rcc().clocks().pclk1 / (per * ccr);
}

std::uint64_t I2c::bit_ns() const {
  std::uint32_t hz = scl_hz();
  return hz ? 1'000'000'000ull / hz : 0;
}

void I2c::attach(I2cSlave &slave) {
  slaves_.push_back(&slave);
}
void I2c::detach(I2cSlave &slave) {
  slaves_.erase(std::remove(slaves_.begin(), slaves_.end(), &slave), slaves_.end());
}

std::uint32_t I2c::read_register(unsigned id) {
  if (!clock_on()) return 0;
  switch (id) {
    case kCr1:
      return cr1_;
    case kCr2:
      return cr2_;
    case kOar1:
      return oar1_;
    case kOar2:
      return oar2_;
    case kSr2:
      return busy_ ? 0x3u : 0u;  // BUSY, MSL while a transaction runs
    case kCcr:
      return ccr_;
    case kTrise:
      return trise_;
    case kFltr:
      return fltr_;
    default:
      return 0;
  }
}

void I2c::write_register(unsigned id, std::uint32_t v) {
  if (!clock_on()) {
    mcu_.misuse(std::string("write to ") + w_.name + " with its clock off (ignored)");
    return;
  }
  switch (id) {
    case kCr1:
      if (v & 0x8000u) {  // software reset
        reset();
        return;
      }
      if (v & 0x0300u) mcu_.not_modelled("I2C start/stop generation through CR1 (use the library)");
      cr1_ = v & 0xFCFFu;
      return;
    case kCr2:
      cr2_ = v & 0x1F3Fu;
      if (cr2_ & 0x0700u) mcu_.not_modelled(std::string(w_.name) + " interrupts");
      return;
    case kOar1:
      oar1_ = v;
      return;
    case kOar2:
      oar2_ = v;
      return;
    case kCcr:
      if (cr1_ & 1u)
        mcu_.misuse(std::string(w_.name) + " CCR written while the peripheral is enabled");
      ccr_ = v & 0xCFFFu;
      return;
    case kTrise:
      trise_ = v & 0x3Fu;
      return;
    case kFltr:
      fltr_ = v & 0x1Fu;
      return;
    default:
      mcu_.not_modelled("I2C data and status registers (use the library)");
      return;
  }
}

bool I2c::begin(I2cTransaction t, std::function<void(I2cResult)> done) {
  if (busy_ || !clock_on() || !enabled() || scl_hz() == 0) return false;
  busy_ = true;
  // Start, address and bytes with their acknowledge bits, repeated start and read, stop.
  std::uint64_t bits = 1 + 9 * (1 + t.write.size() + t.write_from_dma) + 1;
  if (t.read_count != 0) bits += 1 + 9 * (1 + std::uint64_t{t.read_count});
  pending_ = std::move(t);
  pending_done_ = std::move(done);
  transfer_.in_ns(bits * bit_ns());
  return true;
}

void I2c::finish() {
  const I2cTransaction t = std::move(pending_);
  std::function<void(I2cResult)> done = std::move(pending_done_);
  pending_ = I2cTransaction{};
  pending_done_ = nullptr;
  I2cResult r = execute(t);
  busy_ = false;
  if (done) done(r);
}

I2cResult I2c::execute(const I2cTransaction &t) {
  const Gpio &g = mcu_.gpio();
  if (!af_routed(g, w_.id, AfSignal::kScl) || !af_routed(g, w_.id, AfSignal::kSda))
    return I2cResult::kAddressNack;  // nothing on the bus sees the transaction
  bool push_pull = false;
  for (AfSignal line : {AfSignal::kScl, AfSignal::kSda})
    for_each_af_route(w_.id, line, [&](const AfRoute &r) {
      push_pull = push_pull || (g.in_af(r.pin, r.af) && !g.open_drain(r.pin));
    });
  if (push_pull)
    mcu_.misuse(std::string(w_.name) + " pins configured push-pull instead of open drain");
  I2cSlave *slave = nullptr;
  for (I2cSlave *s : slaves_)
    if (s->i2c_address() == t.address && scl_hz() <= s->i2c_max_hz()) slave = s;
  if (slave == nullptr) return I2cResult::kAddressNack;
  if (!t.write.empty() || t.write_from_dma != 0 || t.read_count == 0) {
    if (!slave->i2c_start(false)) {
      slave->i2c_stop();
      return I2cResult::kAddressNack;
    }
    for (std::uint8_t b : t.write)
      if (!slave->i2c_write(b)) {
        slave->i2c_stop();
        return I2cResult::kDataNack;
      }
    for (std::uint16_t i = 0; i < t.write_from_dma; ++i) {
      std::uint8_t b = 0;
      if (!mcu_.dma().pull(w_.tx_request, b)) {
        mcu_.misuse(std::string(w_.name) + " needed a byte from DMA with no stream ready");
        slave->i2c_stop();
        return I2cResult::kBusError;
      }
      if (!slave->i2c_write(b)) {
        slave->i2c_stop();
        return I2cResult::kDataNack;
      }
    }
  }
  if (t.read_count != 0) {
    if (!slave->i2c_start(true)) {
      slave->i2c_stop();
      return I2cResult::kAddressNack;
    }
    for (std::uint16_t i = 0; i < t.read_count; ++i) {
      std::uint8_t b = slave->i2c_read();
      if (t.read_into)
        t.read_into[i] = b;
      else if (!mcu_.dma().push(w_.rx_request, b))
        mcu_.misuse(std::string(w_.name) + " received a byte for DMA with no stream ready");
    }
  }
  slave->i2c_stop();
  return I2cResult::kOk;
}

}  // namespace sim
