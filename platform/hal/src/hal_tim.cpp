// Timers: time base and PWM set-up, channel configuration, master and break/dead-time set-up,
// PWM start and stop.
#include "hal_internal.h"

using namespace sim::hal;

namespace {
// Capabilities of the timer a handle names. The default value stands for a timer that is not
// supported: known is false and channels is 0, so channel_no refuses every channel. The flags
// decide which registers and fields the functions below may touch.
struct Kind {
  bool known = false, advanced = false, wide = false, master = false;
  int channels = 0;
};

// Compares the instance pointer only and reads no register, so it works before the timer's clock
// is on. A null handle gives the default Kind, which lets callers cover null and unsupported
// instances with one test of known.
Kind kind_of(const TIM_HandleTypeDef *h) {
  Kind k;
  if (h == nullptr) return k;
  if (h->Instance == TIM1)
    k = {true, true, false, true, 4};
  else if (h->Instance == TIM4)
    k = {true, false, false, true, 4};
  else if (h->Instance == TIM5)
    k = {true, false, true, true, 4};
  else if (h->Instance == TIM10)
    k = {true, false, false, false, 1};
  return k;
}

// Channel number 1..4 for a channel value the timer has, 0 otherwise.
int channel_no(const Kind &k, uint32_t channel) {
  // Channel values step by 4: 8 gives 8 >> 2 = 2, plus 1, so channel 3, while 6 has a low bit set
  // and is refused.
  if (channel > TIM_CHANNEL_4 || (channel & 3U) != 0U) return 0;
  int ch = static_cast<int>(channel >> 2) + 1;
  // The value 4 means channel 2, which TIM4 has, but TIM10 has one channel and gets 0.
  return ch <= k.channels ? ch : 0;
}

// Must pass before base_config, which ORs these fields into CR1 without masking them. The
// repetition counter is checked only for an advanced timer, as no other timer has it written.
bool valid_base(const Kind &k, const TIM_Base_InitTypeDef &in) {
  // A period of 0 would hold the counter still. TIM5 takes the full 32 bits; the others stop at
  // 0xFFFF.
  bool period_ok = in.Period > 0U && (k.wide || in.Period <= 0xFFFFU);
  return in.Prescaler <= 0xFFFFU && period_ok &&
         (in.CounterMode == TIM_COUNTERMODE_UP || in.CounterMode == TIM_COUNTERMODE_DOWN ||
          in.CounterMode == TIM_COUNTERMODE_CENTERALIGNED1 ||
          in.CounterMode == TIM_COUNTERMODE_CENTERALIGNED2 ||
          in.CounterMode == TIM_COUNTERMODE_CENTERALIGNED3) &&
         (in.ClockDivision == TIM_CLOCKDIVISION_DIV1 ||
          in.ClockDivision == TIM_CLOCKDIVISION_DIV2 ||
          in.ClockDivision == TIM_CLOCKDIVISION_DIV4) &&
         (in.AutoReloadPreload == TIM_AUTORELOAD_PRELOAD_DISABLE ||
          in.AutoReloadPreload == TIM_AUTORELOAD_PRELOAD_ENABLE) &&
         (!k.advanced || in.RepetitionCounter <= 0xFFU);
}

void base_config(TIM_HandleTypeDef *h, const Kind &k) {
  TIM_TypeDef *t = h->Instance;
  // CR1 is changed in a local copy and written once, so the timer never runs with half of the new
  // mode. Bits not named here, the counter enable among them, keep their value.
  uint32_t cr1 = t->CR1;
  if (k.channels > 1) {  // TIM10 has no direction or centre-aligned modes
    cr1 &= ~(TIM_CR1_DIR | TIM_CR1_CMS);
    cr1 |= h->Init.CounterMode;
  }
  cr1 &= ~TIM_CR1_CKD;
  cr1 |= h->Init.ClockDivision;
  cr1 = (cr1 & ~TIM_CR1_ARPE) | h->Init.AutoReloadPreload;
  t->CR1 = cr1;
  // ARR, PSC and RCR have to be in place before the forced update that follows. A prescaler
  // written after it would wait for the next update event.
  t->ARR = h->Init.Period;
  t->PSC = h->Init.Prescaler;
  if (k.advanced) t->RCR = h->Init.RepetitionCounter;
  // An update now loads the prescaler and the shadows, and restarts the counter from 0.
  t->EGR = TIM_EGR_UG;
}

void set_all(TIM_HandleTypeDef *h, HAL_TIM_ChannelStateTypeDef s) {
  for (auto &c : h->ChannelState)
    c = s;
  for (auto &c : h->ChannelNState)
    c = s;
}

// Shared by the base and PWM set-up; pwm only chooses which MspInit hook runs. Nothing in the
// handle or the timer changes until the checks have passed.
HAL_StatusTypeDef init(TIM_HandleTypeDef *h, bool pwm) {
  Kind k = kind_of(h);
  if (!k.known || !valid_base(k, h->Init)) return HAL_ERROR;
  // The hook runs only from the reset state and before the first register write, so it is the
  // place to turn on the timer's clock. A repeated init skips it and leaves the lock as it is.
  if (h->State == HAL_TIM_STATE_RESET) {
    h->Lock = HAL_UNLOCKED;
    if (pwm)
      HAL_TIM_PWM_MspInit(h);
    else
      HAL_TIM_Base_MspInit(h);
  }
  h->State = HAL_TIM_STATE_BUSY;
  base_config(h, k);
  h->DMABurstState = HAL_TIM_DMA_BURST_STATE_READY;
  // HAL_TIM_PWM_Start accepts only a READY channel, so this is what makes the channels startable.
  set_all(h, HAL_TIM_CHANNEL_STATE_READY);
  h->State = HAL_TIM_STATE_READY;
  return HAL_OK;
}

// Outputs and counter off, then the handle back to its reset state.
HAL_StatusTypeDef deinit(TIM_HandleTypeDef *h, bool pwm) {
  if (!kind_of(h).known) return HAL_ERROR;
  h->State = HAL_TIM_STATE_BUSY;
  // The outputs are cut and the counter stopped before the hook, since the hook may switch off the
  // clock that register writes depend on.
  h->Instance->CCER = 0U;
  h->Instance->CR1 &= ~TIM_CR1_CEN;
  if (pwm)
    HAL_TIM_PWM_MspDeInit(h);
  else
    HAL_TIM_Base_MspDeInit(h);
  set_all(h, HAL_TIM_CHANNEL_STATE_RESET);
  // Back in RESET, the handle gets its MspInit hook again at the next init.
  h->State = HAL_TIM_STATE_RESET;
  h->Lock = HAL_UNLOCKED;
  return HAL_OK;
}

// Returns the register itself, so the caller can assign through it. ch must come from channel_no
// and be 1 to 4, because the default branch sends any other number to CCR4.
sim::Reg &ccr(TIM_TypeDef *t, int ch) {
  switch (ch) {
    case 1:
      return t->CCR1;
    case 2:
      return t->CCR2;
    case 3:
      return t->CCR3;
    default:
      return t->CCR4;
  }
}
}  // namespace

extern "C" {

// Weak, empty hooks: a normal definition of the same name elsewhere in the program replaces them
// at link time.
__weak void HAL_TIM_Base_MspInit(TIM_HandleTypeDef *htim) {
  UNUSED(htim);
}
__weak void HAL_TIM_Base_MspDeInit(TIM_HandleTypeDef *htim) {
  UNUSED(htim);
}
__weak void HAL_TIM_PWM_MspInit(TIM_HandleTypeDef *htim) {
  UNUSED(htim);
}
__weak void HAL_TIM_PWM_MspDeInit(TIM_HandleTypeDef *htim) {
  UNUSED(htim);
}

HAL_StatusTypeDef HAL_TIM_Base_Init(TIM_HandleTypeDef *h) {
  enter();
  return init(h, false);
}

HAL_StatusTypeDef HAL_TIM_PWM_Init(TIM_HandleTypeDef *h) {
  enter();
  return init(h, true);
}

HAL_StatusTypeDef HAL_TIM_Base_DeInit(TIM_HandleTypeDef *h) {
  enter();
  return deinit(h, false);
}

HAL_StatusTypeDef HAL_TIM_PWM_DeInit(TIM_HandleTypeDef *h) {
  enter();
  return deinit(h, true);
}

HAL_StatusTypeDef HAL_TIM_Base_Start(TIM_HandleTypeDef *h) {
  enter();
  if (!kind_of(h).known) return HAL_ERROR;
  // The state stays BUSY from here until HAL_TIM_Base_Stop, so a second start without a stop
  // returns HAL_ERROR.
  if (h->State != HAL_TIM_STATE_READY) return HAL_ERROR;
  h->State = HAL_TIM_STATE_BUSY;
  __HAL_TIM_ENABLE(h);
  return HAL_OK;
}

// Does not look at the state, so stopping a timer that is not running also returns HAL_OK.
HAL_StatusTypeDef HAL_TIM_Base_Stop(TIM_HandleTypeDef *h) {
  enter();
  if (!kind_of(h).known) return HAL_ERROR;
  __HAL_TIM_DISABLE(h);
  h->State = HAL_TIM_STATE_READY;
  return HAL_OK;
}

HAL_StatusTypeDef HAL_TIM_ConfigClockSource(TIM_HandleTypeDef *h, const TIM_ClockConfigTypeDef *c) {
  enter();
  Kind k = kind_of(h);
  if (!k.known || c == nullptr) return HAL_ERROR;
  switch (c->ClockSource) {
    // The internal clock is the one source that gets past this switch. The rest return before the
    // lock is taken, with handle and registers unchanged.
    case TIM_CLOCKSOURCE_INTERNAL:
      break;
    case TIM_CLOCKSOURCE_ETRMODE1:
    case TIM_CLOCKSOURCE_ETRMODE2:
    case TIM_CLOCKSOURCE_TI1ED:
    case TIM_CLOCKSOURCE_TI1:
    case TIM_CLOCKSOURCE_TI2:
    case TIM_CLOCKSOURCE_ITR0:
    case TIM_CLOCKSOURCE_ITR1:
    case TIM_CLOCKSOURCE_ITR2:
    case TIM_CLOCKSOURCE_ITR3:
      if (!k.master) return HAL_ERROR;  // TIM10 has only its internal clock
      not_modelled("timer external and trigger clock sources");
      return HAL_ERROR;
    default:
      return HAL_ERROR;
  }
  __HAL_LOCK(h);
  h->State = HAL_TIM_STATE_BUSY;
  // Clearing the slave mode field lets the internal clock drive the counter; the trigger and
  // external-input settings go with it. TIM10 is left out because it has no SMCR.
  if (k.master)
    h->Instance->SMCR &=
        ~(TIM_SMCR_SMS | TIM_SMCR_TS | TIM_SMCR_ETF | TIM_SMCR_ETPS | TIM_SMCR_ECE | TIM_SMCR_ETP);
  h->State = HAL_TIM_STATE_READY;
  __HAL_UNLOCK(h);
  return HAL_OK;
}

// Sets up one channel but leaves it off: the enable bit is cleared here and set again only by
// HAL_TIM_PWM_Start.
HAL_StatusTypeDef HAL_TIM_PWM_ConfigChannel(TIM_HandleTypeDef *h, const TIM_OC_InitTypeDef *c,
                                            uint32_t channel) {
  enter();
  Kind k = kind_of(h);
  int ch = channel_no(k, channel);
  if (!k.known || c == nullptr || ch == 0) return HAL_ERROR;
  if ((c->OCMode != TIM_OCMODE_PWM1 && c->OCMode != TIM_OCMODE_PWM2) ||
      (c->OCPolarity != TIM_OCPOLARITY_HIGH && c->OCPolarity != TIM_OCPOLARITY_LOW) ||
      (c->OCFastMode != TIM_OCFAST_DISABLE && c->OCFastMode != TIM_OCFAST_ENABLE) ||
      (!k.wide && c->Pulse > 0xFFFFU))
    return HAL_ERROR;
  // These fields matter only on TIM1, so callers for other timers may leave them unset.
  if (k.advanced &&
      ((c->OCNPolarity != TIM_OCNPOLARITY_HIGH && c->OCNPolarity != TIM_OCNPOLARITY_LOW) ||
       (c->OCIdleState != TIM_OCIDLESTATE_SET && c->OCIdleState != TIM_OCIDLESTATE_RESET) ||
       (c->OCNIdleState != TIM_OCNIDLESTATE_SET && c->OCNIdleState != TIM_OCNIDLESTATE_RESET)))
    return HAL_ERROR;
  // Every argument check comes before the lock; an error return after it would leave the handle
  // locked.
  __HAL_LOCK(h);
  TIM_TypeDef *t = h->Instance;
  // CCER has 4 bits per channel, and each CCMR register holds two channels of 8 bits. Channel 3
  // gives shift4 = 8, shift8 = 0 and CCMR2; channel 4 gives 12, 8 and CCMR2.
  unsigned shift4 = 4U * static_cast<unsigned>(ch - 1);
  unsigned shift8 = 8U * static_cast<unsigned>((ch - 1) % 2);
  sim::Reg &ccmr = ch <= 2 ? t->CCMR1 : t->CCMR2;
  // The channel goes off first, because its direction bits (CC1S) can be written only while it is
  // disabled.
  t->CCER &= ~(TIM_CCER_CC1E << shift4);
  uint32_t m = ccmr;
  m &= ~((TIM_CCMR1_OC1M | TIM_CCMR1_CC1S) << shift8);
  m |= c->OCMode << shift8;
  ccmr = m;
  uint32_t ccer = t->CCER;
  ccer &= ~(TIM_CCER_CC1P << shift4);
  ccer |= c->OCPolarity << shift4;
  // Channel 4 has no complementary output, so its OCNPolarity is ignored.
  if (k.advanced && ch <= 3) {
    ccer &= ~((TIM_CCER_CC1NP | TIM_CCER_CC1NE) << shift4);
    ccer |= c->OCNPolarity << shift4;
  }
  if (k.advanced) {
    uint32_t cr2 = t->CR2;
    // The idle levels take 2 bits per channel, so channel 3 is shifted by 4.
    unsigned s2 = 2U * static_cast<unsigned>(ch - 1);
    cr2 &= ~((TIM_CR2_OIS1 | TIM_CR2_OIS1N) << s2);
    cr2 |= (c->OCIdleState | (ch <= 3 ? c->OCNIdleState : 0U)) << s2;
    t->CR2 = cr2;
  }
  t->CCER = ccer;
  // While preload is still off, as after a reset, the pulse written here takes effect at once.
  ccr(t, ch) = c->Pulse;
  // Compare preload on: new compare values wait for the next period.
  ccmr |= TIM_CCMR1_OC1PE << shift8;
  ccmr &= ~(TIM_CCMR1_OC1FE << shift8);
  ccmr |= c->OCFastMode << shift8;
  __HAL_UNLOCK(h);
  return HAL_OK;
}

HAL_StatusTypeDef HAL_TIMEx_MasterConfigSynchronization(TIM_HandleTypeDef *h,
                                                        const TIM_MasterConfigTypeDef *c) {
  enter();
  Kind k = kind_of(h);
  if (!k.known || !k.master || c == nullptr) return HAL_ERROR;
  // The trigger selection may be any value that fits the MMS field; a stray bit outside it would
  // spill into other CR2 settings.
  if ((c->MasterOutputTrigger & ~TIM_CR2_MMS) != 0U ||
      (c->MasterSlaveMode != TIM_MASTERSLAVEMODE_ENABLE &&
       c->MasterSlaveMode != TIM_MASTERSLAVEMODE_DISABLE))
    return HAL_ERROR;
  __HAL_LOCK(h);
  h->State = HAL_TIM_STATE_BUSY;
  MODIFY_REG(h->Instance->CR2, TIM_CR2_MMS, c->MasterOutputTrigger);
  MODIFY_REG(h->Instance->SMCR, TIM_SMCR_MSM, c->MasterSlaveMode);
  h->State = HAL_TIM_STATE_READY;
  __HAL_UNLOCK(h);
  return HAL_OK;
}

HAL_StatusTypeDef HAL_TIMEx_ConfigBreakDeadTime(TIM_HandleTypeDef *h,
                                                const TIM_BreakDeadTimeConfigTypeDef *c) {
  enter();
  Kind k = kind_of(h);
  if (!k.known || !k.advanced || c == nullptr) return HAL_ERROR;
  // The range limits keep each value in its own field: a dead time above 0xFF would run into the
  // lock bits.
  if ((c->OffStateRunMode != TIM_OSSR_ENABLE && c->OffStateRunMode != TIM_OSSR_DISABLE) ||
      (c->OffStateIDLEMode != TIM_OSSI_ENABLE && c->OffStateIDLEMode != TIM_OSSI_DISABLE) ||
      (c->LockLevel & ~TIM_BDTR_LOCK) != 0U || c->DeadTime > 0xFFU ||
      (c->BreakState != TIM_BREAK_ENABLE && c->BreakState != TIM_BREAK_DISABLE) ||
      (c->BreakPolarity != TIM_BREAKPOLARITY_LOW && c->BreakPolarity != TIM_BREAKPOLARITY_HIGH) ||
      c->BreakFilter > 0xFU ||
      (c->AutomaticOutput != TIM_AUTOMATICOUTPUT_ENABLE &&
       c->AutomaticOutput != TIM_AUTOMATICOUTPUT_DISABLE))
    return HAL_ERROR;
  __HAL_LOCK(h);
  // Only the main output enable survives, so reconfiguring neither starts nor cuts the outputs.
  // All other BDTR fields are replaced.
  uint32_t bdtr = h->Instance->BDTR & TIM_BDTR_MOE;
  bdtr |= c->DeadTime | c->LockLevel | c->OffStateIDLEMode | c->OffStateRunMode | c->BreakState |
          c->BreakPolarity | c->AutomaticOutput;
  // All fields go in with one write, since a non-zero lock level protects settings in this
  // register against later writes.
  h->Instance->BDTR = bdtr;
  __HAL_UNLOCK(h);
  return HAL_OK;
}

HAL_StatusTypeDef HAL_TIM_PWM_Start(TIM_HandleTypeDef *h, uint32_t channel) {
  enter();
  Kind k = kind_of(h);
  int ch = channel_no(k, channel);
  if (!k.known || ch == 0) return HAL_ERROR;
  // A channel that is already running, or was never initialised, is refused.
  if (h->ChannelState[ch - 1] != HAL_TIM_CHANNEL_STATE_READY) return HAL_ERROR;
  h->ChannelState[ch - 1] = HAL_TIM_CHANNEL_STATE_BUSY;
  h->Instance->CCER |= TIM_CCER_CC1E << (4U * static_cast<unsigned>(ch - 1));
  // On an advanced timer this bit gates all outputs; without it an enabled channel drives nothing.
  if (k.advanced) __HAL_TIM_MOE_ENABLE(h);
  if (k.master && (h->Instance->SMCR & TIM_SMCR_SMS) == 6U)
    return HAL_OK;  // trigger mode starts it
  __HAL_TIM_ENABLE(h);
  return HAL_OK;
}

HAL_StatusTypeDef HAL_TIM_PWM_Stop(TIM_HandleTypeDef *h, uint32_t channel) {
  enter();
  Kind k = kind_of(h);
  int ch = channel_no(k, channel);
  if (!k.known || ch == 0) return HAL_ERROR;
  // The channel's enable bit goes first. In the vendor library, the two disable macros below act
  // only when no channel is still enabled.
  h->Instance->CCER &= ~(TIM_CCER_CC1E << (4U * static_cast<unsigned>(ch - 1)));
  if (k.advanced) __HAL_TIM_MOE_DISABLE(h);
  __HAL_TIM_DISABLE(h);
  h->ChannelState[ch - 1] = HAL_TIM_CHANNEL_STATE_READY;
  return HAL_OK;
}

// A null handle reads as RESET. PWM_Start marks only the channel state, so State stays READY while
// PWM runs.
HAL_TIM_StateTypeDef HAL_TIM_Base_GetState(const TIM_HandleTypeDef *h) {
  return h ? h->State : HAL_TIM_STATE_RESET;
}
HAL_TIM_StateTypeDef HAL_TIM_PWM_GetState(const TIM_HandleTypeDef *h) {
  return h ? h->State : HAL_TIM_STATE_RESET;
}

}  // extern "C"
