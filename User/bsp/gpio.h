// The board's sensor control and data-ready lines by name, and the dispatch of their external
// interrupts to the callbacks drivers register.
#pragma once

#include <stdint.h>

#include "stm32f4xx_hal.h"

// Enumerations have int as their fixed type, so that any value a caller passes is well defined
// and reaches the range checks.

typedef enum : int {
  BSP_GPIO_ACCL_CS = 0,   // PA4, accelerometer chip select
  BSP_GPIO_GYRO_CS = 1,   // PB0, gyroscope chip select
  BSP_GPIO_ACCL_INT = 2,  // PC4, accelerometer data ready (EXTI4)
  BSP_GPIO_GYRO_INT = 3,  // PC5, gyroscope data ready (EXTI9_5)
  BSP_GPIO_CMPS_INT = 4,  // PG3, magnetometer data ready (EXTI3)
  BSP_GPIO_CMPS_RST = 5,  // PG6, magnetometer reset
  BSP_GPIO_NUM = 6,
  BSP_GPIO_ERR = 7,
} BSP_GPIO_t;

typedef struct {
  uint16_t pin;  // one bit set: bit n for pin n
  GPIO_TypeDef *gpio;
} BSP_GPIO_MAP_t;

// Stores the callback in the slot of the line's pin number. Lines with the same pin number on
// different ports share a slot (PA4 and PC4). 0; -2 for a null callback (tested first); -1 for a
// line not on the board.
int8_t BSP_GPIO_RegisterCallback(BSP_GPIO_t gpio, void (*callback)(void));
// Switch a data-ready line's interrupt on or off; 0, or -1 for a line without an interrupt.
int8_t BSP_GPIO_EnableIRQ(BSP_GPIO_t gpio);
int8_t BSP_GPIO_DisableIRQ(BSP_GPIO_t gpio);
// 0, or -1 for a line not on the board.
int8_t BSP_GPIO_WritePin(BSP_GPIO_t gpio, bool value);
int8_t BSP_GPIO_TogglePin(BSP_GPIO_t gpio);
// True when the pin reads high; false for a line not on the board.
bool BSP_GPIO_ReadPin(BSP_GPIO_t gpio);
