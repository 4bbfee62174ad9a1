// The board's SPI bus by name: its library handle, transfers, and the dispatch of the library's
// transfer events to the callbacks drivers register.
#pragma once

#include <stdint.h>

#include "stm32f4xx_hal.h"

// Enumerations have int as their fixed type, so that any value a caller passes is well defined
// and reaches the range checks.

typedef enum : int {
  BSP_SPI_BMI088 = 0,  // SPI1
  BSP_SPI_NUM = 1,
  BSP_SPI_ERR = 2,
} BSP_SPI_t;

typedef enum : int {
  BSP_SPI_TX_CPLT_CB = 0,
  BSP_SPI_RX_CPLT_CB = 1,
  BSP_SPI_TX_RX_CPLT_CB = 2,
  BSP_SPI_TX_HALF_CPLT_CB = 3,
  BSP_SPI_RX_HALF_CPLT_CB = 4,
  BSP_SPI_TX_RX_HALF_CPLT_CB = 5,
  BSP_SPI_ERROR_CB = 6,
  BSP_SPI_ABORT_CPLT_CB = 7,  // nothing is forwarded here
  BSP_SPI_CB_NUM = 8,
} BSP_SPI_Callback_t;

// hspi1 for BSP_SPI_BMI088, otherwise null.
SPI_HandleTypeDef *BSP_SPI_GetHandle(BSP_SPI_t spi);
// Stores the callback for the bus and event; it runs in interrupt context. 0; -2 for a null
// callback; -1 for a bus or event out of range.
int8_t BSP_SPI_RegisterCallback(BSP_SPI_t spi, BSP_SPI_Callback_t type, void (*callback)(void));
// Sends or receives `size` bytes: by DMA (returns at once, the end arrives as an event) or
// blocking with a 20 ms time-out. 0 on success, 1 when the library reports a failure, -1 for a
// bus not on the board. Chip selects are the caller's.
int8_t BSP_SPI_Transmit(BSP_SPI_t spi, uint8_t *data, uint16_t size, bool dma);
int8_t BSP_SPI_Receive(BSP_SPI_t spi, uint8_t *data, uint16_t size, bool dma);
