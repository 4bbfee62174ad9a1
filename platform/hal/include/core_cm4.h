// Cortex-M4 core peripherals and intrinsics: the names and values the vendor library and the
// firmware use (SysTick, SCB, NVIC functions, PRIMASK/BASEPRI access, sleep and barrier
// instructions), for both builds from one set of definitions.
//
// ORVANE_TARGET selects the board's form: volatile access qualifiers, every register a volatile
// word at its architectural address, the intrinsics as the instructions they stand for; the NVIC
// functions and SysTick_Config stay declarations, which the vendor's CMSIS core supplies on the
// board. Without it, the host's form: the register blocks are host objects, the registers whose
// access has side effects are sim::Reg proxies bound to the simulated core when the board powers
// on, and every intrinsic is a platform entry on the simulated core.
//
// Include through the device header (stm32f407xx.h), which defines IRQn_Type and __NVIC_PRIO_BITS
// first.
#pragma once

#include <stdint.h>

#ifndef __NVIC_PRIO_BITS
#define __NVIC_PRIO_BITS 4U
#endif

#define __CM4_REV 0x0001U
#define __MPU_PRESENT 1U
#define __Vendor_SysTickConfig 0U

// ---- Access qualifiers and the register type of the register blocks.
// ORV_REG is a register whose access has side effects on the board (a counter that runs, a status
// bit cleared by reading, a compare value that is preloaded): a sim::Reg proxy on the host, a
// volatile 32-bit word on the board. Registers without such effects are plain uint32_t with the
// vendor's qualifier. The board's ORV_REG is a type name rather than a spelled-out `volatile
// uint32_t` so that `__I ORV_REG` and `__IO ORV_REG` stay well formed (C++ rejects a repeated
// `volatile` written out, but not one that comes through a typedef).
#ifdef ORVANE_TARGET
#define __I volatile const
#define __O volatile
#define __IO volatile
#define __IM volatile const
#define __OM volatile
#define __IOM volatile

typedef volatile uint32_t ORV_RegWord;
#define ORV_REG ORV_RegWord
#else
#include "sim/mcu/reg.h"

// The compiler's intrinsics headers name parameters __I and __O, which the empty qualifiers below
// would erase. They are read here, once, before the qualifiers exist; their include guards keep
// them from being read again under the qualifiers (by Eigen or the standard library), so no file
// that includes the vendor headers has to mind what it includes after them.
#if defined(__x86_64__) || defined(__i386__)
#include <x86intrin.h>
#endif

// On the host a register block is ordinary memory that only the firmware and the models touch,
// nothing changes it behind the compiler's back, and every register whose reading has an effect is
// a sim::Reg proxy; so the access qualifiers are empty. (C++20 also deprecates the vendor idiom
// `REG |= BIT` on volatile objects.)
#define __I
#define __O
#define __IO
#define __IM
#define __OM
#define __IOM

#define ORV_REG ::sim::Reg
#endif  // ORVANE_TARGET

#define __STATIC_INLINE static inline
#define __ASM __asm
#define __WEAK __attribute__((weak))

// ---- Intrinsics
#ifdef ORVANE_TARGET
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
#else
// Each one a platform entry on the simulated core.
void __disable_irq(void);
void __enable_irq(void);
void __NOP(void);
void __WFI(void);
void __WFE(void);
void __SEV(void);
void __DSB(void);
void __ISB(void);
void __DMB(void);
uint32_t __get_PRIMASK(void);
void __set_PRIMASK(uint32_t priMask);
uint32_t __get_BASEPRI(void);
void __set_BASEPRI(uint32_t basePri);
void __set_BASEPRI_MAX(uint32_t basePri);
uint32_t __get_IPSR(void);
uint32_t __get_CONTROL(void);
#endif  // ORVANE_TARGET

// ---- System Control Block
typedef struct {
  __I uint32_t CPUID;
  // PENDSVSET/CLR, PENDSTSET/CLR, VECTPENDING, VECTACTIVE, RETTOBASE, ISRPENDING
  __IO ORV_REG ICSR;
  __IO uint32_t VTOR;  // kept at its reset value; the core uses the table given at power-on
  __IO ORV_REG AIRCR;  // PRIGROUP with the 0x05FA key
  __IO uint32_t SCR;
  __IO uint32_t CCR;
  __IO uint8_t SHP[12];  // mirrors of the system handler priorities set through NVIC_SetPriority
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

#define SCB_CPUID_IMPLEMENTER_Pos 24U
#define SCB_CPUID_IMPLEMENTER_Msk (0xFFU << SCB_CPUID_IMPLEMENTER_Pos)
#define SCB_CPUID_PARTNO_Pos 4U
#define SCB_CPUID_PARTNO_Msk (0xFFFU << SCB_CPUID_PARTNO_Pos)

#define SCB_ICSR_NMIPENDSET_Pos 31U
#define SCB_ICSR_NMIPENDSET_Msk (1U << SCB_ICSR_NMIPENDSET_Pos)
#define SCB_ICSR_PENDSVSET_Pos 28U
#define SCB_ICSR_PENDSVSET_Msk (1U << SCB_ICSR_PENDSVSET_Pos)
#define SCB_ICSR_PENDSVCLR_Pos 27U
#define SCB_ICSR_PENDSVCLR_Msk (1U << SCB_ICSR_PENDSVCLR_Pos)
#define SCB_ICSR_PENDSTSET_Pos 26U
#define SCB_ICSR_PENDSTSET_Msk (1U << SCB_ICSR_PENDSTSET_Pos)
#define SCB_ICSR_PENDSTCLR_Pos 25U
#define SCB_ICSR_PENDSTCLR_Msk (1U << SCB_ICSR_PENDSTCLR_Pos)
#define SCB_ICSR_ISRPREEMPT_Pos 23U
#define SCB_ICSR_ISRPREEMPT_Msk (1U << SCB_ICSR_ISRPREEMPT_Pos)
#define SCB_ICSR_ISRPENDING_Pos 22U
#define SCB_ICSR_ISRPENDING_Msk (1U << SCB_ICSR_ISRPENDING_Pos)
#define SCB_ICSR_VECTPENDING_Pos 12U
#define SCB_ICSR_VECTPENDING_Msk (0x1FFU << SCB_ICSR_VECTPENDING_Pos)
#define SCB_ICSR_RETTOBASE_Pos 11U
#define SCB_ICSR_RETTOBASE_Msk (1U << SCB_ICSR_RETTOBASE_Pos)
#define SCB_ICSR_VECTACTIVE_Pos 0U
#define SCB_ICSR_VECTACTIVE_Msk (0x1FFU << SCB_ICSR_VECTACTIVE_Pos)

#define SCB_VTOR_TBLOFF_Pos 7U
#define SCB_VTOR_TBLOFF_Msk (0x1FFFFFFU << SCB_VTOR_TBLOFF_Pos)

#define SCB_AIRCR_VECTKEY_Pos 16U
#define SCB_AIRCR_VECTKEY_Msk (0xFFFFU << SCB_AIRCR_VECTKEY_Pos)
#define SCB_AIRCR_VECTKEYSTAT_Pos 16U
#define SCB_AIRCR_VECTKEYSTAT_Msk (0xFFFFU << SCB_AIRCR_VECTKEYSTAT_Pos)
#define SCB_AIRCR_ENDIANESS_Pos 15U
#define SCB_AIRCR_ENDIANESS_Msk (1U << SCB_AIRCR_ENDIANESS_Pos)
#define SCB_AIRCR_PRIGROUP_Pos 8U
#define SCB_AIRCR_PRIGROUP_Msk (7U << SCB_AIRCR_PRIGROUP_Pos)
#define SCB_AIRCR_SYSRESETREQ_Pos 2U
#define SCB_AIRCR_SYSRESETREQ_Msk (1U << SCB_AIRCR_SYSRESETREQ_Pos)
#define SCB_AIRCR_VECTCLRACTIVE_Pos 1U
#define SCB_AIRCR_VECTCLRACTIVE_Msk (1U << SCB_AIRCR_VECTCLRACTIVE_Pos)
#define SCB_AIRCR_VECTRESET_Pos 0U
#define SCB_AIRCR_VECTRESET_Msk (1U << SCB_AIRCR_VECTRESET_Pos)

#define SCB_SCR_SEVONPEND_Pos 4U
#define SCB_SCR_SEVONPEND_Msk (1U << SCB_SCR_SEVONPEND_Pos)
#define SCB_SCR_SLEEPDEEP_Pos 2U
#define SCB_SCR_SLEEPDEEP_Msk (1U << SCB_SCR_SLEEPDEEP_Pos)
#define SCB_SCR_SLEEPONEXIT_Pos 1U
#define SCB_SCR_SLEEPONEXIT_Msk (1U << SCB_SCR_SLEEPONEXIT_Pos)

#define SCB_CCR_STKALIGN_Pos 9U
#define SCB_CCR_STKALIGN_Msk (1U << SCB_CCR_STKALIGN_Pos)
#define SCB_CCR_BFHFNMIGN_Pos 8U
#define SCB_CCR_BFHFNMIGN_Msk (1U << SCB_CCR_BFHFNMIGN_Pos)
#define SCB_CCR_DIV_0_TRP_Pos 4U
#define SCB_CCR_DIV_0_TRP_Msk (1U << SCB_CCR_DIV_0_TRP_Pos)
#define SCB_CCR_UNALIGN_TRP_Pos 3U
#define SCB_CCR_UNALIGN_TRP_Msk (1U << SCB_CCR_UNALIGN_TRP_Pos)
#define SCB_CCR_USERSETMPEND_Pos 1U
#define SCB_CCR_USERSETMPEND_Msk (1U << SCB_CCR_USERSETMPEND_Pos)
#define SCB_CCR_NONBASETHRDENA_Pos 0U
#define SCB_CCR_NONBASETHRDENA_Msk (1U << SCB_CCR_NONBASETHRDENA_Pos)

#define SCB_SHCSR_USGFAUTENA_Pos 18U
#define SCB_SHCSR_USGFAUTENA_Msk (1U << SCB_SHCSR_USGFAUTENA_Pos)
#define SCB_SHCSR_BUSFAUTENA_Pos 17U
#define SCB_SHCSR_BUSFAUTENA_Msk (1U << SCB_SHCSR_BUSFAUTENA_Pos)
#define SCB_SHCSR_MEMFAUTENA_Pos 16U
#define SCB_SHCSR_MEMFAUTENA_Msk (1U << SCB_SHCSR_MEMFAUTENA_Pos)
#define SCB_SHCSR_SVCALLPENDED_Pos 15U
#define SCB_SHCSR_SVCALLPENDED_Msk (1U << SCB_SHCSR_SVCALLPENDED_Pos)
#define SCB_SHCSR_SYSTICKACT_Pos 11U
#define SCB_SHCSR_SYSTICKACT_Msk (1U << SCB_SHCSR_SYSTICKACT_Pos)
#define SCB_SHCSR_PENDSVACT_Pos 10U
#define SCB_SHCSR_PENDSVACT_Msk (1U << SCB_SHCSR_PENDSVACT_Pos)
#define SCB_SHCSR_SVCALLACT_Pos 7U
#define SCB_SHCSR_SVCALLACT_Msk (1U << SCB_SHCSR_SVCALLACT_Pos)

// ---- SysTick
typedef struct {
  __IO ORV_REG CTRL;  // ENABLE, TICKINT, CLKSOURCE, COUNTFLAG (cleared by reading)
  __IO ORV_REG LOAD;  // 24-bit reload value
  __IO ORV_REG VAL;   // current value; any write clears it and COUNTFLAG
  __I ORV_REG CALIB;
} SysTick_Type;

#define SysTick_CTRL_COUNTFLAG_Pos 16U
#define SysTick_CTRL_COUNTFLAG_Msk (1U << SysTick_CTRL_COUNTFLAG_Pos)
#define SysTick_CTRL_CLKSOURCE_Pos 2U
#define SysTick_CTRL_CLKSOURCE_Msk (1U << SysTick_CTRL_CLKSOURCE_Pos)
#define SysTick_CTRL_TICKINT_Pos 1U
#define SysTick_CTRL_TICKINT_Msk (1U << SysTick_CTRL_TICKINT_Pos)
#define SysTick_CTRL_ENABLE_Pos 0U
#define SysTick_CTRL_ENABLE_Msk (1U << SysTick_CTRL_ENABLE_Pos)
#define SysTick_LOAD_RELOAD_Pos 0U
#define SysTick_LOAD_RELOAD_Msk (0xFFFFFFU << SysTick_LOAD_RELOAD_Pos)
#define SysTick_VAL_CURRENT_Pos 0U
#define SysTick_VAL_CURRENT_Msk (0xFFFFFFU << SysTick_VAL_CURRENT_Pos)
#define SysTick_CALIB_NOREF_Pos 31U
#define SysTick_CALIB_NOREF_Msk (1U << SysTick_CALIB_NOREF_Pos)
#define SysTick_CALIB_SKEW_Pos 30U
#define SysTick_CALIB_SKEW_Msk (1U << SysTick_CALIB_SKEW_Pos)
#define SysTick_CALIB_TENMS_Pos 0U
#define SysTick_CALIB_TENMS_Msk (0xFFFFFFU << SysTick_CALIB_TENMS_Pos)

// Memory map addresses: where the instance pointers point on the board; on the host, for
// reference (the host's instance pointers point at the host register blocks).
#define SCS_BASE (0xE000E000U)
#define SysTick_BASE (SCS_BASE + 0x0010U)
#define NVIC_BASE (SCS_BASE + 0x0100U)
#define SCB_BASE (SCS_BASE + 0x0D00U)

#ifdef ORVANE_TARGET
#define SCB ((SCB_Type *)SCB_BASE)
#define SysTick ((SysTick_Type *)SysTick_BASE)
#else
// The host register blocks. Their proxy registers forward to the core of the board that is powered
// on, and act as plain storage while there is none.
namespace sim {
extern SCB_Type scb_registers;
extern SysTick_Type systick_registers;
}  // namespace sim

#define SCB (&::sim::scb_registers)
#define SysTick (&::sim::systick_registers)
#endif  // ORVANE_TARGET

// ---- NVIC
void NVIC_SetPriorityGrouping(uint32_t PriorityGroup);
uint32_t NVIC_GetPriorityGrouping(void);
void NVIC_EnableIRQ(IRQn_Type IRQn);
uint32_t NVIC_GetEnableIRQ(IRQn_Type IRQn);
void NVIC_DisableIRQ(IRQn_Type IRQn);
uint32_t NVIC_GetPendingIRQ(IRQn_Type IRQn);
void NVIC_SetPendingIRQ(IRQn_Type IRQn);
void NVIC_ClearPendingIRQ(IRQn_Type IRQn);
uint32_t NVIC_GetActive(IRQn_Type IRQn);
void NVIC_SetPriority(IRQn_Type IRQn, uint32_t priority);
uint32_t NVIC_GetPriority(IRQn_Type IRQn);
void NVIC_SystemReset(void);

__STATIC_INLINE uint32_t NVIC_EncodePriority(uint32_t PriorityGroup, uint32_t PreemptPriority,
                                             uint32_t SubPriority) {
  uint32_t group = PriorityGroup & 0x07U;
  uint32_t preempt_bits =
      ((7U - group) > (uint32_t)(__NVIC_PRIO_BITS)) ? (uint32_t)(__NVIC_PRIO_BITS) : (7U - group);
  uint32_t sub_bits = ((group + (uint32_t)(__NVIC_PRIO_BITS)) < 7U)
                          ? 0U
                          : (uint32_t)((group - 7U) + (uint32_t)(__NVIC_PRIO_BITS));
  return ((PreemptPriority & (uint32_t)((1U << preempt_bits) - 1U)) << sub_bits) |
         (SubPriority & (uint32_t)((1U << sub_bits) - 1U));
}

__STATIC_INLINE void NVIC_DecodePriority(uint32_t Priority, uint32_t PriorityGroup,
                                         uint32_t *const pPreemptPriority,
                                         uint32_t *const pSubPriority) {
  uint32_t group = PriorityGroup & 0x07U;
  uint32_t preempt_bits =
      ((7U - group) > (uint32_t)(__NVIC_PRIO_BITS)) ? (uint32_t)(__NVIC_PRIO_BITS) : (7U - group);
  uint32_t sub_bits = ((group + (uint32_t)(__NVIC_PRIO_BITS)) < 7U)
                          ? 0U
                          : (uint32_t)((group - 7U) + (uint32_t)(__NVIC_PRIO_BITS));
  *pPreemptPriority = (Priority >> sub_bits) & (uint32_t)((1U << preempt_bits) - 1U);
  *pSubPriority = Priority & (uint32_t)((1U << sub_bits) - 1U);
}

// Programs SysTick for a periodic interrupt every `ticks` core clocks at the lowest priority.
// Returns 1 when `ticks` does not fit the 24-bit reload, 0 on success.
uint32_t SysTick_Config(uint32_t ticks);
