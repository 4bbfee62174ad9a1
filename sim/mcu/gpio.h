// GPIO ports A..I with the EXTI controller and the SYSCFG line mapping.
//
// A pin's level is resolved from everything that acts on it: the MCU's own output (output mode:
// push-pull drives the latch, open drain only pulls low; alternate-function mode: whatever the
// routed peripheral drives; input and analog: nothing), every device driver on the line, the
// internal pull selected in PUPDR and any pull resistor on the board. Strong drivers win over
// pulls; a low and a high driver at once is a short circuit (a misuse diagnostic, the line reads
// low); a line nobody drives or pulls floats and reads low.
//
// Level changes reach the EXTI lines (rising/falling triggers, pending bit, interrupt through the
// core), device watchers and the waveform recorder. Pins driven by a timer channel change level
// all the time; their level is computed when asked (IDR reads, level()), and their edges are
// delivered to watchers and the recorder by the timer only while someone watches them.
//
// A device that must not fight the MCU on a shared line (an open-drain slave waiting to pull a
// line the MCU still drives high) can watch the MCU's own drive of a pin instead of its level: it
// hears of every change of mcu_drive(pin) that a register write or a refresh brings.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "sim/mcu/peripheral.h"
#include "sim/mcu/pins.h"
#include "sim/mcu/reg.h"
#include "sim/mcu/register_table.h"

namespace sim {

class Mcu;

// ---- Register tables (reference manual values). Register ids: port * 16 + word for GPIOA..I,
// Gpio::kExtiBase + word for EXTI, Gpio::kSyscfgBase + word for SYSCFG.
// Reset values are those of ports C..I; ports A and B leave reset with their debug pins in their
// alternate function (see Gpio::reset).
inline constexpr RegisterInfo kGpioRegisters[] = {
    {"MODER", 0x00, 0, 0xFFFFFFFF, 0xFFFFFFFF},
    {"OTYPER", 0x04, 0, 0x0000FFFF, 0x0000FFFF},
    {"OSPEEDR", 0x08, 0, 0xFFFFFFFF, 0xFFFFFFFF},  // kept: edges are instant in the model
    {"PUPDR", 0x0C, 0, 0xFFFFFFFF, 0xFFFFFFFF},
    {"IDR", 0x10, 0, 0, 0},
    {"ODR", 0x14, 0, 0x0000FFFF, 0x0000FFFF},
    {"BSRR", 0x18, 0, 0xFFFFFFFF, 0xFFFFFFFF},
    {"LCKR", 0x1C, 0, 0x0001FFFF, 0},  // the configuration lock is not modelled
    {"AFR[0]", 0x20, 0, 0xFFFFFFFF, 0xFFFFFFFF},
    {"AFR[1]", 0x24, 0, 0xFFFFFFFF, 0xFFFFFFFF},
};
inline constexpr RegisterTable kGpioTable = make_register_table("GPIO", kGpioRegisters);
static_assert(kGpioTable.well_formed());

// Lines 16..22 (PVD, RTC, USB, Ethernet) have no source in the model; events (EMR) wake nothing.
inline constexpr RegisterInfo kExtiRegisters[] = {
    {"IMR", 0x00, 0, 0x007FFFFF, 0x0000FFFF},   {"EMR", 0x04, 0, 0x007FFFFF, 0},
    {"RTSR", 0x08, 0, 0x007FFFFF, 0x0000FFFF},  {"FTSR", 0x0C, 0, 0x007FFFFF, 0x0000FFFF},
    {"SWIER", 0x10, 0, 0x007FFFFF, 0x0000FFFF}, {"PR", 0x14, 0, 0x007FFFFF, 0x007FFFFF},
};
inline constexpr RegisterTable kExtiTable = make_register_table("EXTI", kExtiRegisters);
static_assert(kExtiTable.well_formed());

inline constexpr RegisterInfo kSyscfgRegisters[] = {
    {"MEMRMP", 0x00, 0, 0x00000003, 0},  // memory remapping: not modelled
    {"PMC", 0x04, 0, 0x00800000, 0},     // Ethernet interface selection: not modelled
    {"EXTICR[0]", 0x08, 0, 0x0000FFFF, 0x0000FFFF},
    {"EXTICR[1]", 0x0C, 0, 0x0000FFFF, 0x0000FFFF},
    {"EXTICR[2]", 0x10, 0, 0x0000FFFF, 0x0000FFFF},
    {"EXTICR[3]", 0x14, 0, 0x0000FFFF, 0x0000FFFF},
    {"", 0x18, 0, 0, 0},
    {"", 0x1C, 0, 0, 0},
    {"CMPCR", 0x20, 0, 0x00000001, 0},  // I/O compensation cell: not modelled
};
inline constexpr RegisterTable kSyscfgTable = make_register_table("SYSCFG", kSyscfgRegisters);
static_assert(kSyscfgTable.well_formed());

class Gpio final : public Peripheral {
 public:
  explicit Gpio(Mcu &mcu);
  void reset() override;

  // ---- register interface (GPIOx, EXTI, SYSCFG blocks)
  static constexpr unsigned kExtiBase = 200;
  static constexpr unsigned kSyscfgBase = 300;
  std::uint32_t read_register(unsigned id) override;
  void write_register(unsigned id, std::uint32_t value) override;
  std::uint32_t peek_register(unsigned id) override;

  // ---- direct paths for the library (same effect as the register accesses)
  // A port register by its word in the block (kGpioRegisters' order): the same checks and effects
  // as read_register / write_register of its id, for library calls that set up pins
  // (HAL_GPIO_Init) without going through the register block.
  enum PortWord : unsigned {
    kModer,
    kOtyper,
    kOspeedr,
    kPupdr,
    kIdr,
    kOdr,
    kBsrr,
    kLckr,
    kAfrl,
    kAfrh,
  };
  std::uint32_t read_port_register(int port, unsigned word);
  void write_port_register(int port, unsigned word, std::uint32_t v) { write_port(port, word, v); }
  // The same for a configuration word (MODER, OTYPER, OSPEEDR, PUPDR, AFR[0], AFR[1]), inline for
  // the library's pin set-up, which the bit-banged bus runs at every switch of SDA's direction:
  // these words are all in the table, so a read has nothing to report, and a write that leaves
  // the word as it stands with the port's clock on has no effect at all (no report, no pin to
  // resolve again), so it ends there.
  std::uint32_t read_config(int port, unsigned word) {
    if (!config(word)) return read_port_register(port, word);
    return port_clock(port) ? config_word(port, word) : 0u;
  }
  void write_config(int port, unsigned word, std::uint32_t v) {
    if (config(word) && config_word(port, word) == v && port_clock(port)) [[likely]]
      return;
    write_port(port, word, v);
  }
  void write_bsrr(int port, std::uint32_t bsrr);
  std::uint16_t read_idr(int port);
  std::uint16_t read_odr(int port) const;

  // ---- configuration view
  // 0 input, 1 output, 2 alternate function, 3 analog
  unsigned mode(Pin p) const { return (ports_[p.port].moder >> (2 * p.index)) & 3u; }
  bool open_drain(Pin p) const;
  unsigned alternate(Pin p) const;
  Pull internal_pull(Pin p) const;
  bool port_clock(int port) const;
  bool in_af(Pin p, unsigned af) const { return mode(p) == 2 && alternate(p) == af; }
  // Moves on with every change of a pin's mode or alternate function (and at reset): what a
  // peripheral worked out from in_af() holds while it stands.
  std::uint64_t routing_generation() const { return routing_generation_; }

  // ---- levels
  bool level(Pin p);       // resolved level now
  Drive mcu_drive(Pin p);  // what the MCU itself does to the pin now
  void set_external_pull(Pin p, Pull pull);
  // Re-resolves every pin in alternate-function mode (a peripheral changed what it drives).
  void refresh_af();
  // Re-resolves one pin (its dynamic source reports an edge).
  void refresh(Pin p);

  // ---- device side
  void driver_changed(Pin p, Drive before, Drive after);
  using Watcher = std::function<void(Pin, bool level)>;
  int watch(Pin p, Watcher fn);  // returns a handle for unwatch
  // The same without type erasure, for models on lines that change all the time (a bit-banged
  // bus): `fn(context, pin, level)` at each edge.
  using WatchFn = void (*)(void *context, Pin, bool level);
  int watch(Pin p, WatchFn fn, void *context);
  void unwatch(int handle);
  std::vector<Pin> watched_pins() const;
  // `fn(context, pin, drive)` whenever the MCU's own drive of the pin changes (mode, output type,
  // latch or alternate function written, or a routed peripheral's refresh), once the pin's level
  // has settled. A reset of the GPIO is no change they hear of. The watcher may drive the line
  // and add or remove drive watches while it runs.
  using DriveWatchFn = void (*)(void *context, Pin, Drive now);
  int watch_drive(Pin p, DriveWatchFn fn, void *context);  // returns a handle for unwatch_drive
  void unwatch_drive(int handle);

  // Pins whose level changes without a GPIO-visible cause (timer outputs) register a provider.
  using DynamicLevel = std::function<Drive()>;

  // ---- EXTI view
  std::uint32_t exti_pending() const { return exti_[5]; }
  int exti_port(int line) const;  // SYSCFG mapping of the line

 private:
  // 128 bytes apart, so that finding a port's record is a shift (every pin write does it).
  struct alignas(128) Port {
    std::uint32_t moder = 0, otyper = 0, ospeedr = 0, pupdr = 0, odr = 0, lckr = 0;
    std::uint32_t afr[2] = {0, 0};
    std::uint16_t level = 0;  // last resolved levels
    std::array<std::uint8_t, 16> ext_low{}, ext_high{};
    std::array<Pull, 16> ext_pull{};
    std::uint16_t ext_driven = 0;  // pins with a device's driver driving (ext_low or ext_high)
    std::uint16_t watched = 0;
    std::uint16_t crowded = 0;        // pins with more than one watch
    std::uint16_t drive_watched = 0;  // pins with a drive watch: the others cost one test
    std::uint16_t exti_armed = 0;     // EXTI lines mapped to this port with a trigger selected
    // What a latch write needs, kept up to date by classify() and update_pin_watches(), so that
    // the write of one pin asks one mask instead of the registers. Pins no device drives and no
    // drive watch follows: output pins (their level follows the latch alone) and input pins (the
    // latch has no say in their level).
    std::uint16_t latch_only = 0, latch_inert = 0;
    std::uint16_t outputs = 0, inputs = 0;  // by MODER
    std::uint16_t high_when_set = 0;        // pins a set latch makes high (push-pull or pulled up)
    std::uint16_t lone = 0;                 // pins with one watch and no EXTI trigger
  };
  // After a change of these pins' mode, output type or pulls.
  void classify(int port, std::uint16_t pins);
  // After a change of which pins a device drives or a drive watch follows.
  static void update_latch(Port &pt) {
    const auto plain = static_cast<std::uint16_t>(~(pt.ext_driven | pt.drive_watched));
    pt.latch_only = pt.outputs & plain;
    pt.latch_inert = pt.inputs & plain;
  }
  Drive own_drive(Pin p);  // mcu_drive
  static constexpr bool config(unsigned word) {
    return word <= kPupdr || word == kAfrl || word == kAfrh;
  }
  std::uint32_t config_word(int port, unsigned word) const {
    const Port &pt = ports_[port];
    switch (word) {
      case kModer:
        return pt.moder;
      case kOtyper:
        return pt.otyper;
      case kOspeedr:
        return pt.ospeedr;
      case kPupdr:
        return pt.pupdr;
      case kAfrl:
        return pt.afr[0];
      case kAfrh:
        return pt.afr[1];
      default:
        return 0u;  // not a configuration word: never asked
    }
  }
  void resolve(int port, std::uint16_t mask);
  void resolve_pin(int port, int index);
  [[gnu::noinline]] void resolve_driven(int port, int index);
  void settle(int port, int index, bool level);
  bool undriven(int port, int index) const;
  bool undriven_level(int port, int index);
  [[gnu::noinline]] void resolve_each(int port, std::uint16_t mask);
  bool compute_level(int port, int index);
  [[gnu::noinline]] bool compute_driven_level(int port, int index);
  [[gnu::cold, gnu::noinline]] void report_short(Pin p);
  [[gnu::noinline]] void edge(Pin p, bool level);
  void call_watchers(const Port &pt, Pin p, bool level);
  [[gnu::noinline]] void resolve_drive_watched(int port, std::uint16_t mask);
  void drive_touched(int port, std::uint16_t pins);
  [[gnu::noinline]] void free_retired();
  [[gnu::noinline]] void record_edge(Pin p, bool level);
  void exti_edge(int line, int port, bool rising);
  void update_exti_armed();  // after a change of the line mapping or of the trigger selection
  void exti_raise(std::uint32_t lines);
  void exti_pend(std::uint32_t lines);  // pend the interrupts of these lines
  bool writable(int port, const char *what);
  [[gnu::cold, gnu::noinline]] void report_unclocked_write(int port, const char *what);
  // Writes by block: SYSCFG and EXTI by word, a GPIO port by word.
  void write_syscfg(unsigned word, std::uint32_t v);
  void write_exti(unsigned word, std::uint32_t v);
  void write_port(int port, unsigned word, std::uint32_t v);
  std::uint32_t peek_port(int port, unsigned word);

  Mcu &mcu_;
  std::array<Port, kPortCount> ports_{};
  std::uint64_t routing_generation_ = 0;
  std::uint32_t exti_[6] = {};              // IMR, EMR, RTSR, FTSR, SWIER, PR
  std::uint32_t syscfg_[9] = {};            // MEMRMP, PMC, EXTICR1..4, reserved x2, CMPCR
  std::uint32_t shorted_[kPortCount] = {};  // pins already reported as shorted
  struct Watch {
    int handle;
    Pin pin;
    WatchFn call;
    void *context;
    Watcher fn;  // the type-erased watcher `call` forwards to, if any
  };
  int add_watch(std::unique_ptr<Watch> w);
  // Every watch in the order it was made (owning), and per pin the watches on that pin in the same
  // order, so that an edge calls its own watchers without a look at anyone else's. A watcher may
  // add or remove watches while it runs: the nodes stay where they are, and one removed during a
  // dispatch is kept alive until the outermost dispatch is over.
  std::vector<std::unique_ptr<Watch>> watches_;
  std::array<std::vector<Watch *>, kPortCount * 16> by_pin_{};
  // Each pin's first watch, as it stands in by_pin_, held flat: an edge on a pin with one watcher
  // (the bit-banged bus's lines) calls it without going through the list and its node.
  struct FirstWatch {
    WatchFn call = nullptr;
    void *context = nullptr;
  };
  std::array<FirstWatch, kPortCount * 16> first_{};
  void update_pin_watches(Pin p);  // after a change of the pin's list
  [[gnu::noinline]] void call_more_watchers(Pin p, bool level);
  std::vector<std::unique_ptr<Watch>> retired_;
  int dispatching_ = 0;
  int next_watch_ = 1;
  // Few (one per bit-banged slave), so a plain list; each keeps the drive its watcher last heard
  // of, so that only real changes reach it. One removed during a dispatch is only marked (call
  // null) and dropped when the outermost dispatch is over.
  struct DriveWatch {
    int handle;
    Pin pin;
    Drive last;
    DriveWatchFn call;
    void *context;
  };
  std::vector<DriveWatch> drive_watches_;
  int drive_dispatching_ = 0;
  bool drive_retired_ = false;  // some are marked for removal
};

// A device's driver on one line. Push-pull drivers drive both levels; open-drain drivers only pull
// low (set(true) releases). A new driver starts released. Destroying it releases the line.
class PinDriver {
 public:
  enum class Kind : std::uint8_t { kPushPull, kOpenDrain };
  PinDriver(Mcu &mcu, Pin pin, Kind kind);
  ~PinDriver();
  PinDriver(const PinDriver &) = delete;
  PinDriver &operator=(const PinDriver &) = delete;

  void set(bool high);  // open drain: false pulls low, true releases
  void release();
  Pin pin() const { return pin_; }
  Drive drive() const { return drive_; }

 private:
  void apply(Drive d);
  Mcu &mcu_;
  Pin pin_;
  Kind kind_;
  Drive drive_ = Drive::kNone;
};

}  // namespace sim
