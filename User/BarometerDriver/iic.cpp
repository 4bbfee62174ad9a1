/*
 * Produces I2C bus conditions by setting pin levels in a fixed order with pauses between them. A
 * write is a start, then a byte and an acknowledge wait for each byte sent, then a stop; a failed
 * wait has already sent the stop. The state kept between calls is the two pin latches and the
 * direction of SDA, which each primitive sets before it drives or listens.
 */
#include "BarometerDriver/iic.h"

#include "bsp/time.h"
#include "stm32f4xx_hal.h"

namespace {

constexpr uint16_t kSdaPin = GPIO_PIN_0;  // PF0
constexpr uint16_t kSclPin = GPIO_PIN_1;  // PF1

// The acknowledge wait gives up after the sample taken at this count (101 samples).
constexpr uint8_t kAckSamplesLast = 100u;

void sda(GPIO_PinState s) {
  HAL_GPIO_WritePin(GPIOF, kSdaPin, s);
}

void scl(GPIO_PinState s) {
  HAL_GPIO_WritePin(GPIOF, kSclPin, s);
}

// Changes the pin's configuration but not its output latch, so a level written while SDA is an
// input appears once it becomes an output.
void sda_mode(uint32_t mode) {
  GPIO_InitTypeDef init = {};
  init.Pin = kSdaPin;
  init.Mode = mode;
  init.Pull = GPIO_NOPULL;
  init.Speed = GPIO_SPEED_FREQ_LOW;
  init.Alternate = 0u;
  HAL_GPIO_Init(GPIOF, &init);
}

}  // namespace

void SDA_IN(void) {
  sda_mode(GPIO_MODE_INPUT);
}

void SDA_OUT(void) {
  sda_mode(GPIO_MODE_OUTPUT_PP);
}

void IIC_Start(void) {
  SDA_OUT();
  // SDA rises before SCL: in a repeated start SCL is still low here, and the other order would put
  // a stop on the bus.
  sda(GPIO_PIN_SET);
  scl(GPIO_PIN_SET);
  BSP_TIME_Delay_us(4u);
  sda(GPIO_PIN_RESET);
  BSP_TIME_Delay_us(4u);
  scl(GPIO_PIN_RESET);
}

void IIC_Stop(void) {
  // After an acknowledge wait or a byte read SDA is still high when SCL rises, so the wire shows
  // a start condition here, then 4 us later the stop.
  SDA_OUT();
  scl(GPIO_PIN_SET);
  sda(GPIO_PIN_RESET);
  BSP_TIME_Delay_us(4u);
  sda(GPIO_PIN_SET);
  BSP_TIME_Delay_us(4u);
}

void IIC_Send_Byte(uint8_t txd) {
  SDA_OUT();
  scl(GPIO_PIN_RESET);
  for (int i = 0; i < 8; ++i) {
    sda((txd & 0x80u) != 0u ? GPIO_PIN_SET : GPIO_PIN_RESET);
    // SDA changes only while SCL is low. 0xA5 goes out as 1 0 1 0 0 1 0 1.
    txd = static_cast<uint8_t>(txd << 1);
    BSP_TIME_Delay_us(2u);
    scl(GPIO_PIN_SET);
    BSP_TIME_Delay_us(2u);
    scl(GPIO_PIN_RESET);
    BSP_TIME_Delay_us(2u);
  }
}

uint8_t IIC_Wait_Ack(void) {
  SDA_IN();
  sda(GPIO_PIN_SET);  // the latch only: the pin listens
  BSP_TIME_Delay_us(1u);
  scl(GPIO_PIN_SET);
  BSP_TIME_Delay_us(1u);
  // The samples have no delay between them, so the time limit depends on processor speed.
  for (uint8_t tries = 0u;; ++tries) {
    if (HAL_GPIO_ReadPin(GPIOF, kSdaPin) == GPIO_PIN_RESET) {
      scl(GPIO_PIN_RESET);
      return 0u;
    }
    if (tries >= kAckSamplesLast) break;
  }
  IIC_Stop();
  return 1u;
}

uint8_t IIC_Read_Byte(unsigned char ack) {
  SDA_IN();
  uint8_t value = 0u;
  for (int i = 0; i < 8; ++i) {
    scl(GPIO_PIN_RESET);
    BSP_TIME_Delay_us(2u);
    scl(GPIO_PIN_SET);
    const uint8_t bit = HAL_GPIO_ReadPin(GPIOF, kSdaPin) == GPIO_PIN_SET ? 1u : 0u;
    value = static_cast<uint8_t>((value << 1) | bit);
    BSP_TIME_Delay_us(1u);
  }
  // SCL is still high after the eighth bit; both answers lower it before they touch SDA.
  if (ack != 0u) {
    IIC_Ack();
  } else {
    IIC_NAck();
  }
  return value;
}

void IIC_Ack(void) {
  scl(GPIO_PIN_RESET);
  SDA_OUT();
  sda(GPIO_PIN_RESET);
  BSP_TIME_Delay_us(2u);
  scl(GPIO_PIN_SET);
  BSP_TIME_Delay_us(2u);
  scl(GPIO_PIN_RESET);
  sda(GPIO_PIN_SET);
}

void IIC_NAck(void) {
  scl(GPIO_PIN_RESET);
  SDA_OUT();
  sda(GPIO_PIN_SET);
  BSP_TIME_Delay_us(4u);
  scl(GPIO_PIN_SET);
  BSP_TIME_Delay_us(4u);
  scl(GPIO_PIN_RESET);
  sda(GPIO_PIN_SET);
}
