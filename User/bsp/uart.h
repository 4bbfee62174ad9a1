// The board's UARTs by name: their library handles and the dispatch of the library's events (and
// the idle-line flag) to the callbacks drivers register.
#pragma once

#include <stdint.h>

#include "stm32f4xx_hal.h"

// Enumerations have int as their fixed type, so that any value a caller passes is well defined
// and reaches the range checks.

typedef enum : int {
  BSP_UART_AT9S_PRO = 0,  // USART3, radio receiver
  BSP_UART_VOFA = 1,      // USART6, telemetry link
  BSP_UART_NUM = 2,
  BSP_UART_ERR = 3,
} BSP_UART_t;

typedef enum : int {
  BSP_UART_TX_HALF_CPLT_CB = 0,  // nothing is forwarded here
  BSP_UART_TX_CPLT_CB = 1,
  BSP_UART_RX_HALF_CPLT_CB = 2,
  BSP_UART_RX_CPLT_CB = 3,
  BSP_UART_ERROR_CB = 4,
  BSP_UART_ABORT_CPLT_CB = 5,     // nothing is forwarded here
  BSP_UART_ABORT_TX_CPLT_CB = 6,  // nothing is forwarded here
  BSP_UART_ABORT_RX_CPLT_CB = 7,  // nothing is forwarded here
  BSP_UART_IDLE_LINE_CB = 8,
  BSP_UART_CB_NUM = 9,
} BSP_UART_Callback_t;

// huart3 for BSP_UART_AT9S_PRO, huart6 for BSP_UART_VOFA, otherwise null.
UART_HandleTypeDef *BSP_UART_GetHandle(BSP_UART_t uart);
// Stores the callback for the UART and event; it runs in interrupt context. 0; -2 for a null
// callback (tested first); -1 for a UART or event out of range.
int8_t BSP_UART_RegisterCallback(BSP_UART_t uart, BSP_UART_Callback_t type, void (*callback)(void));
// Idle-line check, called from a USART interrupt after the library's handler.
void BSP_UART_IRQHandler(UART_HandleTypeDef *huart);
