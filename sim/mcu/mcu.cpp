#include "sim/mcu/mcu.h"

#include "platform/hal/include/stm32f407xx.h"
#include "sim/mcu/costs.h"

namespace sim {

void reset_library_memory();  // regs.cpp

namespace {
Mcu *g_mcu = nullptr;

template <class T>
void bind_block(T &block, RegisterModel *model, unsigned base) {
  Reg *r = reinterpret_cast<Reg *>(&block);
  for (unsigned i = 0; i < sizeof(T) / sizeof(Reg); ++i) {
    r[i].bind(model, base + i);
    r[i].poke(0);
  }
}

}  // namespace

Mcu::Mcu(McuConfig config) : config_(std::move(config)) {
  rcc_ = std::make_unique<Rcc>(*this, config_.hse_hz);
  gpio_ = std::make_unique<Gpio>(*this);
  dma_ = std::make_unique<Dma>(*this);
  spi1_ = std::make_unique<Spi>(*this);
  i2c3_ = std::make_unique<I2c>(*this);
  usart3_ = std::make_unique<Usart>(*this, Usart::kUsart3);
  usart6_ = std::make_unique<Usart>(*this, Usart::kUsart6);
  tim1_ = std::make_unique<Tim>(*this, Tim::kTim1);
  tim4_ = std::make_unique<Tim>(*this, Tim::kTim4);
  tim5_ = std::make_unique<Tim>(*this, Tim::kTim5);
  tim10_ = std::make_unique<Tim>(*this, Tim::kTim10);
  g_mcu = this;
  bind_registers(true);
  power_on_reset();
}

Mcu::~Mcu() {
  bind_registers(false);
  if (g_mcu == this) g_mcu = nullptr;
}

void Mcu::bind_registers(bool bound) {
  auto m = [bound](RegisterModel *model) { return bound ? model : nullptr; };
  for (int p = 0; p < kPortCount; ++p)
    bind_block(regs::gpio[p], m(gpio_.get()), p * 16u);
  bind_block(regs::exti, m(gpio_.get()), Gpio::kExtiBase);
  bind_block(regs::syscfg, m(gpio_.get()), Gpio::kSyscfgBase);
  bind_block(regs::rcc, m(rcc_.get()), 0);
  bind_block(regs::flash, m(rcc_.get()), Rcc::kFlashBase);
  bind_block(regs::pwr, m(rcc_.get()), Rcc::kPwrBase);
  for (unsigned c = 0; c < 2; ++c) {
    bind_block(regs::dma[c], m(dma_.get()), c * 64u);
    for (unsigned s = 0; s < 8; ++s)
      bind_block(regs::dma_stream[c][s], m(dma_.get()), c * 64u + 8u + s * 6u);
  }
  bind_block(regs::spi1, m(spi1_.get()), 0);
  bind_block(regs::i2c3, m(i2c3_.get()), 0);
  bind_block(regs::usart3, m(usart3_.get()), 0);
  bind_block(regs::usart6, m(usart6_.get()), 0);
  bind_block(regs::tim1, m(tim1_.get()), 0);
  bind_block(regs::tim4, m(tim4_.get()), 0);
  bind_block(regs::tim5, m(tim5_.get()), 0);
  bind_block(regs::tim10, m(tim10_.get()), 0);
}

void Mcu::power_on_reset() {
  rcc_->reset();
  gpio_->reset();
  dma_->reset();
  spi1_->reset();
  i2c3_->reset();
  usart3_->reset();
  usart6_->reset();
  tim1_->reset();
  tim4_->reset();
  tim5_->reset();
  tim10_->reset();
  for (Pin p : config_.board_pullups)
    gpio_->set_external_pull(p, Pull::kUp);
  reset_library_memory();
  if (core_exists()) core().set_hz(16'000'000);
  // Watching and recording belong to the observer, not to the chip: pins chosen before power-on
  // stay observed, so the timers that drive them must report their edges again.
  for (const auto &sig : waves_.signals())
    track_timer_pin(sig.pin);
  for (Pin p : gpio_->watched_pins())
    track_timer_pin(p);
}

Tim *Mcu::timer(PeripheralId id) {
  switch (id) {
    case PeripheralId::kTim1:
      return tim1_.get();
    case PeripheralId::kTim4:
      return tim4_.get();
    case PeripheralId::kTim5:
      return tim5_.get();
    case PeripheralId::kTim10:
      return tim10_.get();
    default:
      return nullptr;
  }
}

Drive Mcu::af_drive(Pin p, unsigned af) {
  const AfRoute *r = af_route(p, af);
  if (r == nullptr) return Drive::kNone;
  if (Tim *t = timer(r->peripheral)) return t->output(af_channel(r->signal));
  switch (r->peripheral) {
    case PeripheralId::kSpi1:
      if (r->signal == AfSignal::kSck) return spi1_->sck_drive();
      if (r->signal == AfSignal::kMosi)
        return spi1_->sck_drive() == Drive::kNone ? Drive::kNone : Drive::kHigh;
      return Drive::kNone;
    case PeripheralId::kUsart3:
      return r->signal == AfSignal::kTx ? usart3_->tx_drive() : Drive::kNone;
    case PeripheralId::kUsart6:
      return r->signal == AfSignal::kTx ? usart6_->tx_drive() : Drive::kNone;
    default:
      return Drive::kNone;  // I2C lines are released (the bus is modelled per transaction)
  }
}

void Mcu::track_timer_pin(Pin p) {
  for (const AfRoute &r : af_routes()) {
    Tim *tim = timer(r.peripheral);
    if (!(r.pin == p) || tim == nullptr) continue;
    // Any pin the channel can reach: refresh them all, the GPIO keeps only real changes.
    const PeripheralId id = r.peripheral;
    const AfSignal signal = r.signal;
    tim->track(af_channel(signal), [this, id, signal] {
      for (const AfRoute &q : af_routes())
        if (q.peripheral == id && q.signal == signal) gpio_->refresh(q.pin);
    });
  }
}

void Mcu::gpio_watch_added(Pin p) {
  track_timer_pin(p);
}

void Mcu::record(Pin p, std::string name) {
  waves_.add(p, std::move(name), gpio_->level(p));
  track_timer_pin(p);
}

void Mcu::write_vcd(const std::string &path) {
  waves_.write_vcd(path, core().now_ns());
}

void Mcu::clocks_changed() {
  // Wire events keep their time by themselves (the core re-times them); the timers re-anchor.
  tim1_->clock_changed();
  tim4_->clock_changed();
  tim5_->clock_changed();
  tim10_->clock_changed();
}

void Mcu::gate_changed(ClockGate g, bool on) {
  (void)on;
  Tim *timers[4] = {tim1_.get(), tim4_.get(), tim5_.get(), tim10_.get()};
  for (Tim *t : timers)
    if (t->kind().gate.bus == g.bus && t->kind().gate.bit == g.bit) t->clock_changed();
  if (g.bus == Bus::kAhb1 && g.bit <= (1u << 8)) return;  // GPIO ports keep their pin state
  if ((g.bus == gate::kSpi1.bus && g.bit == gate::kSpi1.bit) ||
      (g.bus == gate::kUsart3.bus && g.bit == gate::kUsart3.bit) ||
      (g.bus == gate::kUsart6.bus && g.bit == gate::kUsart6.bit))
    gpio_->refresh_af();
}

void Mcu::dma_enabled(DmaRequest r) {
  switch (r) {
    case DmaRequest::kSpi1Rx:
    case DmaRequest::kSpi1Tx:
      spi1_->service();
      break;
    case DmaRequest::kUsart3Rx:
    case DmaRequest::kUsart3Tx:
      usart3_->service();
      break;
    case DmaRequest::kUsart6Rx:
    case DmaRequest::kUsart6Tx:
      usart6_->service();
      break;
    default:
      break;
  }
}

std::uint32_t Mcu::peek(const Reg &r) {
  auto in = [&r](const auto &block, unsigned &index) {
    auto *b = reinterpret_cast<const Reg *>(&block);
    auto n = sizeof(block) / sizeof(Reg);
    if (&r < b || &r >= b + n) return false;
    index = static_cast<unsigned>(&r - b);
    return true;
  };
  unsigned i = 0;
  if (in(regs::usart3, i)) return usart3_->peek_register(i);
  if (in(regs::usart6, i)) return usart6_->peek_register(i);
  if (in(regs::spi1, i)) return spi1_->peek_register(i);
  if (in(regs::tim1, i)) return tim1_->read_register(i);
  if (in(regs::tim4, i)) return tim4_->read_register(i);
  if (in(regs::tim5, i)) return tim5_->read_register(i);
  if (in(regs::tim10, i)) return tim10_->read_register(i);
  if (in(regs::i2c3, i)) return i2c3_->read_register(i);
  for (unsigned p = 0; p < kPortCount; ++p)
    if (in(regs::gpio[p], i))
      return i == 4 ? gpio_->read_idr(static_cast<int>(p)) : gpio_->read_register(p * 16 + i);
  if (in(regs::exti, i)) return gpio_->read_register(Gpio::kExtiBase + i);
  if (in(regs::syscfg, i)) return gpio_->read_register(Gpio::kSyscfgBase + i);
  if (in(regs::rcc, i)) return rcc_->read_register(i);
  if (in(regs::flash, i)) return rcc_->read_register(Rcc::kFlashBase + i);
  if (in(regs::pwr, i)) return rcc_->read_register(Rcc::kPwrBase + i);
  for (unsigned c = 0; c < 2; ++c) {
    if (in(regs::dma[c], i)) return dma_->read_register(c * 64 + i);
    for (unsigned s = 0; s < 8; ++s)
      if (in(regs::dma_stream[c][s], i)) return dma_->read_register(c * 64 + 8 + s * 6 + i);
  }
  return r.peek();
}

Mcu &mcu() {
  if (g_mcu == nullptr) board().emplace_part<Mcu>();
  return *g_mcu;
}
bool mcu_exists() {
  return g_mcu != nullptr;
}
Mcu *mcu_if_present() {
  return g_mcu;
}

std::uint64_t cycles_to_ns(Cycles c) {
  return c * 1'000'000'000ull / core().hz();
}

}  // namespace sim
