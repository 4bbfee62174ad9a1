// Universal synchronous/asynchronous receiver-transmitter, asynchronous mode.
#pragma once

#include "stm32f4xx_hal_def.h"
#include "stm32f4xx_hal_dma.h"

#ifdef __cplusplus
extern "C" {
#endif

// Describes an asynchronous serial port to the driver: its line settings, its handle and the
// macros that work on flags and interrupt enables. The port is initialised from the handle's Init
// block before data moves, by blocking calls with a timeout or by DMA calls that report through
// callbacks. Sending and receiving have their own buffers, counters, DMA streams and states in the
// handle, so the two directions can run at the same time.
typedef struct {
  uint32_t BaudRate;
  uint32_t WordLength;
  uint32_t StopBits;
  uint32_t Parity;
  uint32_t Mode;
  uint32_t HwFlowCtl;
  uint32_t OverSampling;
} UART_InitTypeDef;

// The low bits combine: BUSY_TX (0x21) OR BUSY_RX (0x22) gives BUSY_TX_RX (0x23), so a sending
// state and a receiving state merge into one with a plain OR.
typedef enum {
  HAL_UART_STATE_RESET = 0x00U,
  HAL_UART_STATE_READY = 0x20U,
  HAL_UART_STATE_BUSY = 0x24U,
  HAL_UART_STATE_BUSY_TX = 0x21U,
  HAL_UART_STATE_BUSY_RX = 0x22U,
  HAL_UART_STATE_BUSY_TX_RX = 0x23U,
  HAL_UART_STATE_TIMEOUT = 0xA0U,
  HAL_UART_STATE_ERROR = 0xE0U
} HAL_UART_StateTypeDef;

typedef uint32_t HAL_UART_RxTypeTypeDef;
#define HAL_UART_RECEPTION_STANDARD 0x00000000U
#define HAL_UART_RECEPTION_TOIDLE 0x00000001U

typedef struct __UART_HandleTypeDef {
  USART_TypeDef *Instance;
  UART_InitTypeDef Init;
  // Const because sending only reads the caller's data; the receive pointer below has to be
  // writable.
  const uint8_t *pTxBuffPtr;
  uint16_t TxXferSize;
  __IO uint16_t TxXferCount;
  uint8_t *pRxBuffPtr;
  uint16_t RxXferSize;
  __IO uint16_t RxXferCount;
  // Tells a reception that ends on a full buffer from one that may also end when the line goes
  // idle.
  __IO HAL_UART_RxTypeTypeDef ReceptionType;
  DMA_HandleTypeDef *hdmatx;
  DMA_HandleTypeDef *hdmarx;
  HAL_LockTypeDef Lock;
  // The transmit side is tracked here and the receive side in RxState, so a busy receiver does not
  // block a send.
  __IO HAL_UART_StateTypeDef gState;
  __IO HAL_UART_StateTypeDef RxState;
  __IO uint32_t ErrorCode;
} UART_HandleTypeDef;

#define HAL_UART_ERROR_NONE 0x00000000U
#define HAL_UART_ERROR_PE 0x00000001U
#define HAL_UART_ERROR_NE 0x00000002U
#define HAL_UART_ERROR_FE 0x00000004U
#define HAL_UART_ERROR_ORE 0x00000008U
#define HAL_UART_ERROR_DMA 0x00000010U

#define UART_WORDLENGTH_8B 0x00000000U
// The word length includes the parity bit, so eight data bits with parity need the 9-bit setting.
#define UART_WORDLENGTH_9B USART_CR1_M
#define UART_STOPBITS_1 0x00000000U
// Two stop bits are code 2 in bits 13:12 of CR2, hence 0x2000.
#define UART_STOPBITS_2 0x00002000U
#define UART_PARITY_NONE 0x00000000U
#define UART_PARITY_EVEN USART_CR1_PCE
// PCE turns parity on and PS selects odd, so PS has no effect by itself.
#define UART_PARITY_ODD (USART_CR1_PCE | USART_CR1_PS)
#define UART_HWCONTROL_NONE 0x00000000U
#define UART_HWCONTROL_RTS USART_CR3_RTSE
#define UART_HWCONTROL_CTS USART_CR3_CTSE
#define UART_HWCONTROL_RTS_CTS (USART_CR3_RTSE | USART_CR3_CTSE)
#define UART_MODE_RX USART_CR1_RE
#define UART_MODE_TX USART_CR1_TE
#define UART_MODE_TX_RX (USART_CR1_TE | USART_CR1_RE)
#define UART_OVERSAMPLING_16 0x00000000U
#define UART_OVERSAMPLING_8 USART_CR1_OVER8

#define UART_FLAG_CTS USART_SR_CTS
#define UART_FLAG_LBD USART_SR_LBD
#define UART_FLAG_TXE USART_SR_TXE
#define UART_FLAG_TC USART_SR_TC
#define UART_FLAG_RXNE USART_SR_RXNE
#define UART_FLAG_IDLE USART_SR_IDLE
#define UART_FLAG_ORE USART_SR_ORE
#define UART_FLAG_NE USART_SR_NE
#define UART_FLAG_FE USART_SR_FE
#define UART_FLAG_PE USART_SR_PE

// Interrupt sources: register index in the top bits (1 = CR1, 2 = CR2, 3 = CR3), enable bit below.
#define UART_IT_MASK 0x0000FFFFU
// For example, UART_IT_RXNE is 0x10000020: shifting right by 28 gives 1, so CR1, and the mask
// leaves enable bit 0x20.
#define UART_IT_PE 0x10000100U
#define UART_IT_TXE 0x10000080U
#define UART_IT_TC 0x10000040U
#define UART_IT_RXNE 0x10000020U
#define UART_IT_IDLE 0x10000010U
#define UART_IT_LBD 0x20000040U
#define UART_IT_CTS 0x30000400U
// One enable in CR3 stands for framing, noise and overrun errors; parity has its own enable in
// CR1.
#define UART_IT_ERR 0x30000001U

#define __HAL_UART_GET_FLAG(__HANDLE__, __FLAG__) \
  ((((__HANDLE__)->Instance->SR) & (__FLAG__)) == (__FLAG__))
// Writes ones everywhere except the given flag, because a one leaves these status bits alone. It
// works for flags cleared by writing zero, such as TC; the error and idle flags need the read
// sequence below.
#define __HAL_UART_CLEAR_FLAG(__HANDLE__, __FLAG__) ((__HANDLE__)->Instance->SR = ~(__FLAG__))
// The status flags below clear by a read of SR followed by a read of DR.
#define __HAL_UART_CLEAR_PEFLAG(__HANDLE__) \
  do {                                      \
    __IO uint32_t tmpreg = 0x00U;           \
    tmpreg = (__HANDLE__)->Instance->SR;    \
    tmpreg = (__HANDLE__)->Instance->DR;    \
    UNUSED(tmpreg);                         \
  } while (0U)
// One read sequence clears PE, FE, NE, ORE and IDLE together. The DR read also takes any received
// byte out of the register, so fetch data that matters first.
#define __HAL_UART_CLEAR_FEFLAG(__HANDLE__) __HAL_UART_CLEAR_PEFLAG(__HANDLE__)
#define __HAL_UART_CLEAR_NEFLAG(__HANDLE__) __HAL_UART_CLEAR_PEFLAG(__HANDLE__)
#define __HAL_UART_CLEAR_OREFLAG(__HANDLE__) __HAL_UART_CLEAR_PEFLAG(__HANDLE__)
#define __HAL_UART_CLEAR_IDLEFLAG(__HANDLE__) __HAL_UART_CLEAR_PEFLAG(__HANDLE__)

// Picks the control register from the top four bits; an index other than 1 or 2 lands on CR3. The
// result is assigned to by the macros below, which needs C++, where such a conditional is an
// lvalue.
#define SIM_UART_IT_REG(__HANDLE__, __IT__)                \
  (((__IT__) >> 28U) == 1U   ? (__HANDLE__)->Instance->CR1 \
   : ((__IT__) >> 28U) == 2U ? (__HANDLE__)->Instance->CR2 \
                             : (__HANDLE__)->Instance->CR3)
#define __HAL_UART_ENABLE_IT(__HANDLE__, __INTERRUPT__) \
  (SIM_UART_IT_REG(__HANDLE__, __INTERRUPT__) |= ((__INTERRUPT__)&UART_IT_MASK))
// A read-modify-write of the whole control register, so an interrupt that changes the same
// register in between can have its change overwritten.
#define __HAL_UART_DISABLE_IT(__HANDLE__, __INTERRUPT__) \
  (SIM_UART_IT_REG(__HANDLE__, __INTERRUPT__) &= ~((__INTERRUPT__)&UART_IT_MASK))
#define __HAL_UART_GET_IT_SOURCE(__HANDLE__, __IT__) \
  ((SIM_UART_IT_REG(__HANDLE__, __IT__) & ((__IT__)&UART_IT_MASK)) != 0U)
#define __HAL_UART_ENABLE(__HANDLE__) ((__HANDLE__)->Instance->CR1 |= USART_CR1_UE)
#define __HAL_UART_DISABLE(__HANDLE__) ((__HANDLE__)->Instance->CR1 &= ~USART_CR1_UE)

HAL_StatusTypeDef HAL_UART_Init(UART_HandleTypeDef *huart);
HAL_StatusTypeDef HAL_UART_DeInit(UART_HandleTypeDef *huart);
void HAL_UART_MspInit(UART_HandleTypeDef *huart);
void HAL_UART_MspDeInit(UART_HandleTypeDef *huart);

HAL_StatusTypeDef HAL_UART_Transmit(UART_HandleTypeDef *huart, const uint8_t *pData, uint16_t Size,
                                    uint32_t Timeout);
HAL_StatusTypeDef HAL_UART_Receive(UART_HandleTypeDef *huart, uint8_t *pData, uint16_t Size,
                                   uint32_t Timeout);
HAL_StatusTypeDef HAL_UART_Transmit_DMA(UART_HandleTypeDef *huart, const uint8_t *pData,
                                        uint16_t Size);
// The buffer is written behind the program's back until the transfer ends or is stopped, so it
// must stay valid that long.
HAL_StatusTypeDef HAL_UART_Receive_DMA(UART_HandleTypeDef *huart, uint8_t *pData, uint16_t Size);
HAL_StatusTypeDef HAL_UART_DMAStop(UART_HandleTypeDef *huart);
HAL_StatusTypeDef HAL_UART_AbortReceive(UART_HandleTypeDef *huart);
void HAL_UART_IRQHandler(UART_HandleTypeDef *huart);

void HAL_UART_TxCpltCallback(UART_HandleTypeDef *huart);
void HAL_UART_TxHalfCpltCallback(UART_HandleTypeDef *huart);
void HAL_UART_RxCpltCallback(UART_HandleTypeDef *huart);
void HAL_UART_RxHalfCpltCallback(UART_HandleTypeDef *huart);
void HAL_UART_ErrorCallback(UART_HandleTypeDef *huart);
void HAL_UART_AbortCpltCallback(UART_HandleTypeDef *huart);
void HAL_UART_AbortTransmitCpltCallback(UART_HandleTypeDef *huart);
void HAL_UART_AbortReceiveCpltCallback(UART_HandleTypeDef *huart);

HAL_UART_StateTypeDef HAL_UART_GetState(UART_HandleTypeDef *huart);
uint32_t HAL_UART_GetError(UART_HandleTypeDef *huart);

#ifdef __cplusplus
}
#endif
