// The Cortex-M4 core in the board's form, for core_cm4.h when ORVANE_TARGET is defined: volatile
// access qualifiers, the intrinsics as the instructions they stand for, and the SCB and SysTick
// blocks as plain volatile registers at their architectural addresses. The NVIC functions and
// SysTick_Config stay declarations here: on the board the vendor's CMSIS core supplies them.
#pragma once

#include <stdint.h>

#define __I volatile const
#define __O volatile
#define __IO volatile
#define __IM volatile const
#define __OM volatile
#define __IOM volatile

#define __STATIC_INLINE static inline
#define __ASM __asm
#define __WEAK __attribute__((weak))

__STATIC_INLINE void __disable_irq(void) {
  __ASM volatile("cpsid i" ::: "memory");
}
__STATIC_INLINE void __enable_irq(void) {
  __ASM volatile("cpsie i" ::: "memory");
}
__STATIC_INLINE void __NOP(void) {
  __ASM volatile("nop");
}
__STATIC_INLINE void __WFI(void) {
  __ASM volatile("wfi" ::: "memory");
}
__STATIC_INLINE void __WFE(void) {
  __ASM volatile("wfe" ::: "memory");
}
__STATIC_INLINE void __SEV(void) {
  __ASM volatile("sev");
}
__STATIC_INLINE void __DSB(void) {
  __ASM volatile("dsb 0xF" ::: "memory");
}
__STATIC_INLINE void __ISB(void) {
  __ASM volatile("isb 0xF" ::: "memory");
}
__STATIC_INLINE void __DMB(void) {
  __ASM volatile("dmb 0xF" ::: "memory");
}
__STATIC_INLINE uint32_t __get_PRIMASK(void) {
  uint32_t value;
  __ASM volatile("mrs %0, primask" : "=r"(value)::"memory");
  return value;
}
__STATIC_INLINE void __set_PRIMASK(uint32_t priMask) {
  __ASM volatile("msr primask, %0" ::"r"(priMask) : "memory");
}
__STATIC_INLINE uint32_t __get_BASEPRI(void) {
  uint32_t value;
  __ASM volatile("mrs %0, basepri" : "=r"(value));
  return value;
}
__STATIC_INLINE void __set_BASEPRI(uint32_t basePri) {
  __ASM volatile("msr basepri, %0" ::"r"(basePri) : "memory");
}
__STATIC_INLINE void __set_BASEPRI_MAX(uint32_t basePri) {
  __ASM volatile("msr basepri_max, %0" ::"r"(basePri) : "memory");
}
__STATIC_INLINE uint32_t __get_IPSR(void) {
  uint32_t value;
  __ASM volatile("mrs %0, ipsr" : "=r"(value));
  return value;
}
__STATIC_INLINE uint32_t __get_CONTROL(void) {
  uint32_t value;
  __ASM volatile("mrs %0, control" : "=r"(value));
  return value;
}

typedef struct {
  __I uint32_t CPUID;
  __IO uint32_t ICSR;
  __IO uint32_t VTOR;
  __IO uint32_t AIRCR;
  __IO uint32_t SCR;
  __IO uint32_t CCR;
  __IO uint8_t SHP[12];
  __IO uint32_t SHCSR;
  __IO uint32_t CFSR;
  __IO uint32_t HFSR;
  __IO uint32_t DFSR;
  __IO uint32_t MMFAR;
  __IO uint32_t BFAR;
  __IO uint32_t AFSR;
  __I uint32_t PFR[2];
  __I uint32_t DFR;
  __I uint32_t ADR;
  __I uint32_t MMFR[4];
  __I uint32_t ISAR[5];
  uint32_t RESERVED0[5];
  __IO uint32_t CPACR;
} SCB_Type;

typedef struct {
  __IO uint32_t CTRL;
  __IO uint32_t LOAD;
  __IO uint32_t VAL;
  __I uint32_t CALIB;
} SysTick_Type;
