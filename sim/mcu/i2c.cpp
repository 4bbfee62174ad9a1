#include "sim/mcu/i2c.h"

#include <algorithm>

#include "sim/mcu/mcu.h"
#include "sim/mcu/pinmux.h"

namespace sim {

namespace {
using namespace i2c;
}

I2c::I2c(Mcu &mcu, const SocWiring &wiring)
    : mcu_(mcu),
      w_(wiring),
      transfer_(std::string(wiring.name) + " transfer", [this] { finish(); }) {}

void I2c::reset() {
  cr1_ = cr2_ = oar1_ = oar2_ = ccr_ = fltr_ = 0;
  trise_ = kI2cTable[kTrise].reset;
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
  const std::uint32_t count = ccr::kCcr.of(ccr_);
  if (count == 0) return 0;
  // SCL periods per CCR count: standard mode 2, fast mode 3 (duty 2:1) or 25 (duty 16:9).
  std::uint32_t per = ccr::kFs.in(ccr_) ? (ccr::kDuty.in(ccr_) ? 25u : 3u) : 2u;
  return mcu_.rcc().clocks().pclk1 / (per * count);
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
      return busy_ ? bits(sr2::kBusy, sr2::kMsl) : 0u;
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
      if (cr1::kSwrst.in(v)) {
        reset();
        return;
      }
      if (v & bits(cr1::kStart, cr1::kStop))
        mcu_.not_modelled("I2C start/stop generation through CR1 (use the library)");
      cr1_ = v & kI2cTable[kCr1].writable & ~bits(cr1::kStart, cr1::kStop);
      return;
    case kCr2:
      cr2_ = v & kI2cTable[kCr2].writable;
      if (cr2_ & bits(cr2::kIterren, cr2::kItevten, cr2::kItbufen))
        mcu_.not_modelled(std::string(w_.name) + " interrupts");
      return;
    case kOar1:
      oar1_ = v & kI2cTable[kOar1].writable;
      return;
    case kOar2:
      oar2_ = v & kI2cTable[kOar2].writable;
      return;
    case kCcr:
      if (cr1::kPe.in(cr1_))
        mcu_.misuse(std::string(w_.name) + " CCR written while the peripheral is enabled");
      ccr_ = v & kI2cTable[kCcr].writable;
      return;
    case kTrise:
      trise_ = v & kI2cTable[kTrise].writable;
      return;
    case kFltr:
      fltr_ = v & kI2cTable[kFltr].writable;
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
