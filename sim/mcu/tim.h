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
#include "sim/mcu/soc.h"

namespace sim {

class Mcu;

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
  bool ref(int ch, std::uint32_t cnt) const;
  void outputs_changed();
  void arm_tracking(int ch);
  void edge_due(int ch);
  Cycles next_edge(int ch);

  Mcu &mcu_;
  const Kind &kind_;
  std::uint32_t r_[21] = {};  // register values as written (CCR = the preload register)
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
