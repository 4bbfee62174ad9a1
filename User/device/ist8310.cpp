#include "device/ist8310.h"

#include "bsp/gpio.h"
#include "bsp/i2c.h"
#include "bsp/time.h"
#include "cmsis_os2.h"

namespace {

// 7-bit address 0x0E in the library's 8-bit form.
constexpr uint16_t kDeviceAddress = 0x1C;

constexpr uint8_t kRegWhoAmI = 0x00;
constexpr uint8_t kRegDataXL = 0x03;  // X, Y, Z, each low byte first
constexpr uint8_t kRegCntl1 = 0x0A;
constexpr uint8_t kRegCntl2 = 0x0B;
constexpr uint8_t kRegAvgCntl = 0x41;
constexpr uint8_t kRegPdCntl = 0x42;

constexpr uint8_t kChipId = 0x10;

constexpr uint8_t kCntl2DataReadyActiveLow = 0x08;  // data-ready pin on, low while asserted
constexpr uint8_t kAvgCntl2Samples = 0x09;          // two-sample averaging on every axis
constexpr uint8_t kPdCntlNormal = 0xC0;             // the set/reset pulse duration to use
constexpr uint8_t kCntl1Measure = 0x0B;

constexpr float kUnitsPerLsb = 0.15f;

constexpr uint32_t kResetHoldMs = 50;
constexpr uint32_t kStartUpMs = 50;  // power-on routine after the reset line rises
constexpr uint32_t kSettleMs = 10;

}  // namespace

uint8_t ist8310_rxbuf[6];

static osThreadId_t thread_alert;
static bool inited = false;

static uint8_t IST8310_ReadSingle(uint8_t reg) {
  return BSP_I2C_MemReadByte(BSP_I2C_IST8310, kDeviceAddress, reg);
}

static void IST8310_WriteSingle(uint8_t reg, uint8_t data) {
  BSP_I2C_MemWriteByte(BSP_I2C_IST8310, kDeviceAddress, reg, data);
}

static int8_t IST8310_Read(uint8_t reg, uint8_t *data, uint8_t len) {
  return BSP_I2C_MemRead(BSP_I2C_IST8310, kDeviceAddress, reg, data, len, true);
}

void IST8310_MemRxCpltCallback(void) {
  osThreadFlagsSet(thread_alert, IST8310_SIGNAL_DMA_CPLT);
}

void IST8310_IntCallback(void) {
  osThreadFlagsSet(thread_alert, IST8310_SIGNAL_DATA_READY);
}

int8_t IST8310_Init(IST8310_t *ist8310, const IST8310_Cali_t *cali) {
  if (ist8310 == nullptr || cali == nullptr) return -2;
  if (inited) return -3;

  thread_alert = osThreadGetId();
  if (thread_alert == nullptr) return -2;
  ist8310->cali = cali;

  BSP_GPIO_WritePin(BSP_GPIO_CMPS_RST, false);
  BSP_TIME_Delay(kResetHoldMs);
  BSP_GPIO_WritePin(BSP_GPIO_CMPS_RST, true);
  BSP_TIME_Delay(kStartUpMs);

  // An absent chip reads as 0 and fails here as well.
  if (IST8310_ReadSingle(kRegWhoAmI) != kChipId) return -4;

  // No data-ready event may reach the thread before the chip is configured.
  BSP_GPIO_DisableIRQ(BSP_GPIO_CMPS_INT);
  BSP_I2C_RegisterCallback(BSP_I2C_IST8310, HAL_I2C_MEM_RX_CPLT_CB, IST8310_MemRxCpltCallback);
  BSP_GPIO_RegisterCallback(BSP_GPIO_CMPS_INT, IST8310_IntCallback);

  IST8310_WriteSingle(kRegCntl2, kCntl2DataReadyActiveLow);
  IST8310_WriteSingle(kRegAvgCntl, kAvgCntl2Samples);
  IST8310_WriteSingle(kRegPdCntl, kPdCntlNormal);
  IST8310_WriteSingle(kRegCntl1, kCntl1Measure);
  BSP_TIME_Delay(kSettleMs);

  inited = true;
  BSP_GPIO_EnableIRQ(BSP_GPIO_CMPS_INT);
  return 0;
}

bool IST8310_WaitNew(uint32_t timeout) {
  const uint32_t flags = osThreadFlagsWait(IST8310_SIGNAL_DATA_READY, osFlagsWaitAll, timeout);
  // The word holds every flag pending at the time, ours cleared from it, others not: another
  // pending flag (a completion nobody waited for) must not hide the data-ready flag just taken.
  if ((flags & osFlagsError) != 0u) return false;
  return (flags & IST8310_SIGNAL_DATA_READY) != 0u;
}

int8_t IST8310_StartDmaRecv(void) {
  // A refused start never completes: say so, rather than leave the caller waiting for good.
  if (IST8310_Read(kRegDataXL, ist8310_rxbuf, sizeof ist8310_rxbuf) != 0) return -1;
  return 0;
}

uint32_t IST8310_WaitDmaCplt(void) {
  return osThreadFlagsWait(IST8310_SIGNAL_DMA_CPLT, osFlagsWaitAll, osWaitForever);
}

static int16_t raw_at(int i) {
  return static_cast<int16_t>(static_cast<uint16_t>(ist8310_rxbuf[i]) |
                              static_cast<uint16_t>(ist8310_rxbuf[i + 1] << 8));
}

int8_t IST8310_Parse(IST8310_t *ist8310) {
  if (ist8310 == nullptr || ist8310->cali == nullptr) return -2;
  const IST8310_Cali_t *c = ist8310->cali;

  const float x = static_cast<float>(raw_at(0));
  const float y = static_cast<float>(raw_at(2));
  // The chip's Z points the other way: negated, its axes form a right-handed set. Negated in
  // float, so that -32768 stays in range.
  const float z = -static_cast<float>(raw_at(4));

  ist8310->magn.x = (x * kUnitsPerLsb - c->magn_offset.x) * c->magn_scale.x;
  ist8310->magn.y = (y * kUnitsPerLsb - c->magn_offset.y) * c->magn_scale.y;
  ist8310->magn.z = (z * kUnitsPerLsb - c->magn_offset.z) * c->magn_scale.z;
  return 0;
}
