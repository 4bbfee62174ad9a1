#include "sim/mcu/mcu.h"

#include "sim/mcu/costs.h"

namespace sim {

Mcu *detail::g_mcu = nullptr;

namespace {
using detail::g_mcu;
McuBinding *g_binding = nullptr;

}  // namespace

template <class T, class... Args>
std::unique_ptr<T> Mcu::add(Args &&...args) {
  auto p = std::make_unique<T>(*this, std::forward<Args>(args)...);
  peripherals_.push_back(p.get());
  return p;
}

Mcu::Mcu(McuConfig config) : config_(std::move(config)) {
  // The order of the list is the order of power-on reset.
  rcc_ = add<Rcc>(config_.hse_hz);
  gpio_ = add<Gpio>();
  dma_ = add<Dma>();
  spi1_ = add<Spi>(soc::kSpi1);
  i2c3_ = add<I2c>(soc::kI2c3);
  usart3_ = add<Usart>(soc::kUsart3);
  usart6_ = add<Usart>(soc::kUsart6);
  tim1_ = add<Tim>(Tim::kTim1);
  tim4_ = add<Tim>(Tim::kTim4);
  tim5_ = add<Tim>(Tim::kTim5);
  tim10_ = add<Tim>(Tim::kTim10);
  // Who answers for each peripheral of the alternate-function table.
  routed_ = {tim1_.get(), tim4_.get(), tim5_.get(),   tim10_.get(),
             spi1_.get(), i2c3_.get(), usart3_.get(), usart6_.get()};
  for (std::size_t id = 0; id < routed_.size(); ++id)
    timers_[id] = dynamic_cast<Tim *>(routed_[id]);
  g_mcu = this;
  if (g_binding) g_binding->attach(*this);
  power_on_reset();
}

Mcu::~Mcu() {
  if (g_binding) g_binding->detach(*this);
  if (g_mcu == this) g_mcu = nullptr;
}

void set_mcu_binding(McuBinding *binding) {
  g_binding = binding;
}

void Mcu::power_on_reset() {
  for (Peripheral *p : peripherals_)
    p->reset();
  for (Pin p : config_.board_pullups)
    gpio_->set_external_pull(p, Pull::kUp);
  if (g_binding) g_binding->power_on(*this);
  if (core_exists()) core().set_hz(16'000'000);
  // Watching and recording belong to the observer, not to the chip: pins chosen before power-on
  // stay observed, so the timers that drive them must report their edges again.
  for (const auto &sig : waves_.signals())
    track_timer_pin(sig.pin);
  for (Pin p : gpio_->watched_pins())
    track_timer_pin(p);
}

Drive Mcu::af_drive(Pin p, unsigned af) {
  const AfRoute *r = af_route(p, af);
  return r ? routed_[static_cast<std::size_t>(r->peripheral)]->af_drive(r->signal) : Drive::kNone;
}

std::optional<TimChannelView> Mcu::pin_timer_channel(Pin p) {
  if (gpio_->mode(p) != 2) return std::nullopt;
  const AfRoute *r = af_route(p, gpio_->alternate(p));
  if (r == nullptr || af_channel(r->signal) == 0) return std::nullopt;
  Tim *tim = timers_[static_cast<std::size_t>(r->peripheral)];
  if (tim == nullptr) return std::nullopt;
  return tim->channel(af_channel(r->signal));
}

void Mcu::track_timer_pin(Pin p) {
  for (const AfRoute &r : af_routes()) {
    if (!(r.pin == p) || af_channel(r.signal) == 0) continue;
    Tim *tim = timers_[static_cast<std::size_t>(r.peripheral)];
    if (tim == nullptr) continue;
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
  for (Peripheral *p : peripherals_)
    p->clocks_changed();
}

void Mcu::gate_changed(ClockGate g, bool on) {
  for (Peripheral *p : peripherals_)
    if (p->uses_gate(g)) p->gate_changed(on);
}

void Mcu::dma_enabled(DmaRequest r) {
  for (Peripheral *p : peripherals_)
    p->dma_ready(r);
}

std::uint32_t Mcu::peek(const Reg &r) {
  return r.model() ? r.model()->peek_register(r.id()) : r.peek();
}

Mcu &detail::make_mcu() {
  board().emplace_part<Mcu>();
  return *g_mcu;
}

std::uint64_t cycles_to_ns(Cycles c) {
  return c * 1'000'000'000ull / core().hz();
}

}  // namespace sim
