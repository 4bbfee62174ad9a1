// Shared helpers of the library stand-in: platform entries, handle checks, polling with time-out.
#pragma once

#include <cstdint>
#include <string>

#include "sim/mcu/costs.h"
#include "sim/mcu/mcu.h"
#include "stm32f4xx_hal.h"

namespace sim::hal {

// Every library call is one platform entry.
inline void enter() {
  if (core_exists()) core().enter(cost::kHalCall);
}

inline Mcu &m() {
  return mcu();
}

inline void misuse(const std::string &what) {
  mcu().misuse(what);
}
// For the hot calls: keeps the text's construction out of their code.
[[gnu::cold, gnu::noinline]] inline void misuse(const char *what) {
  mcu().misuse(what);
}
inline void not_modelled(const std::string &what) {
  mcu().not_modelled(what);
}

// Port index of a GPIO block (0 = A), -1 for anything else.
// One unsigned comparison for both ends of the range (every pin write asks).
inline int port_index(const GPIO_TypeDef *p) {
  const std::uintptr_t offset =
      reinterpret_cast<std::uintptr_t>(p) - reinterpret_cast<std::uintptr_t>(&regs::gpio[0]);
  if (offset >= 9 * sizeof(GPIO_TypeDef)) return -1;
  return static_cast<int>(offset / sizeof(GPIO_TypeDef));
}

// Controller and stream of a DMA stream block; false for anything else.
inline bool stream_ids(const DMA_Stream_TypeDef *s, int &ctrl, int &stream) {
  for (int c = 0; c < 2; ++c)
    for (int i = 0; i < 8; ++i)
      if (s == &regs::dma_stream[c][i]) {
        ctrl = c;
        stream = i;
        return true;
      }
  return false;
}

// Polls `done` until it holds or `timeout` ms of the library tick have passed since `start`.
template <class F>
bool wait_for(F done, std::uint32_t start, std::uint32_t timeout) {
  while (!done()) {
    if (timeout != HAL_MAX_DELAY && (timeout == 0 || HAL_GetTick() - start >= timeout))
      return done();
    if (timeout == HAL_MAX_DELAY) enter();
  }
  return true;
}

// The board's bus address of a register of one of the register blocks (what `(uint32_t)&REG`
// gives on the board); 0 for anything else.
std::uint32_t register_address(const Reg &r);

// Starts a DMA transfer between a peripheral's data register and `memory` with the stream
// interrupts on (the vendor library's interrupt-mode DMA start). HAL_BUSY when the stream is in
// use.
HAL_StatusTypeDef dma_start_it(DMA_HandleTypeDef *hdma, const Reg &data_register, void *memory,
                               std::uint16_t count);
HAL_StatusTypeDef dma_abort(DMA_HandleTypeDef *hdma);

}  // namespace sim::hal
