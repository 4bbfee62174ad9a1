// The CMSIS core on the simulated Cortex-M4: intrinsics, NVIC functions and the SCB and SysTick
// register blocks, all as platform entries on the board's core.
#include "stm32f407xx.h"

#include "sim/mcu/core.h"
#include "sim/mcu/costs.h"
#include "sim/mcu/systick.h"

namespace sim {

namespace {

// Implements the Cortex-M4 intrinsics, NVIC functions and system registers on top of the
// simulator's core object. Register reads and writes go through proxies bound at start-up to two
// forwarding models, while the functions call the core directly. Most operations first enter the
// core with a cost, and that entry is where a pending interrupt can be taken, so the order of
// entry and state change decides what gets in. With no core present, calls do nothing or return a
// fixed or stored value.
void intrinsic() {
  if (core_exists()) core().enter(cost::kIntrinsic);
}

// Device interrupts number from 0 and system exceptions are negative, so adding the first
// interrupt's exception number puts both on one scale: SysTick, at -1, becomes 15.
int exception_of(IRQn_Type irqn) {
  return static_cast<int>(irqn) + exc::kFirstIrq;
}

// Forwards the SysTick registers to the core's SysTick model, and keeps plain values while no
// board is powered on.
class SysTickForward final : public RegisterModel {
 public:
  std::uint32_t read_register(unsigned id) override {
    if (!core_exists()) return id < 4 ? idle_[id] : 0;
    SysTickModel &st = core().systick();
    // VAL and LOAD are read on every turn of a busy-wait; neither read has a side effect.
    if (id == SysTickModel::kVal) return st.value();
    if (id == SysTickModel::kLoad) return st.load();
    return st.read_register(id);
  }
  void write_register(unsigned id, std::uint32_t v) override {
    if (core_exists())
      core().systick().write_register(id, v);
    else if (id < 4)
      idle_[id] = v;
  }

 private:
  std::uint32_t idle_[4] = {};
};

// ICSR and AIRCR views of the core's exception state.
class ScbForward final : public RegisterModel {
 public:
  enum : unsigned { kIcsr = 0, kAircr = 1 };
  std::uint32_t read_register(unsigned id) override {
    // With no core, AIRCR still reads with its fixed upper half and a priority grouping of 0.
    if (!core_exists()) return id == kAircr ? 0xFA050000u : 0;
    Core &c = core();
    if (id == kIcsr) {
      std::uint32_t v = static_cast<std::uint32_t>(c.current_exception()) & SCB_ICSR_VECTACTIVE_Msk;
      const int pend = c.highest_pending();
      v |=
          (static_cast<std::uint32_t>(pend) << SCB_ICSR_VECTPENDING_Pos) & SCB_ICSR_VECTPENDING_Msk;
      // Set when at most one exception is active, so returning from it would lead back to thread
      // code.
      if (c.active_depth() <= 1) v |= SCB_ICSR_RETTOBASE_Msk;
      // Starts at the first device interrupt, so a pending PendSV or SysTick does not count here;
      // those have bits of their own. One hit is enough, so the scan stops there.
      for (int n = exc::kFirstIrq; n < exc::kVectorCount; ++n)
        if (c.is_pending(n)) {
          v |= SCB_ICSR_ISRPENDING_Msk;
          break;
        }
      if (c.is_pending(exc::kPendSv)) v |= SCB_ICSR_PENDSVSET_Msk;
      if (c.is_pending(exc::kSysTick)) v |= SCB_ICSR_PENDSTSET_Msk;
      if (c.is_pending(exc::kNmi)) v |= SCB_ICSR_NMIPENDSET_Msk;
      return v;
    }
    if (id == kAircr) return 0xFA050000u | (c.priority_grouping() << SCB_AIRCR_PRIGROUP_Pos);
    return 0;
  }
  void write_register(unsigned id, std::uint32_t v) override {
    if (!core_exists()) return;
    Core &c = core();
    if (id == kIcsr) {
      // Clears are handled before sets, so a write carrying both bits for one exception leaves it
      // pending.
      if (v & SCB_ICSR_PENDSVCLR_Msk) c.clear_pending(exc::kPendSv);
      if (v & SCB_ICSR_PENDSTCLR_Msk) c.clear_pending(exc::kSysTick);
      if (v & SCB_ICSR_PENDSVSET_Msk) c.set_pending(exc::kPendSv);
      if (v & SCB_ICSR_PENDSTSET_Msk) c.set_pending(exc::kSysTick);
      if (v & SCB_ICSR_NMIPENDSET_Msk) c.set_pending(exc::kNmi);
    } else if (id == kAircr) {
      if ((v >> SCB_AIRCR_VECTKEY_Pos) != 0x05FAu) return;  // writes without the key are ignored
      c.set_priority_grouping((v & SCB_AIRCR_PRIGROUP_Msk) >> SCB_AIRCR_PRIGROUP_Pos);
      if (v & SCB_AIRCR_SYSRESETREQ_Msk) {
        c.set_ending_detail("system reset requested (not modelled)");
        // A reset is not simulated: the run is ended with an error and a detail text instead of
        // starting over.
        c.end_run(Ending::kHostError);
      }
    }
  }
};

SysTickForward systick_forward;
ScbForward scb_forward;

}  // namespace

SCB_Type scb_registers;
SysTick_Type systick_registers;

namespace {
// Binds the proxies at start-up; the models above outlive every board.
struct Binder {
  // The register blocks and models are defined earlier in this file, so they are already
  // constructed when this runs.
  Binder() {
    systick_registers.CTRL.bind(&systick_forward, SysTickModel::kCtrl);
    systick_registers.LOAD.bind(&systick_forward, SysTickModel::kLoad);
    systick_registers.VAL.bind(&systick_forward, SysTickModel::kVal);
    // A busy-wait reads both on every turn: the core keeps them on its gate.
    systick_registers.LOAD.set_live(kLiveSysTickLoad);
    systick_registers.VAL.set_live(kLiveSysTickVal);
    systick_registers.CALIB.bind(&systick_forward, SysTickModel::kCalib);
    scb_registers.ICSR.bind(&scb_forward, ScbForward::kIcsr);
    scb_registers.AIRCR.bind(&scb_forward, ScbForward::kAircr);
    const_cast<uint32_t &>(scb_registers.CPUID) = 0x410FC241u;  // Cortex-M4 r0p1
    scb_registers.CCR = SCB_CCR_STKALIGN_Msk;
  }
} binder;
}  // namespace

}  // namespace sim

using sim::core;
using sim::core_exists;

void __disable_irq(void) {
  if (!core_exists()) return;
  // Entering before the mask is set leaves a last chance for a pending interrupt; after the next
  // line it has to wait.
  core().enter(sim::cost::kIntrinsic);
  core().set_primask(1);
}
void __enable_irq(void) {
  if (!core_exists()) return;
  core().set_primask(0);
  core().enter(sim::cost::kIntrinsic);  // a pending interrupt is taken right here
}
void __NOP(void) {
  sim::intrinsic();
}
void __WFI(void) {
  if (core_exists()) core().wait_for_interrupt();
}
void __WFE(void) {
  if (core_exists()) core().wait_for_event();
}
void __SEV(void) {
  sim::intrinsic();
}
void __DSB(void) {
  sim::intrinsic();
}
void __ISB(void) {
  sim::intrinsic();
}
void __DMB(void) {
  sim::intrinsic();
}
uint32_t __get_PRIMASK(void) {
  if (!core_exists()) return 0;
  core().enter(sim::cost::kIntrinsic);
  return core().primask();
}
void __set_PRIMASK(uint32_t priMask) {
  if (!core_exists()) return;
  // Just bit 0 counts. Masking enters first and then sets, unmasking clears first and then enters,
  // as in the two functions above.
  if (priMask & 1u) {
    core().enter(sim::cost::kIntrinsic);
    core().set_primask(1);
  } else {
    core().set_primask(0);
    core().enter(sim::cost::kIntrinsic);
  }
}
uint32_t __get_BASEPRI(void) {
  if (!core_exists()) return 0;
  core().enter(sim::cost::kIntrinsic);
  return core().basepri();
}
void __set_BASEPRI(uint32_t basePri) {
  if (!core_exists()) return;
  const uint32_t old = core().basepri();
  // Keeps the four priority bits the chip has: 0x5F becomes 0x50.
  const uint32_t v = basePri & 0xF0u;
  // Raising the mask takes effect before anything else can come in; lowering it lets a pending
  // interrupt in at once.
  if (v != 0 && (old == 0 || v < old)) {
    core().enter(sim::cost::kIntrinsic);
    core().set_basepri(v);
  } else {
    core().set_basepri(v);
    core().enter(sim::cost::kIntrinsic);
  }
}
void __set_BASEPRI_MAX(uint32_t basePri) {
  if (!core_exists()) return;
  const uint32_t v = basePri & 0xF0u;
  const uint32_t old = core().basepri();
  // The mask can be tightened but never loosened: with 0x50 in force, 0x40 is taken, while 0x60
  // and 0 are ignored and cost just the instruction.
  if (v != 0 && (old == 0 || v < old))
    __set_BASEPRI(v);
  else
    sim::intrinsic();
}
uint32_t __get_IPSR(void) {
  if (!core_exists()) return 0;
  core().enter(sim::cost::kIntrinsic);
  return static_cast<uint32_t>(core().current_exception());
}
uint32_t __get_CONTROL(void) {
  sim::intrinsic();
  // Zero stands for privileged code on the main stack, whatever the program does.
  return 0;
}

void NVIC_SetPriorityGrouping(uint32_t PriorityGroup) {
  // The key in the upper half is required; the AIRCR model drops a write without it.
  SCB->AIRCR =
      (0x05FAu << SCB_AIRCR_VECTKEY_Pos) | ((PriorityGroup & 7u) << SCB_AIRCR_PRIGROUP_Pos);
}
uint32_t NVIC_GetPriorityGrouping(void) {
  return (SCB->AIRCR & SCB_AIRCR_PRIGROUP_Msk) >> SCB_AIRCR_PRIGROUP_Pos;
}
void NVIC_EnableIRQ(IRQn_Type IRQn) {
  sim::register_access_entry();
  // Negative numbers are system exceptions, which have no enable bit in the NVIC, so they are
  // skipped.
  if (core_exists() && IRQn >= 0) core().enable_irq(IRQn);
  sim::register_access_entry();  // an interrupt already pending is taken at once
}
uint32_t NVIC_GetEnableIRQ(IRQn_Type IRQn) {
  sim::register_access_entry();
  return core_exists() && IRQn >= 0 && core().irq_enabled(IRQn) ? 1u : 0u;
}
void NVIC_DisableIRQ(IRQn_Type IRQn) {
  sim::register_access_entry();
  if (core_exists() && IRQn >= 0) core().disable_irq(IRQn);
}
uint32_t NVIC_GetPendingIRQ(IRQn_Type IRQn) {
  sim::register_access_entry();
  return core_exists() && IRQn >= 0 && core().is_pending(sim::exception_of(IRQn)) ? 1u : 0u;
}
void NVIC_SetPendingIRQ(IRQn_Type IRQn) {
  sim::register_access_entry();
  if (core_exists() && IRQn >= 0) core().set_pending(sim::exception_of(IRQn));
  // This second entry lets the interrupt just made pending run before the caller goes on, if its
  // priority and the masks allow it.
  sim::register_access_entry();
}
void NVIC_ClearPendingIRQ(IRQn_Type IRQn) {
  sim::register_access_entry();
  if (core_exists() && IRQn >= 0) core().clear_pending(sim::exception_of(IRQn));
}
uint32_t NVIC_GetActive(IRQn_Type IRQn) {
  sim::register_access_entry();
  // Has no check for negative numbers, so system exceptions can be queried as well.
  return core_exists() && core().is_active(sim::exception_of(IRQn)) ? 1u : 0u;
}
void NVIC_SetPriority(IRQn_Type IRQn, uint32_t priority) {
  sim::register_access_entry();
  // Priorities sit in the top bits of the byte: with four bits, 5 is stored as 0x50. A value of 16
  // becomes 0x100 and is cut to 0, the most urgent level.
  const uint8_t value = static_cast<uint8_t>((priority << (8U - __NVIC_PRIO_BITS)) & 0xFFu);
  const int n = sim::exception_of(IRQn);
  // System handler priorities are also mirrored in SHP, which starts at exception 4: SysTick,
  // number 15, goes to SHP[11], the last entry.
  if (IRQn < 0 && n >= 4) SCB->SHP[n - 4] = value;
  if (core_exists()) core().set_priority(n, value);
}
uint32_t NVIC_GetPriority(IRQn_Type IRQn) {
  sim::register_access_entry();
  if (!core_exists()) return 0;
  return static_cast<uint32_t>(core().priority(sim::exception_of(IRQn))) >> (8U - __NVIC_PRIO_BITS);
}
void NVIC_SystemReset(void) {
  // The grouping bits are zero in this write, so the model sets grouping 0 before it ends the run.
  SCB->AIRCR = (0x05FAu << SCB_AIRCR_VECTKEY_Pos) | SCB_AIRCR_SYSRESETREQ_Msk;
  sim::intrinsic();
}

uint32_t SysTick_Config(uint32_t ticks) {
  // Reload is 24 bits wide, so ticks may be 1 to 0x1000000; a value outside that returns 1 and
  // changes nothing.
  if (ticks == 0 || ticks - 1u > SysTick_LOAD_RELOAD_Msk) return 1u;
  // Counting includes zero, so 168000 ticks need a reload of 167999.
  SysTick->LOAD = ticks - 1u;
  // Gives the tick the least urgent level, 15 with four priority bits.
  NVIC_SetPriority(SysTick_IRQn, (1u << __NVIC_PRIO_BITS) - 1u);
  // The counter is cleared before it is enabled, so the first period starts from the new reload
  // value and not from a leftover count.
  SysTick->VAL = 0u;
  SysTick->CTRL = SysTick_CTRL_CLKSOURCE_Msk | SysTick_CTRL_TICKINT_Msk | SysTick_CTRL_ENABLE_Msk;
  return 0u;
}
