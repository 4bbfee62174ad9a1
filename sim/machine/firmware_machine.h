// The real firmware image as a machine: its vector table and its default handler (entering it
// ends the run as a fault), and, for tests that need the booted board without the firmware's
// threads, a kernel-start hook that removes them before the first one runs. Linked only into
// programs that link the firmware.
#pragma once

#include <functional>

#include "sim/machine/machine.h"

namespace sim::machine {

// The firmware boots exactly as on the board: Reset_Handler, main, every set-up step, the kernel.
MachineConfig firmware_machine(MachineConfig base = {});

// The firmware's own start-up (clocks, peripherals, interrupt routing, kernel), but at kernel start
// the threads it created are removed and `add_threads` creates the test's own instead.
MachineConfig firmware_machine_without_threads(std::function<void()> add_threads,
                                               MachineConfig base = {});

// The firmware's peripheral set-up is complete (its last step has run).
bool firmware_setup_done();

}  // namespace sim::machine
