// GPIO pins and the external-interrupt dispatch.
#include <string>

#include "hal_internal.h"

using namespace sim::hal;

namespace {
bool valid_mode(uint32_t m) {
  switch (m) {
    case GPIO_MODE_INPUT:
    case GPIO_MODE_OUTPUT_PP:
    case GPIO_MODE_OUTPUT_OD:
    case GPIO_MODE_AF_PP:
    case GPIO_MODE_AF_OD:
    case GPIO_MODE_ANALOG:
    case GPIO_MODE_IT_RISING:
    case GPIO_MODE_IT_FALLING:
    case GPIO_MODE_IT_RISING_FALLING:
    case GPIO_MODE_EVT_RISING:
    case GPIO_MODE_EVT_FALLING:
    case GPIO_MODE_EVT_RISING_FALLING:
      return true;
    default:
      return false;
  }
}
// MODIFY_REG on one of a port's configuration registers: the read and the write are each one
// register access (a platform entry) as through the port's register block, and reach the model
// without the block's indirection. Inline, so that the word is known where it is named, and with
// the entries' common case inline too (a call each would make the loop keep its values on the
// stack).
[[gnu::always_inline]] inline void modify_port(sim::Gpio &g, int port, unsigned word,
                                               uint32_t clear, uint32_t set) {
  sim::enter_platform(sim::cost::kRegisterAccess);
  const uint32_t v = g.read_config(port, word);
  sim::enter_platform(sim::cost::kRegisterAccess);
  g.write_config(port, word, (v & ~clear) | set);
}

// Fields packed into the Mode value. The first decides whether configure_exti runs; the others
// select interrupt, event and the two edges there.
constexpr uint32_t kExtiMode = 0x10000000U, kExtiIt = 0x00010000U, kExtiEvt = 0x00020000U,
                   kRising = 0x00100000U, kFalling = 0x00200000U;

// The line's mapping and triggers for an interrupt or event mode. Out of line: the pins the
// bit-banged bus switches between input and output never come here, and keep a small frame.
[[gnu::noinline]] void configure_exti(int port, uint32_t pos, uint32_t mode) {
  const uint32_t bit = 1U << pos;
  // SYSCFG ignores register writes while its clock is off, so this precedes the mapping.
  __HAL_RCC_SYSCFG_CLK_ENABLE();
  // Each register maps four lines with four bits each: pin 6 of port 2 writes 0x200 to EXTICR[1].
  // A line serves one port at a time, so this takes it from the same pin of another port.
  MODIFY_REG(SYSCFG->EXTICR[pos >> 2], 0xFU << (4U * (pos & 3U)),
             static_cast<uint32_t>(port) << (4U * (pos & 3U)));
  // Each register's bit is either set or cleared, so a changed mode leaves no old edge behind. The
  // interrupt mask comes last, when mapping and triggers are in place.
  MODIFY_REG(EXTI->RTSR, bit, (mode & kRising) ? bit : 0U);
  MODIFY_REG(EXTI->FTSR, bit, (mode & kFalling) ? bit : 0U);
  MODIFY_REG(EXTI->EMR, bit, (mode & kExtiEvt) ? bit : 0U);
  MODIFY_REG(EXTI->IMR, bit, (mode & kExtiIt) ? bit : 0U);
}
}  // namespace

extern "C" {

__weak void HAL_GPIO_EXTI_Callback(uint16_t GPIO_Pin) {
  UNUSED(GPIO_Pin);
}

void HAL_GPIO_Init(GPIO_TypeDef *GPIOx, GPIO_InitTypeDef *init) {
  enter();
  int port = port_index(GPIOx);
  if (port < 0 || init == nullptr) {
    misuse("HAL_GPIO_Init with an unknown port or a null record (ignored)");
    return;
  }
  // The low two bits are the MODER value, 2 being alternate function. Alternate is checked only
  // then, as other modes do not use it.
  bool af = (init->Mode & 3U) == 2U;
  if (init->Pin == 0U || init->Pin > 0xFFFFU || !valid_mode(init->Mode) || init->Pull > 2U ||
      init->Speed > 3U || (af && init->Alternate > 15U)) {
    misuse("HAL_GPIO_Init with a setting outside its range (ignored)");
    return;
  }
  const uint32_t mode = init->Mode & 3U;
  sim::Gpio &g = m().gpio();
  // The chosen pins from the lowest up, as a loop over all sixteen would visit them.
  for (uint32_t pins = init->Pin; pins != 0U; pins &= pins - 1U) {
    // Takes the lowest remaining pin, and the loop step clears it: 0x0022 visits pin 1, then pin
    // 5.
    const uint32_t pos = static_cast<uint32_t>(__builtin_ctz(pins));
    const uint32_t bit = 1U << pos;
    if (mode == 1U || mode == 2U) {
      modify_port(g, port, sim::Gpio::kOspeedr, 3U << (2U * pos), init->Speed << (2U * pos));
      // Bit 4 of the mode marks open drain.
      modify_port(g, port, sim::Gpio::kOtyper, bit, ((init->Mode >> 4) & 1U) << pos);
    }
    if (mode != 3U)
      modify_port(g, port, sim::Gpio::kPupdr, 3U << (2U * pos), init->Pull << (2U * pos));
    if (af)
      modify_port(g, port, sim::Gpio::kAfrl + (pos >> 3), 0xFU << (4U * (pos & 7U)),
                  init->Alternate << (4U * (pos & 7U)));
    // The mode is switched after speed, type, pull and alternate function, so the pin never drives
    // with its previous settings.
    modify_port(g, port, sim::Gpio::kModer, 3U << (2U * pos), mode << (2U * pos));
    // A pin set to a plain mode keeps any earlier line set-up; HAL_GPIO_DeInit removes it.
    if (init->Mode & kExtiMode) configure_exti(port, pos, init->Mode);
  }
}

void HAL_GPIO_DeInit(GPIO_TypeDef *GPIOx, uint32_t GPIO_Pin) {
  enter();
  int port = port_index(GPIOx);
  if (port < 0 || GPIO_Pin == 0U || GPIO_Pin > 0xFFFFU) {
    misuse("HAL_GPIO_DeInit with an unknown port or pin (ignored)");
    return;
  }
  for (uint32_t pos = 0; pos < 16U; ++pos) {
    uint32_t bit = 1U << pos;
    if ((GPIO_Pin & bit) == 0U) continue;
    uint32_t line_port = (SYSCFG->EXTICR[pos >> 2] >> (4U * (pos & 3U))) & 0xFU;
    // Pins of the same number share one line, so it is shut down only if this port holds it;
    // otherwise another port's interrupt would be lost.
    if (line_port == static_cast<uint32_t>(port)) {
      EXTI->IMR &= ~bit;
      EXTI->EMR &= ~bit;
      EXTI->RTSR &= ~bit;
      EXTI->FTSR &= ~bit;
      SYSCFG->EXTICR[pos >> 2] &= ~(0xFU << (4U * (pos & 3U)));
    }
    // The pin becomes an input first and stops driving before its other settings change.
    GPIOx->MODER &= ~(3U << (2U * pos));
    GPIOx->AFR[pos >> 3] &= ~(0xFU << (4U * (pos & 7U)));
    GPIOx->PUPDR &= ~(3U << (2U * pos));
    GPIOx->OTYPER &= ~bit;
    GPIOx->OSPEEDR &= ~(3U << (2U * pos));
  }
}

GPIO_PinState HAL_GPIO_ReadPin(GPIO_TypeDef *GPIOx, uint16_t GPIO_Pin) {
  enter();
  int port = port_index(GPIOx);
  if (port < 0 || GPIO_Pin == 0U) {
    misuse("HAL_GPIO_ReadPin with an unknown port or no pin");
    return GPIO_PIN_RESET;
  }
  sim::Gpio &g = m().gpio();
  // A port without a clock reads as low.
  if (!g.port_clock(port)) return GPIO_PIN_RESET;
  for (uint32_t pins = GPIO_Pin; pins != 0U; pins &= pins - 1U) {
    sim::Pin p{static_cast<uint8_t>(port), static_cast<uint8_t>(__builtin_ctz(pins))};
    // With several pins in the mask, one high pin is enough for SET. Analog pins are skipped,
    // because their digital input is off.
    if (g.mode(p) != 3U && g.level(p)) return GPIO_PIN_SET;
  }
  return GPIO_PIN_RESET;
}

void HAL_GPIO_WritePin(GPIO_TypeDef *GPIOx, uint16_t GPIO_Pin, GPIO_PinState PinState) {
  enter();
  int port = port_index(GPIOx);
  if (port < 0 || GPIO_Pin == 0U || (PinState != GPIO_PIN_RESET && PinState != GPIO_PIN_SET)) {
    misuse("HAL_GPIO_WritePin with an unknown port, no pin or a bad state (ignored)");
    return;
  }
  // The low half of BSRR sets pins and the high half resets them, so no other pin is touched: pin
  // 5 is 0x20 to set and 0x200000 to reset.
  m().gpio().write_bsrr(
      port, PinState == GPIO_PIN_SET ? GPIO_Pin : static_cast<uint32_t>(GPIO_Pin) << 16);
}

void HAL_GPIO_TogglePin(GPIO_TypeDef *GPIOx, uint16_t GPIO_Pin) {
  enter();
  int port = port_index(GPIOx);
  if (port < 0 || GPIO_Pin == 0U) {
    misuse("HAL_GPIO_TogglePin with an unknown port or no pin (ignored)");
    return;
  }
  sim::Gpio &g = m().gpio();
  uint32_t odr = g.read_odr(port);
  // High pins go to the reset half and low pins to the set half. With ODR 0x0001 and pins 0x0003
  // the word is 0x00010002.
  g.write_bsrr(port, ((odr & GPIO_Pin) << 16) | (~odr & GPIO_Pin));
}

void HAL_GPIO_EXTI_IRQHandler(uint16_t GPIO_Pin) {
  enter();
  if ((EXTI->PR & GPIO_Pin) != 0U) {
    // Writing 1 clears a pending bit, so a plain assignment leaves other lines pending. Clearing
    // before the call-back keeps an edge that arrives while it runs.
    EXTI->PR = GPIO_Pin;
    HAL_GPIO_EXTI_Callback(GPIO_Pin);
  }
}

}  // extern "C"
