/*
 * Board lines are named by BSP_GPIO_t, and after a range check the name indexes a constant table
 * giving port and pin for reads, writes and toggles. Interrupts go the other way:
 * HAL_GPIO_EXTI_Callback receives a pin mask and runs whatever callback was registered in that
 * pin's slot. Register before enabling the interrupt, because an edge that finds an empty slot is
 * dropped.
 */
#include "bsp/gpio.h"

namespace {

// Indexed directly by BSP_GPIO_t, so the rows must keep the enumeration's order.
const BSP_GPIO_MAP_t GPIO_Map[BSP_GPIO_NUM] = {
    {GPIO_PIN_4, GPIOA},  // BSP_GPIO_ACCL_CS
    {GPIO_PIN_0, GPIOB},  // BSP_GPIO_GYRO_CS
    {GPIO_PIN_4, GPIOC},  // BSP_GPIO_ACCL_INT
    {GPIO_PIN_5, GPIOC},  // BSP_GPIO_GYRO_INT
    {GPIO_PIN_3, GPIOG},  // BSP_GPIO_CMPS_INT
    {GPIO_PIN_6, GPIOG},  // BSP_GPIO_CMPS_RST
};

// One slot per pin number, as the external-interrupt lines are: line n serves pin n of one port.
void (*GPIO_Callback[16])(void);

// When this returns false, *irq stays unwritten, so callers must test the result first.
bool irq_of(BSP_GPIO_t gpio, IRQn_Type *irq) {
  switch (gpio) {
    case BSP_GPIO_ACCL_INT:
      *irq = EXTI4_IRQn;
      return true;
    case BSP_GPIO_GYRO_INT:
      *irq = EXTI9_5_IRQn;
      return true;
    case BSP_GPIO_CMPS_INT:
      *irq = EXTI3_IRQn;
      return true;
    default:
      return false;
  }
}

// The cast makes a negative name huge (-1 becomes 4294967295), so one comparison rejects both
// ends.
bool on_board(BSP_GPIO_t gpio) {
  return static_cast<uint32_t>(gpio) < BSP_GPIO_NUM;
}

}  // namespace

extern "C" void HAL_GPIO_EXTI_Callback(uint16_t GPIO_Pin) {
  for (uint8_t i = 0; i < 16; i++) {
    if ((GPIO_Pin & (1u << i)) != 0u && GPIO_Callback[i] != nullptr) {
      GPIO_Callback[i]();
    }
  }
}

int8_t BSP_GPIO_RegisterCallback(BSP_GPIO_t gpio, void (*callback)(void)) {
  if (callback == nullptr) return -2;
  if (!on_board(gpio)) return -1;

  for (uint8_t i = 0; i < 16; i++) {
    // GPIO_PIN_5 is 0x0020, so BSP_GPIO_GYRO_INT lands in slot 5, replacing any callback already
    // there.
    if ((GPIO_Map[gpio].pin & (1u << i)) != 0u) {
      GPIO_Callback[i] = callback;
      break;
    }
  }
  return 0;
}

int8_t BSP_GPIO_EnableIRQ(BSP_GPIO_t gpio) {
  IRQn_Type irq;
  if (!irq_of(gpio, &irq)) return -1;
  HAL_NVIC_EnableIRQ(irq);
  return 0;
}

int8_t BSP_GPIO_DisableIRQ(BSP_GPIO_t gpio) {
  IRQn_Type irq;
  if (!irq_of(gpio, &irq)) return -1;
  HAL_NVIC_DisableIRQ(irq);
  return 0;
}

int8_t BSP_GPIO_WritePin(BSP_GPIO_t gpio, bool value) {
  if (!on_board(gpio)) return -1;
  HAL_GPIO_WritePin(GPIO_Map[gpio].gpio, GPIO_Map[gpio].pin, value ? GPIO_PIN_SET : GPIO_PIN_RESET);
  return 0;
}

int8_t BSP_GPIO_TogglePin(BSP_GPIO_t gpio) {
  if (!on_board(gpio)) return -1;
  HAL_GPIO_TogglePin(GPIO_Map[gpio].gpio, GPIO_Map[gpio].pin);
  return 0;
}

bool BSP_GPIO_ReadPin(BSP_GPIO_t gpio) {
  if (!on_board(gpio)) return false;
  return HAL_GPIO_ReadPin(GPIO_Map[gpio].gpio, GPIO_Map[gpio].pin) == GPIO_PIN_SET;
}
