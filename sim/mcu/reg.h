// Memory-mapped registers on the host. A register whose access has side effects on the board
// (a counter that runs, a status bit cleared by reading, a compare value that is preloaded) is a
// sim::Reg bound to the peripheral model behind it, so that firmware code reads and writes it with
// the same expressions as on the board (`SysTick->VAL`, `htim1.Instance->CCR1 = 1100`). Every
// access is a platform entry: it charges the core and lets due events and interrupts happen first.
// An unbound Reg is plain storage.
//
// Seam: this header is the one piece of sim/mcu that the vendor register blocks above it see
// (platform/hal's stm32f407xx.h and core_cm4.h declare their fields as sim::Reg). The blocks
// themselves, their instance pointers and the binding of each block to its model live in
// platform/hal (src/device_registers.cpp); sim/mcu knows register ids, never the vendor structs.
#pragma once

#include <cstdint>

#include "sim/mcu/costs.h"
#include "sim/mcu/entry_gate.h"

namespace sim {

class RegisterModel {
 public:
  virtual std::uint32_t read_register(unsigned id) = 0;
  virtual void write_register(unsigned id, std::uint32_t value) = 0;
  // The value a read would return, without its side effects (status bits cleared by reading,
  // received data consumed); for observation. Models whose reads have effects override it.
  virtual std::uint32_t peek_register(unsigned id) { return read_register(id); }

 protected:
  ~RegisterModel() = default;
};

// Charges one register access at the core.
inline void register_access_entry() {
  enter_platform(cost::kRegisterAccess);
}

class Reg {
 public:
  Reg() = default;
  Reg(const Reg &) = delete;

  void bind(RegisterModel *model, unsigned id) {
    model_ = model;
    id_ = static_cast<std::uint16_t>(id);
  }
  RegisterModel *model() const { return model_; }
  unsigned id() const { return id_; }
  // The stored value (what an unbound register holds); no platform entry.
  std::uint32_t peek() const { return value_; }
  void poke(std::uint32_t v) { value_ = v; }

  // The value is one the core keeps on its gate (LiveValueId) while its span holds; the model
  // still answers outside it.
  void set_live(LiveValueId live) { live_ = static_cast<std::int16_t>(live); }

  [[gnu::always_inline]] std::uint32_t read() const {
    register_access_entry();
    // The gate is read on every path (it is a load either way), so that the compiler can carry
    // the core's clock in a register from one inlined entry to the next.
    const EntryGate &g = *g_entry_gate;
    const std::uint64_t now = g.now;
    if (live_ >= 0) {
      const LiveValue &v = g.live[live_];
      if (now - v.from < v.span) [[likely]]
        return static_cast<std::uint32_t>(v.offset - (now & v.count_mask));
    }
    return model_ ? model_->read_register(id_) : value_;
  }
  void write(std::uint32_t v) {
    register_access_entry();
    if (model_)
      model_->write_register(id_, v);
    else
      value_ = v;
  }

  [[gnu::always_inline]] operator std::uint32_t() const { return read(); }
  Reg &operator=(std::uint32_t v) {
    write(v);
    return *this;
  }
  Reg &operator=(const Reg &other) {
    write(other.read());
    return *this;
  }
  Reg &operator|=(std::uint32_t v) {
    write(read() | v);
    return *this;
  }
  Reg &operator&=(std::uint32_t v) {
    write(read() & v);
    return *this;
  }
  Reg &operator^=(std::uint32_t v) {
    write(read() ^ v);
    return *this;
  }

 private:
  RegisterModel *model_ = nullptr;
  std::uint16_t id_ = 0;  // register ids stay below 400
  std::int16_t live_ = -1;
  std::uint32_t value_ = 0;
};

}  // namespace sim
