// Timers: time base, PWM output, master and break/dead-time configuration.
#pragma once

#include "stm32f4xx_hal_def.h"
#include "stm32f4xx_hal_dma.h"

#ifdef __cplusplus
extern "C" {
#endif

// Describes a timer to the driver: its time base, compare channels, clock source, trigger output
// and break stage. Configuration blocks carry constants that already sit at their register
// positions, so they can be combined with OR. The usual order is to initialise the time base or
// PWM, configure each channel, add master and break settings, and then start. After that the
// macros below change compare, reload and counter values directly in the registers behind the
// handle, without going through the calls.
typedef struct {
  // The hardware divides by this value plus one, so 0 means no division.
  uint32_t Prescaler;
  uint32_t CounterMode;
  // The counter runs from 0 through this value, so an up-counting cycle lasts Period + 1 ticks.
  // With a 168 MHz timer clock, Prescaler 167 gives 1 MHz and Period 999 then gives 1 kHz.
  uint32_t Period;
  uint32_t ClockDivision;
  // Takes effect on advanced timers such as TIM1, where an update event comes after this value
  // plus one cycles.
  uint32_t RepetitionCounter;
  uint32_t AutoReloadPreload;
} TIM_Base_InitTypeDef;

typedef struct {
  uint32_t OCMode;
  // Compare value in timer ticks. In PWM mode 1 while counting up, 0 keeps the output inactive,
  // and a value above Period keeps it active for the whole cycle.
  uint32_t Pulse;
  uint32_t OCPolarity;
  uint32_t OCNPolarity;
  uint32_t OCFastMode;
  uint32_t OCIdleState;
  uint32_t OCNIdleState;
} TIM_OC_InitTypeDef;

typedef struct {
  uint32_t ClockSource;
  uint32_t ClockPolarity;
  uint32_t ClockPrescaler;
  uint32_t ClockFilter;
} TIM_ClockConfigTypeDef;

typedef struct {
  uint32_t MasterOutputTrigger;
  uint32_t MasterSlaveMode;
} TIM_MasterConfigTypeDef;

typedef struct {
  uint32_t OffStateRunMode;
  uint32_t OffStateIDLEMode;
  // Once a level other than off is written, the hardware refuses changes to the protected bits
  // until the next reset, so the other break settings must be right by then.
  uint32_t LockLevel;
  // This is the raw 8-bit generator code, not a time. Up to 127 it counts single dead-time clock
  // ticks; above that the step size grows, so the value cannot be scaled linearly.
  uint32_t DeadTime;
  uint32_t BreakState;
  uint32_t BreakPolarity;
  uint32_t BreakFilter;
  uint32_t AutomaticOutput;
} TIM_BreakDeadTimeConfigTypeDef;

typedef enum {
  HAL_TIM_STATE_RESET = 0x00U,
  HAL_TIM_STATE_READY = 0x01U,
  HAL_TIM_STATE_BUSY = 0x02U,
  HAL_TIM_STATE_TIMEOUT = 0x03U,
  HAL_TIM_STATE_ERROR = 0x04U
} HAL_TIM_StateTypeDef;

typedef enum {
  HAL_TIM_CHANNEL_STATE_RESET = 0x00U,
  HAL_TIM_CHANNEL_STATE_READY = 0x01U,
  HAL_TIM_CHANNEL_STATE_BUSY = 0x02U
} HAL_TIM_ChannelStateTypeDef;

typedef enum {
  HAL_TIM_DMA_BURST_STATE_RESET = 0x00U,
  HAL_TIM_DMA_BURST_STATE_READY = 0x01U,
  HAL_TIM_DMA_BURST_STATE_BUSY = 0x02U
} HAL_TIM_DMABurstStateTypeDef;

// One bit per channel, unlike the TIM_CHANNEL_x values, which go up in steps of four. The two sets
// must not be mixed: 0x04 is channel 3 here but TIM_CHANNEL_2 there.
typedef enum {
  HAL_TIM_ACTIVE_CHANNEL_1 = 0x01U,
  HAL_TIM_ACTIVE_CHANNEL_2 = 0x02U,
  HAL_TIM_ACTIVE_CHANNEL_3 = 0x04U,
  HAL_TIM_ACTIVE_CHANNEL_4 = 0x08U,
  HAL_TIM_ACTIVE_CHANNEL_CLEARED = 0x00U
} HAL_TIM_ActiveChannel;

typedef struct __TIM_HandleTypeDef {
  TIM_TypeDef *Instance;
  TIM_Base_InitTypeDef Init;
  HAL_TIM_ActiveChannel Channel;
  DMA_HandleTypeDef *hdma[7];
  HAL_LockTypeDef Lock;
  __IO HAL_TIM_StateTypeDef State;
  // Main and complementary outputs are tracked apart, so one side of a channel can be busy while
  // the other is ready.
  __IO HAL_TIM_ChannelStateTypeDef ChannelState[4];
  __IO HAL_TIM_ChannelStateTypeDef ChannelNState[4];
  __IO HAL_TIM_DMABurstStateTypeDef DMABurstState;
} TIM_HandleTypeDef;

#define TIM_COUNTERMODE_UP 0x00000000U
#define TIM_COUNTERMODE_DOWN TIM_CR1_DIR
// The centre-aligned modes use bits 6:5 of CR1, while down-counting uses the separate DIR bit.
#define TIM_COUNTERMODE_CENTERALIGNED1 0x00000020U
#define TIM_COUNTERMODE_CENTERALIGNED2 0x00000040U
#define TIM_COUNTERMODE_CENTERALIGNED3 0x00000060U

#define TIM_CLOCKDIVISION_DIV1 0x00000000U
#define TIM_CLOCKDIVISION_DIV2 0x00000100U
#define TIM_CLOCKDIVISION_DIV4 0x00000200U

#define TIM_AUTORELOAD_PRELOAD_DISABLE 0x00000000U
#define TIM_AUTORELOAD_PRELOAD_ENABLE TIM_CR1_ARPE

// The value is also the shift to that channel's group of bits in CCER: the channel 1 enable bit
// shifted left by 8 is the one for channel 3.
#define TIM_CHANNEL_1 0x00000000U
#define TIM_CHANNEL_2 0x00000004U
#define TIM_CHANNEL_3 0x00000008U
#define TIM_CHANNEL_4 0x0000000CU
// Not a single channel: SIM_TIM_CCR matches it to none of its tests and falls through to CCR4, so
// keep it out of the compare macros.
#define TIM_CHANNEL_ALL 0x0000003CU

// The mode is placed for channel 1, in bits 6:4 of CCMR1. Channels 2 and 4 need it 8 bits higher
// in their register.
#define TIM_OCMODE_TIMING 0x00000000U
#define TIM_OCMODE_ACTIVE 0x00000010U
#define TIM_OCMODE_INACTIVE 0x00000020U
#define TIM_OCMODE_TOGGLE 0x00000030U
#define TIM_OCMODE_FORCED_INACTIVE 0x00000040U
#define TIM_OCMODE_FORCED_ACTIVE 0x00000050U
#define TIM_OCMODE_PWM1 0x00000060U
#define TIM_OCMODE_PWM2 0x00000070U

#define TIM_OCPOLARITY_HIGH 0x00000000U
// Polarity is given at the channel 1 position and has to be shifted left by the channel value for
// the others.
#define TIM_OCPOLARITY_LOW TIM_CCER_CC1P
#define TIM_OCNPOLARITY_HIGH 0x00000000U
#define TIM_OCNPOLARITY_LOW TIM_CCER_CC1NP
#define TIM_OCFAST_DISABLE 0x00000000U
#define TIM_OCFAST_ENABLE TIM_CCMR1_OC1FE
#define TIM_OCIDLESTATE_SET TIM_CR2_OIS1
#define TIM_OCIDLESTATE_RESET 0x00000000U
#define TIM_OCNIDLESTATE_SET TIM_CR2_OIS1N
#define TIM_OCNIDLESTATE_RESET 0x00000000U

// This and INTERNAL use bits above the trigger selection field in bits 6:4, so they cannot be
// confused with the sources below, which are values of that field.
#define TIM_CLOCKSOURCE_ETRMODE2 0x00002000U
#define TIM_CLOCKSOURCE_INTERNAL 0x00001000U
#define TIM_CLOCKSOURCE_ITR0 0x00000000U
#define TIM_CLOCKSOURCE_ITR1 0x00000010U
#define TIM_CLOCKSOURCE_ITR2 0x00000020U
#define TIM_CLOCKSOURCE_ITR3 0x00000030U
#define TIM_CLOCKSOURCE_TI1ED 0x00000040U
#define TIM_CLOCKSOURCE_TI1 0x00000050U
#define TIM_CLOCKSOURCE_TI2 0x00000060U
#define TIM_CLOCKSOURCE_ETRMODE1 0x00000070U
#define TIM_CLOCKPOLARITY_NONINVERTED 0x00000000U
#define TIM_CLOCKPRESCALER_DIV1 0x00000000U

#define TIM_TRGO_RESET 0x00000000U
#define TIM_TRGO_ENABLE 0x00000010U
#define TIM_TRGO_UPDATE 0x00000020U
#define TIM_TRGO_OC1 0x00000030U
#define TIM_TRGO_OC1REF 0x00000040U
#define TIM_TRGO_OC2REF 0x00000050U
#define TIM_TRGO_OC3REF 0x00000060U
#define TIM_TRGO_OC4REF 0x00000070U
#define TIM_MASTERSLAVEMODE_ENABLE TIM_SMCR_MSM
#define TIM_MASTERSLAVEMODE_DISABLE 0x00000000U

#define TIM_OSSR_ENABLE TIM_BDTR_OSSR
#define TIM_OSSR_DISABLE 0x00000000U
#define TIM_OSSI_ENABLE TIM_BDTR_OSSI
#define TIM_OSSI_DISABLE 0x00000000U
#define TIM_LOCKLEVEL_OFF 0x00000000U
#define TIM_LOCKLEVEL_1 0x00000100U
#define TIM_LOCKLEVEL_2 0x00000200U
#define TIM_LOCKLEVEL_3 0x00000300U
#define TIM_BREAK_ENABLE TIM_BDTR_BKE
#define TIM_BREAK_DISABLE 0x00000000U
#define TIM_BREAKPOLARITY_LOW 0x00000000U
#define TIM_BREAKPOLARITY_HIGH TIM_BDTR_BKP
#define TIM_AUTOMATICOUTPUT_ENABLE TIM_BDTR_AOE
#define TIM_AUTOMATICOUTPUT_DISABLE 0x00000000U

// The compare register of a channel, by the channel value.
#define SIM_TIM_CCR(__INSTANCE__, __CHANNEL__)             \
  ((__CHANNEL__) == TIM_CHANNEL_1   ? (__INSTANCE__)->CCR1 \
   : (__CHANNEL__) == TIM_CHANNEL_2 ? (__INSTANCE__)->CCR2 \
   : (__CHANNEL__) == TIM_CHANNEL_3 ? (__INSTANCE__)->CCR3 \
                                    : (__INSTANCE__)->CCR4)

#define __HAL_TIM_ENABLE(__HANDLE__) ((__HANDLE__)->Instance->CR1 |= TIM_CR1_CEN)
// The counter stops only when no output is enabled: 0x1111 covers the four main enables and 0x0444
// the three complementary ones. With CCER at 0x0010, channel 2 is still on and CEN stays set, so
// stopping one channel does not halt the others.
#define __HAL_TIM_DISABLE(__HANDLE__)                     \
  do {                                                    \
    if (((__HANDLE__)->Instance->CCER & 0x1111U) == 0U && \
        ((__HANDLE__)->Instance->CCER & 0x0444U) == 0U) { \
      (__HANDLE__)->Instance->CR1 &= ~TIM_CR1_CEN;        \
    }                                                     \
  } while (0)
#define __HAL_TIM_MOE_ENABLE(__HANDLE__) ((__HANDLE__)->Instance->BDTR |= TIM_BDTR_MOE)
// Follows the same rule as the counter: the main output stays on while some channel still drives a
// pin.
#define __HAL_TIM_MOE_DISABLE(__HANDLE__)                 \
  do {                                                    \
    if (((__HANDLE__)->Instance->CCER & 0x1111U) == 0U && \
        ((__HANDLE__)->Instance->CCER & 0x0444U) == 0U) { \
      (__HANDLE__)->Instance->BDTR &= ~TIM_BDTR_MOE;      \
    }                                                     \
  } while (0)
// Assigns through the conditional in SIM_TIM_CCR, which is an lvalue in C++ but not in C, so users
// of this macro must be compiled as C++. The channel argument may be evaluated several times and
// should have no side effects.
#define __HAL_TIM_SET_COMPARE(__HANDLE__, __CHANNEL__, __COMPARE__) \
  (SIM_TIM_CCR((__HANDLE__)->Instance, (__CHANNEL__)) = (__COMPARE__))
#define __HAL_TIM_GET_COMPARE(__HANDLE__, __CHANNEL__) \
  ((uint32_t)SIM_TIM_CCR((__HANDLE__)->Instance, (__CHANNEL__)))
#define __HAL_TIM_SET_COUNTER(__HANDLE__, __COUNTER__) ((__HANDLE__)->Instance->CNT = (__COUNTER__))
#define __HAL_TIM_GET_COUNTER(__HANDLE__) ((uint32_t)(__HANDLE__)->Instance->CNT)
// Writes the register and Init.Period together so the handle keeps matching the hardware. The
// argument is evaluated twice.
#define __HAL_TIM_SET_AUTORELOAD(__HANDLE__, __AUTORELOAD__) \
  do {                                                       \
    (__HANDLE__)->Instance->ARR = (__AUTORELOAD__);          \
    (__HANDLE__)->Init.Period = (__AUTORELOAD__);            \
  } while (0)
#define __HAL_TIM_GET_AUTORELOAD(__HANDLE__) ((uint32_t)(__HANDLE__)->Instance->ARR)
// Leaves Init.Prescaler as it was, unlike the reload macro. The hardware takes the new divider
// over at the next update event.
#define __HAL_TIM_SET_PRESCALER(__HANDLE__, __PRESC__) ((__HANDLE__)->Instance->PSC = (__PRESC__))
#define __HAL_TIM_GET_CLOCKDIVISION(__HANDLE__) ((__HANDLE__)->Instance->CR1 & TIM_CR1_CKD)

HAL_StatusTypeDef HAL_TIM_Base_Init(TIM_HandleTypeDef *htim);
HAL_StatusTypeDef HAL_TIM_Base_DeInit(TIM_HandleTypeDef *htim);
void HAL_TIM_Base_MspInit(TIM_HandleTypeDef *htim);
void HAL_TIM_Base_MspDeInit(TIM_HandleTypeDef *htim);
HAL_StatusTypeDef HAL_TIM_Base_Start(TIM_HandleTypeDef *htim);
HAL_StatusTypeDef HAL_TIM_Base_Stop(TIM_HandleTypeDef *htim);

HAL_StatusTypeDef HAL_TIM_PWM_Init(TIM_HandleTypeDef *htim);
HAL_StatusTypeDef HAL_TIM_PWM_DeInit(TIM_HandleTypeDef *htim);
void HAL_TIM_PWM_MspInit(TIM_HandleTypeDef *htim);
void HAL_TIM_PWM_MspDeInit(TIM_HandleTypeDef *htim);
HAL_StatusTypeDef HAL_TIM_PWM_Start(TIM_HandleTypeDef *htim, uint32_t Channel);
HAL_StatusTypeDef HAL_TIM_PWM_Stop(TIM_HandleTypeDef *htim, uint32_t Channel);
HAL_StatusTypeDef HAL_TIM_PWM_ConfigChannel(TIM_HandleTypeDef *htim,
                                            const TIM_OC_InitTypeDef *sConfig, uint32_t Channel);
HAL_StatusTypeDef HAL_TIM_ConfigClockSource(TIM_HandleTypeDef *htim,
                                            const TIM_ClockConfigTypeDef *sClockSourceConfig);

HAL_StatusTypeDef HAL_TIMEx_MasterConfigSynchronization(
    TIM_HandleTypeDef *htim, const TIM_MasterConfigTypeDef *sMasterConfig);
HAL_StatusTypeDef HAL_TIMEx_ConfigBreakDeadTime(
    TIM_HandleTypeDef *htim, const TIM_BreakDeadTimeConfigTypeDef *sBreakDeadTimeConfig);

HAL_TIM_StateTypeDef HAL_TIM_Base_GetState(const TIM_HandleTypeDef *htim);
HAL_TIM_StateTypeDef HAL_TIM_PWM_GetState(const TIM_HandleTypeDef *htim);

#ifdef __cplusplus
}
#endif
