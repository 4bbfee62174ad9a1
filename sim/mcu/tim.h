// General-purpose and advanced timers (TIM1, TIM4, TIM5, TIM10) in up-counting mode with PWM
// outputs. The counter is not stepped: its value, the update events and the channel outputs are
// computed from the cycle clock when someone looks (a register access, a pin level, a channel
// query), so a running timer costs nothing between accesses.
//
// PSC is always preloaded (it takes effect at the next update event), ARR when ARPE is set, and a
// channel's compare register when its OCxPE bit is set; EGR.UG forces an update. PWM mode 1 drives
// the output active while CNT < CCR, mode 2 the opposite; CCxP inverts; CCxE enables the output,
// and on TIM1 the main output enable (BDTR.MOE) as well. An output that is not enabled does not
// drive its pin.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>

#include "sim/mcu/core.h"
#include "sim/mcu/event.h"
#include "sim/mcu/peripheral.h"
#include "sim/mcu/pins.h"
#include "sim/mcu/rcc.h"
#include "sim/mcu/reg.h"
#include "sim/mcu/register_table.h"
#include "sim/mcu/soc.h"

namespace sim {

class Mcu;

// ---- Register table (reference manual values, TIM1's block: the other timers leave out what they
// do not have); a register's id is its word in the block.
inline constexpr RegisterInfo kTimRegisters[] = {
    {"CR1", 0x00, 0, 0x000003FF, 0x00000081},    // down, centre-aligned, one-pulse: not modelled
    {"CR2", 0x04, 0, 0x00007FFD, 0},             // master modes and idle states: kept only
    {"SMCR", 0x08, 0, 0x0000FFF7, 0},            // slave modes and external clocks: not modelled
    {"DIER", 0x0C, 0, 0x00007FFF, 0},            // interrupts and DMA requests: not modelled
    {"SR", 0x10, 0, 0x00001EFF, 0x00000001},     // flags clear by writing 0
    {"EGR", 0x14, 0, 0x000000FF, 0x00000001},    // write-only: UG only
    {"CCMR1", 0x18, 0, 0x0000FFFF, 0x00007878},  // output compare: preload and mode
    {"CCMR2", 0x1C, 0, 0x0000FFFF, 0x00007878},
    {"CCER", 0x20, 0, 0x0000FFFF, 0x00003333},  // complementary outputs: not modelled
    {"CNT", 0x24, 0, 0xFFFFFFFF, 0xFFFFFFFF},   // 32 bits on TIM2 and TIM5, 16 on the others
    {"PSC", 0x28, 0, 0x0000FFFF, 0x0000FFFF},
    // The counter's maximum (0xFFFFFFFF on the 32-bit timers).
    {"ARR", 0x2C, 0x0000FFFF, 0xFFFFFFFF, 0xFFFFFFFF},
    {"RCR", 0x30, 0, 0x000000FF, 0},  // repetition counter: not modelled
    {"CCR1", 0x34, 0, 0xFFFFFFFF, 0xFFFFFFFF},
    {"CCR2", 0x38, 0, 0xFFFFFFFF, 0xFFFFFFFF},
    {"CCR3", 0x3C, 0, 0xFFFFFFFF, 0xFFFFFFFF},
    {"CCR4", 0x40, 0, 0xFFFFFFFF, 0xFFFFFFFF},
    {"BDTR", 0x44, 0, 0x0000FFFF, 0x00008000},  // the main output enable only
    {"DCR", 0x48, 0, 0x00001F1F, 0, false},     // DMA bursts: not modelled
    {"DMAR", 0x4C, 0, 0x0000FFFF, 0, false},
    {"OR", 0x50, 0, 0x00000CC3, 0},  // input remapping (TIM2, TIM5, TIM11): kept only
};
inline constexpr RegisterTable kTimTable = make_register_table("TIM", kTimRegisters);
static_assert(kTimTable.well_formed());

namespace tim {
inline constexpr unsigned kCr1 = kTimTable.word("CR1"), kCr2 = kTimTable.word("CR2"),
                          kSmcr = kTimTable.word("SMCR"), kDier = kTimTable.word("DIER"),
                          kSr = kTimTable.word("SR"), kEgr = kTimTable.word("EGR"),
                          kCcmr1 = kTimTable.word("CCMR1"), kCcmr2 = kTimTable.word("CCMR2"),
                          kCcer = kTimTable.word("CCER"), kCnt = kTimTable.word("CNT"),
                          kPsc = kTimTable.word("PSC"), kArr = kTimTable.word("ARR"),
                          kRcr = kTimTable.word("RCR"), kCcr1 = kTimTable.word("CCR1"),
                          kCcr2 = kTimTable.word("CCR2"), kCcr3 = kTimTable.word("CCR3"),
                          kCcr4 = kTimTable.word("CCR4"), kBdtr = kTimTable.word("BDTR"),
                          kOr = kTimTable.word("OR");
namespace cr1 {
inline constexpr Field kCen{0}, kUdis{1}, kUrs{2}, kOpm{3}, kDir{4}, kCms{5, 2}, kArpe{7},
    kCkd{8, 2};
}
namespace smcr {
inline constexpr Field kSms{0, 3}, kEce{14};
}
namespace sr {
inline constexpr Field kUif{0};
}
namespace egr {
inline constexpr Field kUg{0};
}
// Channel 1's fields in CCMR1 (output compare); channel 2's are 8 bits up, channels 3 and 4 the
// same in CCMR2.
namespace ccmr {
inline constexpr Field kCc1s{0, 2}, kOc1fe{2}, kOc1pe{3}, kOc1m{4, 3}, kOc1ce{7};
inline constexpr unsigned kStride = 8;
// Output compare modes (OCxM).
inline constexpr std::uint32_t kForceActive = 5, kPwm1 = 6, kPwm2 = 7;
}  // namespace ccmr
// Channel 1's fields; channel n's are 4 * (n - 1) bits up.
namespace ccer {
inline constexpr Field kCc1e{0}, kCc1p{1}, kCc1ne{2}, kCc1np{3};
inline constexpr unsigned kStride = 4;
}  // namespace ccer
namespace bdtr {
inline constexpr Field kBke{12}, kMoe{15};
}
}  // namespace tim

struct TimChannelView {
  bool output_enabled = false;  // the pin is driven by the channel
  bool counting = false;        // the counter runs (CEN and clock on)
  std::uint32_t compare = 0;    // the compare value in effect (after preload)
  std::uint64_t period_ns = 0;  // PWM period in effect
  std::uint64_t high_ns = 0;    // time the output is high in each period
};

class Tim final : public Peripheral {
 public:
  // The instance's wiring is its row of the SoC table; the rest is what kind of timer it is.
  struct Kind {
    const SocWiring *wiring;
    bool advanced;  // TIM1: main output enable, repetition counter, complementary outputs
    bool wide;      // 32-bit counter (TIM5)
    int channels;
  };
  static const Kind kTim1, kTim4, kTim5, kTim10;

  Tim(Mcu &mcu, const Kind &kind);
  ~Tim();
  void reset() override;
  std::uint32_t read_register(unsigned id) override;
  void write_register(unsigned id, std::uint32_t value) override;

  // The core clock changed, or the timer's clock gate did: re-anchor the counter.
  void clocks_changed() override;
  bool uses_gate(ClockGate g) const override { return g == kind_.wiring->gate; }
  void gate_changed(bool) override { clocks_changed(); }
  Drive af_drive(AfSignal signal) override { return output(af_channel(signal)); }

  // ---- view (channels 1..4)
  TimChannelView channel(int ch);
  Drive output(int ch);  // what the channel drives on its pin now
  std::uint32_t counter();
  std::uint32_t arr_active();
  std::uint32_t psc_active();
  bool counting() const { return running_; }
  std::uint64_t tick_ns() const;  // one counter step
  const Kind &kind() const { return kind_; }
  std::uint64_t updates() {
    catch_up();
    return updates_;
  }

  // Edges of a channel output for watchers and the recorder: while set, `on_edge` runs at each
  // change of the channel's drive.
  void track(int ch, std::function<void()> on_edge);
  void untrack(int ch);

 private:
  std::uint32_t reg(unsigned id) const;
  Cycles tick_cycles() const;
  std::uint32_t counter_max() const { return kind_.wide ? 0xFFFFFFFFu : 0xFFFFu; }
  void catch_up();
  Cycles next_update() const;
  void update_event(Cycles at);
  void rebase(std::uint32_t count);
  void anchor_now();
  void set_running();
  bool preload(int ch) const;
  std::uint32_t oc_mode(int ch) const;
  bool ref(int ch, std::uint32_t cnt) const;
  void outputs_changed();
  void arm_tracking(int ch);
  void edge_due(int ch);
  Cycles next_edge(int ch);

  Mcu &mcu_;
  const Kind &kind_;
  std::uint32_t r_[kTimTable.count] =
      {};  // register values as written (CCR = the preload register)
  bool running_ = false;
  Cycles seg_start_ = 0;  // cycle at which the counter held seg_cnt_
  std::uint32_t seg_cnt_ = 0;
  std::uint32_t psc_ = 0, arr_ = 0;  // in effect
  std::uint32_t ccr_[4] = {};        // in effect
  std::uint32_t ratio_ = 1;          // core cycles per timer clock
  std::uint64_t updates_ = 0;
  struct Track {
    std::function<void()> fn;
    bool on = false;
    std::unique_ptr<Event> edge;  // the channel's next edge, in core cycles
  };
  Track track_[4];
};

}  // namespace sim
