#include "sim/mcu/i2c.h"

#include <algorithm>
#include <string>
#include <utility>

#include "sim/mcu/mcu.h"
#include "sim/mcu/pinmux.h"

namespace sim {

namespace {
using namespace i2c;
// Wire times in SCL periods: a start or stop condition, a byte with its acknowledge bit.
constexpr unsigned kConditionBits = 1, kByteBits = 9;
constexpr std::uint32_t kSmbusBits =
    bits(cr1::kSmbus, cr1::kSmbtype, cr1::kEnarp, cr1::kEnpec, cr1::kPec, cr1::kAlert);
}  // namespace

I2c::I2c(Mcu &mcu, const SocWiring &wiring)
    : mcu_(mcu),
      w_(wiring),
      wire_event_(std::string(wiring.name) + " wire", [this] { wire_done(); }) {}

void I2c::reset() {
  cr1_ = cr2_ = oar1_ = oar2_ = ccr_ = fltr_ = 0;
  trise_ = kI2cTable[kTrise].reset;
  abandon();
  dr_ = shift_ = 0;
}

void I2c::abandon() {
  // What is on the wire goes with it: the slaves never see the rest of the transfer.
  wire_event_.cancel();
  wire_ = Wire::kIdle;
  phase_ = Phase::kNone;
  sb_ = addr_ = af_ = rxne_ = busy_ = tra_ = false;
  sb_seen_ = addr_seen_ = false;
  dr_full_ = shift_full_ = sent_one_ = more_ = ack_latched_ = eot1_ = false;
  slave_ = nullptr;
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
  if (slave_ == &slave) slave_ = nullptr;
}

std::uint32_t I2c::sr1() const {
  const bool txe = transmitting_data() && !dr_full_;
  // Transmitting: the last byte went out acknowledged and DR has no next one. Receiving: DR and
  // the shift register both hold a byte. Either way the master holds SCL low.
  const bool btf = (txe && sent_one_ && wire_ == Wire::kIdle) || shift_full_;
  return sr1::kSb.place(sb_) | sr1::kAddr.place(addr_) | sr1::kBtf.place(btf) |
         sr1::kRxne.place(rxne_) | sr1::kTxe.place(txe) | sr1::kAf.place(af_);
}

std::uint32_t I2c::sr2() const {
  return sr2::kMsl.place(master()) | sr2::kBusy.place(busy_) | sr2::kTra.place(master() && tra_);
}

std::uint32_t I2c::peek_register(unsigned id) {
  if (!clock_on()) return 0;
  switch (id) {
    case kDr:
      return dr_;
    case kSr1:
      return sr1();
    case kSr2:
      return sr2();
    default:
      return read_register(id);
  }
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
    case kDr: {
      const std::uint8_t v = dr_;
      if (rxne_) dr_emptied();
      return v;
    }
    case kSr1:
      // The first half of the SB and ADDR clearing sequences.
      sb_seen_ = sb_;
      addr_seen_ = addr_;
      return sr1();
    case kSr2: {
      const std::uint32_t v = sr2();
      if (addr_ && addr_seen_) {
        addr_ = addr_seen_ = false;
        if (tra_ || wire_ != Wire::kIdle) {
          advance();  // TXE: the first data byte may go (or the stop asked for is under way)
        } else {
          more_ = true;
          ack_latched_ = cr1::kAck.in(cr1_);
          on_wire(Wire::kRx, kByteBits);  // the slave sends at once
        }
        service_dma();
        update_irq();
      }
      return v;
    }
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
    case kCr1: {
      if (cr1::kSwrst.in(v)) {
        reset();
        return;
      }
      const std::uint32_t before = cr1_;
      cr1_ = v & kI2cTable[kCr1].writable;
      if (cr1_ & kSmbusBits) mcu_.not_modelled(std::string(w_.name) + " SMBus features");
      if (!cr1::kPe.in(cr1_)) {
        // A disabled peripheral drops its transfer and its start, stop and acknowledge requests.
        if (cr1::kPe.in(before)) abandon();
        cr1_ &= ~bits(cr1::kStart, cr1::kStop, cr1::kAck);
        return;
      }
      if (!master()) {
        cr1_ &= ~cr1::kStop.mask();  // no transfer to end
        if (cr1::kStart.in(cr1_) && !busy_) {
          if (scl_hz() == 0) {
            mcu_.misuse(std::string(w_.name) + " START with no SCL clock set up (CCR is 0)");
          } else {
            busy_ = true;
            phase_ = Phase::kAddress;
            on_wire(Wire::kStart, kConditionBits);
          }
        }
      } else {
        advance();  // a stop or repeated start on a free wire goes now, else after the byte
      }
      update_irq();
      return;
    }
    case kCr2:
      cr2_ = v & kI2cTable[kCr2].writable;
      service_dma();
      update_irq();
      return;
    case kOar1:
      oar1_ = v & kI2cTable[kOar1].writable;
      return;
    case kOar2:
      oar2_ = v & kI2cTable[kOar2].writable;
      return;
    case kDr:
      if (sb_) {
        if (!sb_seen_) {
          mcu_.misuse(std::string(w_.name) +
                      " DR written after a start without reading SR1 first (SB stays, the "
                      "address is not sent)");
          return;
        }
        sb_ = sb_seen_ = false;
        shift_ = static_cast<std::uint8_t>(v);
        on_wire(Wire::kAddress, kByteBits);
      } else if (phase_ == Phase::kData && tra_) {
        if (dr_full_)
          mcu_.misuse(std::string(w_.name) + " DR written before TXE (the byte in it is lost)");
        dr_ = static_cast<std::uint8_t>(v);
        dr_full_ = true;
        advance();
      } else {
        dr_ = static_cast<std::uint8_t>(v);  // no transfer takes it
      }
      update_irq();
      return;
    case kSr1:
      // The error flags clear where 0 is written; a 1 leaves them.
      if (!sr1::kAf.in(v)) af_ = false;
      update_irq();
      return;
    case kSr2:
      mcu_.misuse(std::string("write to read-only ") + w_.name + "->SR2 (ignored)");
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
      return;
  }
}

void I2c::on_wire(Wire w, unsigned bit_times) {
  wire_ = w;
  wire_event_.in_ns(bit_times * bit_ns());
}

void I2c::advance() {
  if (wire_ != Wire::kIdle || !master()) return;
  // A stop or start asked for goes after the byte on the wire, also the address byte whose ADDR
  // is still set; data waits for ADDR to be cleared.
  if (cr1::kStop.in(cr1_)) {
    on_wire(Wire::kStop, kConditionBits);
  } else if (cr1::kStart.in(cr1_)) {
    on_wire(Wire::kStart, kConditionBits);  // repeated start
  } else if (phase_ != Phase::kData || addr_) {
    return;
  } else if (tra_ && dr_full_) {
    shift_ = dr_;
    dr_full_ = false;
    on_wire(Wire::kTx, kByteBits);
    service_dma();  // TXE again
  } else if (!tra_ && more_ && !shift_full_) {
    ack_latched_ = cr1::kAck.in(cr1_);
    on_wire(Wire::kRx, kByteBits);
  }
}

void I2c::wire_done() {
  const Wire w = std::exchange(wire_, Wire::kIdle);
  switch (w) {
    case Wire::kStart:
      cr1_ &= ~cr1::kStart.mask();
      sb_ = true;
      phase_ = Phase::kAddress;
      tra_ = dr_full_ = sent_one_ = more_ = eot1_ = false;
      break;
    case Wire::kAddress:
      address_done();
      break;
    case Wire::kTx:
      tx_done();
      break;
    case Wire::kRx:
      rx_done();
      break;
    case Wire::kStop:
      cr1_ &= ~cr1::kStop.mask();
      if (slave_) slave_->i2c_stop();
      slave_ = nullptr;
      phase_ = Phase::kNone;
      busy_ = tra_ = sb_ = addr_ = dr_full_ = more_ = false;
      break;
    case Wire::kIdle:
      break;
  }
  advance();
  service_dma();
  update_irq();
}

I2cSlave *I2c::answering(std::uint8_t address) {
  const Gpio &g = mcu_.gpio();
  if (!af_routed(g, w_.id, AfSignal::kScl) || !af_routed(g, w_.id, AfSignal::kSda))
    return nullptr;  // nothing on the bus sees the transfer
  bool push_pull = false;
  for (AfSignal line : {AfSignal::kScl, AfSignal::kSda})
    for_each_af_route(w_.id, line, [&](const AfRoute &r) {
      push_pull = push_pull || (g.in_af(r.pin, r.af) && !g.open_drain(r.pin));
    });
  if (push_pull)
    mcu_.misuse(std::string(w_.name) + " pins configured push-pull instead of open drain");
  I2cSlave *slave = nullptr;
  for (I2cSlave *s : slaves_)
    if (s->i2c_address() == address && scl_hz() <= s->i2c_max_hz()) slave = s;
  return slave;
}

void I2c::address_done() {
  const bool read = (shift_ & 1u) != 0;
  I2cSlave *s = answering(static_cast<std::uint8_t>(shift_ >> 1));
  // A repeated start to another address leaves the previous slave out of the transfer.
  I2cSlave *previous = std::exchange(slave_, nullptr);
  if (previous != nullptr && previous != s) previous->i2c_stop();
  if (s != nullptr && !s->i2c_start(read)) {
    s->i2c_stop();
    s = nullptr;
  }
  if (s == nullptr) {
    af_ = true;
    phase_ = Phase::kFailed;
    return;
  }
  slave_ = s;
  addr_ = true;
  tra_ = !read;
  phase_ = Phase::kData;
}

void I2c::tx_done() {
  if (slave_ != nullptr && slave_->i2c_write(shift_)) {
    sent_one_ = true;
    return;
  }
  af_ = true;  // the slave did not acknowledge: nothing more goes until a stop or start
  phase_ = Phase::kFailed;
}

void I2c::rx_done() {
  const std::uint8_t b = slave_ != nullptr ? slave_->i2c_read() : 0xFF;
  // POS: the acknowledge was chosen when the byte began; otherwise ACK as it stands now. With
  // DMA, LAST turns the byte after the stream's last-but-one into the unacknowledged last.
  bool ack = cr1::kPos.in(cr1_) ? ack_latched_ : cr1::kAck.in(cr1_);
  if (cr2::kDmaen.in(cr2_) && cr2::kLast.in(cr2_) && eot1_) ack = false;
  if (slave_ != nullptr) slave_->i2c_acknowledged(ack);
  more_ = ack;
  if (rxne_) {
    shift_ = b;
    shift_full_ = true;  // BTF: no further byte comes until DR is read
  } else {
    dr_ = b;
    rxne_ = true;
  }
}

void I2c::dr_emptied() {
  rxne_ = false;
  if (shift_full_) {
    dr_ = shift_;
    shift_full_ = false;
    rxne_ = true;
  }
  advance();
  service_dma();
  update_irq();
}

void I2c::service_dma() {
  if (!clock_on() || !cr2::kDmaen.in(cr2_)) return;
  Dma &dma = mcu_.dma();
  if (rxne_ && dma.push(w_.rx_request, dr_)) {
    if (dma.remaining(w_.rx_request) == 1) eot1_ = true;
    dr_emptied();
  }
  std::uint8_t b = 0;
  if (transmitting_data() && !dr_full_ && dma.pull(w_.tx_request, b)) {
    dr_ = b;
    dr_full_ = true;
    advance();
  }
}

void I2c::dma_ready(DmaRequest r) {
  if (r == w_.rx_request || r == w_.tx_request) service_dma();
}

void I2c::update_irq() {
  if (!clock_on() || !cr1::kPe.in(cr1_)) return;
  const std::uint32_t s = sr1();
  const bool event =
      cr2::kItevten.in(cr2_) && ((s & bits(sr1::kSb, sr1::kAddr, sr1::kBtf)) ||
                                 (cr2::kItbufen.in(cr2_) && (s & bits(sr1::kTxe, sr1::kRxne))));
  if (event) core().set_pending(exc::kFirstIrq + w_.irqn);
  if (cr2::kIterren.in(cr2_) && sr1::kAf.in(s)) core().set_pending(exc::kFirstIrq + w_.irqn_error);
}

}  // namespace sim
