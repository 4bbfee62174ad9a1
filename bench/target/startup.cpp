// Reset code of the target benchmark: the FPU on, .data copied, .bss cleared, constructors run,
// then bench_main; and the two semihosting calls the benchmark talks to QEMU with.
#include <stdint.h>

extern "C" {
extern uint32_t __data_start, __data_end, __data_load, __bss_start, __bss_end, __stack_top;
extern void (*__init_array_start[])(void);
extern void (*__init_array_end[])(void);
void bench_reset(void);
int bench_main(void);
void bench_write(const char *text);
[[noreturn]] void bench_exit(int code);
}

namespace {

// ARM semihosting: operation in r0, parameter block in r1, `bkpt 0xab` on M-profile cores.
uint32_t semihost(uint32_t op, const void *arg) {
  register uint32_t r0 __asm__("r0") = op;
  register const void *r1 __asm__("r1") = arg;
  __asm__ volatile("bkpt 0xab" : "+r"(r0) : "r"(r1) : "memory");
  return r0;
}

[[noreturn]] void halt() {
  for (;;) {
  }
}

}  // namespace

void bench_write(const char *text) {
  semihost(0x04u, text);  // SYS_WRITE0
}

void bench_exit(int code) {
  // SYS_EXIT takes the stop reason itself in r1 on 32-bit cores: ApplicationExit ends QEMU with
  // status 0, RunTimeErrorUnknown with status 1.
  semihost(0x18u, reinterpret_cast<const void *>(code == 0 ? 0x20026u : 0x20023u));
  halt();
}

void bench_reset(void) {
  // Full access to CP10 and CP11 before the first floating-point instruction.
  *reinterpret_cast<volatile uint32_t *>(0xE000ED88u) |= 0xFu << 20;
  __asm__ volatile("dsb\n isb" ::: "memory");
  const uint32_t *src = &__data_load;
  for (uint32_t *dst = &__data_start; dst < &__data_end;)
    *dst++ = *src++;
  for (uint32_t *dst = &__bss_start; dst < &__bss_end;)
    *dst++ = 0u;
  for (void (**f)(void) = __init_array_start; f < __init_array_end; ++f)
    (*f)();
  // SysTick's reload value as the running board has it (168 MHz / 1000 - 1), so the time base
  // divides by what it divides by there. The counter stays stopped: its value reads 0 in every
  // run, which keeps the counts the same from run to run.
  *reinterpret_cast<volatile uint32_t *>(0xE000E014u) = 167999u;
  bench_exit(bench_main());
}

namespace {
void fault_handler(void) {
  bench_write("bench: fault\n");
  bench_exit(3);
}
}  // namespace

__attribute__((section(".isr_vector"), used)) void (*const bench_vectors[16])(void) = {
    reinterpret_cast<void (*)(void)>(&__stack_top),
    bench_reset,
    fault_handler,  // NMI
    fault_handler,  // HardFault
    fault_handler,  // MemManage
    fault_handler,  // BusFault
    fault_handler,  // UsageFault
};
