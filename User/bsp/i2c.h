// The board's I2C buses by name: register reads and writes, and the dispatch of the library's
// transfer events to the callbacks drivers register.
//
// BSP_I2C_IST8310 is served by I2C3 (400 kHz, reception by DMA). The barometer's bus,
// BSP_I2C_SPL06_001, is bit-banged on PF0/PF1 by its own driver and has no hardware peripheral:
// every operation on it is refused.
#pragma once

#include <stdint.h>

#include "stm32f4xx_hal.h"

// Enumerations have int as their fixed type, so that any value a caller passes is well defined
// and reaches the range checks.

typedef enum : int {
  BSP_I2C_SPL06_001 = 0,
  BSP_I2C_IST8310 = 1,
  BSP_I2C_NUM = 2,
  BSP_I2C_ERR = 3,
} BSP_I2C_t;

typedef enum : int {
  HAL_I2C_MASTER_TX_CPLT_CB = 0,
  HAL_I2C_MASTER_RX_CPLT_CB = 1,
  HAL_I2C_SLAVE_TX_CPLT_CB = 2,
  HAL_I2C_SLAVE_RX_CPLT_CB = 3,
  HAL_I2C_LISTEN_CPLT_CB = 4,
  HAL_I2C_MEM_TX_CPLT_CB = 5,
  HAL_I2C_MEM_RX_CPLT_CB = 6,
  HAL_I2C_ERROR_CB = 7,
  HAL_I2C_ABORT_CPLT_CB = 8,
  BSP_I2C_CB_NUM = 9,
} BSP_I2C_Callback_t;

// Blocking transfers wait at most this long.
#define BSP_I2C_TIMEOUT_MS (20u)

// hi2c3 for BSP_I2C_IST8310, otherwise null.
I2C_HandleTypeDef *BSP_I2C_GetHandle(BSP_I2C_t i2c);
// Stores the callback for the bus and event; it runs in interrupt context. 0; -2 for a null
// callback; -1 for a bus or event out of range.
int8_t BSP_I2C_RegisterCallback(BSP_I2C_t i2c, BSP_I2C_Callback_t type, void (*callback)(void));

// Device addresses in the library's 8-bit form (7-bit address shifted left by one).
// Blocking read of one register: its byte, or 0 when the bus is refused or the read fails.
uint8_t BSP_I2C_MemReadByte(BSP_I2C_t i2c, uint16_t dev_addr, uint16_t mem_addr);
// Blocking write of one register: 0, 1 when the library reports a failure, -1 for a bus
// without hardware.
int8_t BSP_I2C_MemWriteByte(BSP_I2C_t i2c, uint16_t dev_addr, uint16_t mem_addr, uint8_t data);
// Register read of `size` bytes: with dma it starts and returns at once, and the end arrives as
// HAL_I2C_MEM_RX_CPLT_CB; otherwise blocking. 0, 1 on a library failure, -1 for a bus without
// hardware or a null buffer.
int8_t BSP_I2C_MemRead(BSP_I2C_t i2c, uint16_t dev_addr, uint16_t mem_addr, uint8_t *data,
                       uint16_t size, bool dma);
// Blocking register write of `size` bytes; results as BSP_I2C_MemRead.
int8_t BSP_I2C_MemWrite(BSP_I2C_t i2c, uint16_t dev_addr, uint16_t mem_addr, uint8_t *data,
                        uint16_t size);
