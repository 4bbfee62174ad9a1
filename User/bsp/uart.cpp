/*
 * Routes the library's UART events to one registered function per UART and event. The library's
 * callbacks and the idle-line check hand their handle to forward, which turns its peripheral into
 * a table row and calls the stored pointer. Registration fills that table, so an event that
 * arrives before it is dropped.
 */
#include "bsp/uart.h"

#include "main.h"

namespace {

// Static storage starts as null, which marks an empty slot.
void (*UART_Callback[BSP_UART_NUM][BSP_UART_CB_NUM])(void);

BSP_UART_t UART_Get(UART_HandleTypeDef *huart) {
  if (huart->Instance == USART3) return BSP_UART_AT9S_PRO;
  if (huart->Instance == USART6) return BSP_UART_VOFA;
  return BSP_UART_ERR;
}

void forward(UART_HandleTypeDef *huart, BSP_UART_Callback_t type) {
  const BSP_UART_t uart = UART_Get(huart);
  // BSP_UART_ERR is 3, past the table's two rows, so it must not reach the index below.
  if (uart == BSP_UART_ERR) return;
  if (UART_Callback[uart][type] != nullptr) UART_Callback[uart][type]();
}

}  // namespace

extern "C" void HAL_UART_TxCpltCallback(UART_HandleTypeDef *huart) {
  forward(huart, BSP_UART_TX_CPLT_CB);
}
extern "C" void HAL_UART_RxHalfCpltCallback(UART_HandleTypeDef *huart) {
  forward(huart, BSP_UART_RX_HALF_CPLT_CB);
}
extern "C" void HAL_UART_RxCpltCallback(UART_HandleTypeDef *huart) {
  forward(huart, BSP_UART_RX_CPLT_CB);
}
extern "C" void HAL_UART_ErrorCallback(UART_HandleTypeDef *huart) {
  forward(huart, BSP_UART_ERROR_CB);
}

void BSP_UART_IRQHandler(UART_HandleTypeDef *huart) {
  if ((huart->Instance->SR & UART_FLAG_IDLE) == 0u) return;

  // The flag clears by reading SR and then DR; the byte in DR is not wanted.
  volatile uint32_t discard = huart->Instance->SR;
  // Without this second read the idle flag would stay set.
  discard = huart->Instance->DR;
  (void)discard;

  forward(huart, BSP_UART_IDLE_LINE_CB);
}

UART_HandleTypeDef *BSP_UART_GetHandle(BSP_UART_t uart) {
  switch (uart) {
    case BSP_UART_AT9S_PRO:
      return &huart3;
    case BSP_UART_VOFA:
      return &huart6;
    default:
      return nullptr;
  }
}

int8_t BSP_UART_RegisterCallback(BSP_UART_t uart, BSP_UART_Callback_t type,
                                 void (*callback)(void)) {
  if (callback == nullptr) return -2;
  // The unsigned casts let one comparison reject negatives too: -1 becomes 4294967295.
  if (static_cast<uint32_t>(uart) >= BSP_UART_NUM || static_cast<uint32_t>(type) >= BSP_UART_CB_NUM)
    return -1;
  UART_Callback[uart][type] = callback;
  return 0;
}
