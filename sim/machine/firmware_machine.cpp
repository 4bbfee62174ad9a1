#include "sim/machine/firmware_machine.h"

#include <utility>

#include "main.h"
#include "sim_rtos.h"
#include "stm32f4xx_it.h"

namespace sim::machine {

MachineConfig firmware_machine(MachineConfig base) {
  base.vectors = g_pfnVectors;
  base.board.default_handler = Default_Handler;
  return base;
}

MachineConfig firmware_machine_without_threads(std::function<void()> add_threads,
                                               MachineConfig base) {
  base = firmware_machine(std::move(base));
  base.on_kernel_start = [add = std::move(add_threads)] {
    // Nothing the firmware created has run yet: removing it leaves a kernel with no threads.
    for (osThreadId_t id : sim::rtos::thread_ids())
      osThreadTerminate(id);
    if (add) add();
  };
  return base;
}

bool firmware_setup_done() {
  // USART3 is the last peripheral main sets up.
  return huart3.gState == HAL_UART_STATE_READY;
}

}  // namespace sim::machine
