// The STM32F407's peripherals as one board part: RCC/FLASH/PWR, GPIO A..I with EXTI and SYSCFG,
// DMA1/DMA2 and the memory map they reach, SPI1, I2C3, USART3, USART6, TIM1, TIM4, TIM5, TIM10.
// One per process at a time, found with sim::mcu(). Creating it has the installed McuBinding (the
// vendor library's, see below) bind the register blocks (GPIOA, RCC, TIM1, ...) to the models;
// destroying it unbinds them.
//
// Every peripheral model is a sim::Peripheral (sim/mcu/peripheral.h) in one list, in power-on
// reset order; resets, clock-tree and clock-gate changes and DMA requests reach them all through
// it, and pins in alternate-function mode ask the peripheral the pin table (sim/mcu/pinmux.h)
// routes them to. Each instance takes its wiring (name, clock gate, interrupts, DMA requests) from
// its row of the SoC table (sim/mcu/soc.h). A new peripheral is a member with its accessor, its
// row in the SoC table and one add<>() line in the constructor (plus its entry in `routed_` and
// its rows in the pin table if it has pins), and its register block bound.
//
//   sim::Board board;
//   auto &mcu = board.emplace_part<sim::Mcu>();   // or sim::mcu(), which creates it on first use
//   board.power_on(vectors);
//   mcu.gpio().level(sim::PA(4));  mcu.tim1().channel(1).high_ns;
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "sim/mcu/board.h"
#include "sim/mcu/diagnostics.h"
#include "sim/mcu/dma.h"
#include "sim/mcu/gpio.h"
#include "sim/mcu/i2c.h"
#include "sim/mcu/memory_map.h"
#include "sim/mcu/pinmux.h"
#include "sim/mcu/pins.h"
#include "sim/mcu/rcc.h"
#include "sim/mcu/spi.h"
#include "sim/mcu/tim.h"
#include "sim/mcu/usart.h"
#include "sim/mcu/waveform.h"

namespace sim {

struct McuConfig {
  // The board's crystal; 0 = missing (the oscillator never becomes ready).
  std::uint32_t hse_hz = 12'000'000;
  // Pull-up resistors on the board: the two I2C buses (bit-banged on PF0/PF1, I2C3 on PA8/PC9).
  std::vector<Pin> board_pullups = {PF(0), PF(1), PA(8), PC(9)};
};

class Mcu;

// Seam to the layer above. sim/mcu models registers by id and never sees the vendor structs: the
// vendor library's stand-in (platform/hal) owns the register blocks the firmware uses and the
// library's own memory (SystemCoreClock, uwTick, ...), installs one binding at start-up, and the
// MCU calls it when it is created (bind every block to its model), destroyed (unbind: plain storage
// again) and powered on (library memory back to its reset values, as the C runtime does on the
// board). Without a binding the MCU works through its model interfaces alone.
class McuBinding {
 public:
  virtual void attach(Mcu &mcu) = 0;
  virtual void detach(Mcu &mcu) = 0;
  virtual void power_on(Mcu &mcu) = 0;

 protected:
  ~McuBinding() = default;
};
void set_mcu_binding(McuBinding *binding);

class Mcu final : public BoardPart {
 public:
  explicit Mcu(McuConfig config = {});
  ~Mcu() override;
  Mcu(const Mcu &) = delete;
  Mcu &operator=(const Mcu &) = delete;

  void power_on_reset() override;
  const McuConfig &config() const { return config_; }

  Rcc &rcc() { return *rcc_; }
  Gpio &gpio() { return *gpio_; }
  Dma &dma() { return *dma_; }
  Spi &spi1() { return *spi1_; }
  I2c &i2c3() { return *i2c3_; }
  Usart &usart3() { return *usart3_; }
  Usart &usart6() { return *usart6_; }
  Tim &tim1() { return *tim1_; }
  Tim &tim4() { return *tim4_; }
  Tim &tim5() { return *tim5_; }
  Tim &tim10() { return *tim10_; }
  Diagnostics &diag() { return diag_; }
  // The memory the DMA reaches, and where host buffers sit in it (sim/mcu/memory_map.h).
  MemoryMap &memory() { return memory_; }
  // Every peripheral, in power-on reset order.
  const std::vector<Peripheral *> &peripherals() const { return peripherals_; }
  Waveforms &waves() { return waves_; }

  // ---- alternate functions (the routing is in sim/mcu/pinmux.h): what the peripheral routed to
  // a pin in AF mode drives on it
  Drive af_drive(Pin p, unsigned af);
  // The timer channel a pin carries: the one its alternate function routes to it, as seen by
  // whatever is wired to the pin (an ESC, the heater, the LED). None when the pin is not in
  // alternate-function mode or its function there is no timer channel: a channel whose pin was
  // never routed reaches nothing outside the chip.
  std::optional<TimChannelView> pin_timer_channel(Pin p);

  // ---- observation
  bool level(Pin p) { return gpio_->level(p); }
  // Starts recording a pin's waveform (name defaults to the pin name, e.g. "PE9").
  void record(Pin p, std::string name = {});
  void write_vcd(const std::string &path);

  // Passed on to every peripheral: from the RCC when HCLK or a bus clock changed, or a clock
  // gate did; from the DMA when a stream starts serving a request.
  void clocks_changed();
  void gate_changed(ClockGate g, bool on);
  void dma_enabled(DmaRequest r);
  // Called by the GPIO when a pin gets a watcher.
  void gpio_watch_added(Pin p);

  // A register's value without side effects (no platform entry, no flag clearing).
  std::uint32_t peek(const Reg &r);

  // Diagnostics shortcut used by the models.
  void not_modelled(std::string text) { diag_.not_modelled(std::move(text)); }
  void misuse(std::string text) { diag_.misuse(std::move(text)); }

 private:
  template <class T, class... Args>
  std::unique_ptr<T> add(Args &&...args);
  void track_timer_pin(Pin p);

  McuConfig config_;
  Diagnostics diag_;
  MemoryMap memory_{diag_};
  Waveforms waves_;
  std::unique_ptr<Rcc> rcc_;
  std::unique_ptr<Gpio> gpio_;
  std::unique_ptr<Dma> dma_;
  std::unique_ptr<Spi> spi1_;
  std::unique_ptr<I2c> i2c3_;
  std::unique_ptr<Usart> usart3_, usart6_;
  std::unique_ptr<Tim> tim1_, tim4_, tim5_, tim10_;
  std::vector<Peripheral *> peripherals_;
  std::array<Peripheral *, kPeripheralIdCount> routed_{};  // by their id in the pin table
  // The timers among them, by the same id, found once (the devices sample their channels every
  // millisecond).
  std::array<Tim *, kPeripheralIdCount> timers_{};
};

namespace detail {
extern Mcu *g_mcu;
Mcu &make_mcu();
}  // namespace detail

// The MCU of this process's board; created on the board on first use. Inline: the library's pin
// and register calls start here.
inline Mcu &mcu() {
  if (detail::g_mcu == nullptr) [[unlikely]]
    return detail::make_mcu();
  return *detail::g_mcu;
}
inline bool mcu_exists() {
  return detail::g_mcu != nullptr;
}
// Fast path for the library's hot calls: the current MCU or null.
inline Mcu *mcu_if_present() {
  return detail::g_mcu;
}

// Cycles -> virtual nanoseconds at the current clock (relative durations).
std::uint64_t cycles_to_ns(Cycles c);

}  // namespace sim
