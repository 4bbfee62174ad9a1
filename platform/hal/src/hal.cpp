// Library core: initialisation, the millisecond tick, NVIC services, weak call-backs.
#include <string>

#include "hal_internal.h"

using namespace sim::hal;

extern "C" {

// Weak, so a program that defines its own function of this name replaces the empty one at link
// time.
__weak void HAL_MspInit(void) {}
__weak void HAL_MspDeInit(void) {}

HAL_StatusTypeDef HAL_Init(void) {
  enter();
  __HAL_FLASH_INSTRUCTION_CACHE_ENABLE();
  __HAL_FLASH_DATA_CACHE_ENABLE();
  __HAL_FLASH_PREFETCH_BUFFER_ENABLE();
  // Has to come before the tick, because HAL_InitTick ends in HAL_NVIC_SetPriority, which checks
  // the priority against the grouping in force.
  HAL_NVIC_SetPriorityGrouping(NVIC_PRIORITYGROUP_4);
  // The 16 MHz reset clock gives the first tick; a failure here leaves the tick off, as on the
  // board, and the call still completes.
  HAL_InitTick(TICK_INT_PRIORITY);
  HAL_MspInit();
  return HAL_OK;
}

HAL_StatusTypeDef HAL_DeInit(void) {
  enter();
  not_modelled("HAL_DeInit (peripheral resets)");
  HAL_MspDeInit();
  return HAL_OK;
}

HAL_StatusTypeDef HAL_InitTick(uint32_t TickPriority) {
  enter();
  // A zero uwTickFreq would divide by zero below. The priority limit also rejects the reset value
  // 16 of uwTickPrio, so HAL_SetTickFreq fails for a new rate until a tick has been set up once.
  if (uwTickFreq == 0U || TickPriority >= (1U << __NVIC_PRIO_BITS)) return HAL_ERROR;
  // uwTickFreq is a period in milliseconds, not a rate. At 16 MHz a period of 1 gives 16000000 /
  // 1000 = 16000 cycles, and 10 gives 160000. SysTick_Config refuses a count that does not fit the
  // 24-bit reload register.
  if (SysTick_Config(SystemCoreClock / (1000U / static_cast<uint32_t>(uwTickFreq))) != 0U)
    return HAL_ERROR;
  HAL_NVIC_SetPriority(SysTick_IRQn, TickPriority, 0U);
  uwTickPrio = TickPriority;
  return HAL_OK;
}

void HAL_IncTick(void) {
  enter();
  // Adding the period keeps uwTick in milliseconds at every tick rate.
  uwTick = uwTick + static_cast<uint32_t>(uwTickFreq);
}

uint32_t HAL_GetTick(void) {
  enter();
  return uwTick;
}

uint32_t HAL_GetTickPrio(void) {
  return uwTickPrio;
}

HAL_StatusTypeDef HAL_SetTickFreq(HAL_TickFreqTypeDef Freq) {
  enter();
  if (Freq != HAL_TICK_FREQ_10HZ && Freq != HAL_TICK_FREQ_100HZ && Freq != HAL_TICK_FREQ_1KHZ)
    return HAL_ERROR;
  if (uwTickFreq == Freq) return HAL_OK;
  // HAL_InitTick reads the global, so the new value is stored first and put back if the set-up
  // fails.
  HAL_TickFreqTypeDef prev = uwTickFreq;
  uwTickFreq = Freq;
  if (HAL_InitTick(uwTickPrio) != HAL_OK) {
    uwTickFreq = prev;
    return HAL_ERROR;
  }
  return HAL_OK;
}

HAL_TickFreqTypeDef HAL_GetTickFreq(void) {
  return uwTickFreq;
}

void HAL_Delay(uint32_t Delay) {
  enter();
  uint32_t start = HAL_GetTick();
  uint32_t wait = Delay;
  // At least the requested time: the first tick may come at once.
  if (wait < HAL_MAX_DELAY) wait += static_cast<uint32_t>(uwTickFreq);
  // The unsigned difference stays right when uwTick wraps: from 0xFFFFFFFE to 3 is 5. A delay of 5
  // at 1 kHz ends once the difference reaches 6. The loop relies on HAL_IncTick running meanwhile,
  // so the tick interrupt must be able to pre-empt the caller.
  while (HAL_GetTick() - start < wait) {
  }
}

void HAL_SuspendTick(void) {
  enter();
  // Only the interrupt is masked and the counter runs on. uwTick stands still until
  // HAL_ResumeTick, and with it any HAL_Delay in progress.
  SysTick->CTRL &= ~SysTick_CTRL_TICKINT_Msk;
}
void HAL_ResumeTick(void) {
  enter();
  SysTick->CTRL |= SysTick_CTRL_TICKINT_Msk;
}

uint32_t HAL_GetHalVersion(void) {
  return 0x01080000U;
}
uint32_t HAL_GetREVID(void) {
  return 0x1000U;
}
uint32_t HAL_GetDEVID(void) {
  return 0x413U;
}  // STM32F40x/41x

// ---- NVIC

void HAL_NVIC_SetPriorityGrouping(uint32_t PriorityGroup) {
  enter();
  // The encodings run backwards: group 4 is the smallest value (3) and group 0 the largest (7).
  if (PriorityGroup < NVIC_PRIORITYGROUP_4 || PriorityGroup > NVIC_PRIORITYGROUP_0) {
    misuse("HAL_NVIC_SetPriorityGrouping with an unknown group " + std::to_string(PriorityGroup));
    return;
  }
  NVIC_SetPriorityGrouping(PriorityGroup);
}

uint32_t HAL_NVIC_GetPriorityGrouping(void) {
  enter();
  return NVIC_GetPriorityGrouping();
}

static bool valid_irq(IRQn_Type IRQn, bool peripheral_only, const char *what) {
  int n = static_cast<int>(IRQn);
  // Peripheral interrupts start at 0 and system exceptions are negative. HardFault (-13) has a
  // fixed priority, and -9 to -6 and -3 are reserved numbers.
  bool ok = n >= (peripheral_only ? 0 : -14) && n < sim::exc::kIrqCount && n != 79 && n != -13 &&
            !(n >= -9 && n <= -6) && n != -3;
  if (!ok) misuse(std::string(what) + " with IRQ number " + std::to_string(n) + " (ignored)");
  return ok;
}

void HAL_NVIC_SetPriority(IRQn_Type IRQn, uint32_t PreemptPriority, uint32_t SubPriority) {
  enter();
  if (!valid_irq(IRQn, false, "HAL_NVIC_SetPriority")) return;
  uint32_t group = NVIC_GetPriorityGrouping();
  // The grouping splits the four priority bits. Group value 5 gives 2 pre-emption and 2
  // sub-priority bits, so both arguments must be below 4; value 3 gives 4 and 0, so the
  // sub-priority must be 0.
  uint32_t pre_bits = (7U - group) > __NVIC_PRIO_BITS ? __NVIC_PRIO_BITS : 7U - group;
  uint32_t sub_bits = (group + __NVIC_PRIO_BITS) < 7U ? 0U : group - 7U + __NVIC_PRIO_BITS;
  if (PreemptPriority >= (1U << pre_bits) || SubPriority >= (1U << sub_bits)) {
    misuse("HAL_NVIC_SetPriority(" + std::to_string(static_cast<int>(IRQn)) + ", " +
           std::to_string(PreemptPriority) + ", " + std::to_string(SubPriority) +
           ") outside the priority grouping (ignored)");
    return;
  }
  NVIC_SetPriority(IRQn, NVIC_EncodePriority(group, PreemptPriority, SubPriority));
}

void HAL_NVIC_EnableIRQ(IRQn_Type IRQn) {
  enter();
  if (valid_irq(IRQn, true, "HAL_NVIC_EnableIRQ")) NVIC_EnableIRQ(IRQn);
}

void HAL_NVIC_DisableIRQ(IRQn_Type IRQn) {
  enter();
  if (valid_irq(IRQn, true, "HAL_NVIC_DisableIRQ")) NVIC_DisableIRQ(IRQn);
}

uint32_t HAL_NVIC_GetPendingIRQ(IRQn_Type IRQn) {
  enter();
  return valid_irq(IRQn, true, "HAL_NVIC_GetPendingIRQ") ? NVIC_GetPendingIRQ(IRQn) : 0U;
}
void HAL_NVIC_SetPendingIRQ(IRQn_Type IRQn) {
  enter();
  if (valid_irq(IRQn, true, "HAL_NVIC_SetPendingIRQ")) NVIC_SetPendingIRQ(IRQn);
}
void HAL_NVIC_ClearPendingIRQ(IRQn_Type IRQn) {
  enter();
  if (valid_irq(IRQn, true, "HAL_NVIC_ClearPendingIRQ")) NVIC_ClearPendingIRQ(IRQn);
}

uint32_t HAL_SYSTICK_Config(uint32_t TicksNumb) {
  enter();
  return SysTick_Config(TicksNumb);
}

}  // extern "C"
