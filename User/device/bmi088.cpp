#include "device/bmi088.h"

#include "bsp/gpio.h"
#include "bsp/spi.h"
#include "bsp/time.h"
#include "cmsis_os2.h"

namespace {

// Accelerometer registers.
constexpr uint8_t kAcclChipId = 0x00;
constexpr uint8_t kAcclXLsb = 0x12;
constexpr uint8_t kAcclIntStat1 = 0x1E;  // read once after reset: its chip select edge selects SPI
constexpr uint8_t kAcclConf = 0x40;
constexpr uint8_t kAcclRange = 0x41;
constexpr uint8_t kAcclInt1IoConf = 0x53;
constexpr uint8_t kAcclInt1Int2MapData = 0x58;
constexpr uint8_t kAcclPwrCtrl = 0x7D;
constexpr uint8_t kAcclSoftReset = 0x7E;

// Gyroscope registers.
constexpr uint8_t kGyroChipId = 0x00;
constexpr uint8_t kGyroXLsb = 0x02;
constexpr uint8_t kGyroRange = 0x0F;
constexpr uint8_t kGyroBandwidth = 0x10;
constexpr uint8_t kGyroSoftReset = 0x14;
constexpr uint8_t kGyroIntCtrl = 0x15;
constexpr uint8_t kGyroInt3Int4IoConf = 0x16;
constexpr uint8_t kGyroInt3Int4IoMap = 0x18;

constexpr uint8_t kChipIdAccl = 0x1E;
constexpr uint8_t kChipIdGyro = 0x0F;
constexpr uint8_t kSoftResetCmd = 0xB6;

// One accelerometer burst from X LSB through the temperature: dummy byte + 0x12..0x23.
constexpr uint16_t kAcclBurstLen = 19;
// The gyroscope's six rate bytes land over the accelerometer's unused sensor-time bytes.
constexpr uint16_t kGyroBurstOffset = 7;
constexpr uint16_t kGyroBurstLen = 6;

constexpr float kAcclLsbPerG = 5460.0f;    // +-6 g
constexpr float kGyroLsbPerDps = 32.768f;  // +-1000 deg/s
constexpr float kRadPerDeg = 0.017453292f;
constexpr float kTempDegPerLsb = 0.125f;
constexpr float kTempOffset = 23.0f;

uint8_t bmi088_rxbuf[kAcclBurstLen];
uint8_t buffer[2];
osThreadId_t thread_alert;
bool inited;

inline BSP_GPIO_t cs_of(BMI_Device_t dv) {
  // The chip's value is its chip-select line.
  return static_cast<BSP_GPIO_t>(dv);
}

inline void BMI_Select(BMI_Device_t dv) {
  BSP_GPIO_WritePin(cs_of(dv), false);
}

inline void BMI_Deselect(BMI_Device_t dv) {
  BSP_GPIO_WritePin(cs_of(dv), true);
}

void BMI_WriteSingle(BMI_Device_t dv, uint8_t reg, uint8_t data) {
  // Register accesses are spaced by a millisecond: the accelerometer needs that in suspend mode.
  BSP_TIME_Delay(1);
  buffer[0] = static_cast<uint8_t>(reg & 0x7Fu);
  buffer[1] = data;
  BMI_Select(dv);
  BSP_SPI_Transmit(BSP_SPI_BMI088, buffer, 2u, false);
  BMI_Deselect(dv);
}

uint8_t BMI_ReadSingle(BMI_Device_t dv, uint8_t reg) {
  BSP_TIME_Delay(1);
  buffer[0] = static_cast<uint8_t>(reg | 0x80u);
  BMI_Select(dv);
  BSP_SPI_Transmit(BSP_SPI_BMI088, buffer, 1u, false);
  BSP_SPI_Receive(BSP_SPI_BMI088, buffer, 2u, false);
  BMI_Deselect(dv);
  // The accelerometer clocks out a dummy byte before the register's value.
  return dv == BMI_ACCL ? buffer[1] : buffer[0];
}

void BMI_Read(BMI_Device_t dv, uint8_t reg, uint8_t *data, uint16_t len) {
  if (data == nullptr) return;
  buffer[0] = static_cast<uint8_t>(reg | 0x80u);
  BMI_Select(dv);
  BSP_SPI_Transmit(BSP_SPI_BMI088, buffer, 1u, false);
  // The chip select stays low: BMI088_RxCpltCallback raises it when the DMA is done.
  BSP_SPI_Receive(BSP_SPI_BMI088, data, len, true);
}

inline int16_t le16(const uint8_t *p) {
  return static_cast<int16_t>(static_cast<uint16_t>(p[1] << 8) | p[0]);
}

}  // namespace

int8_t BMI088_Init(BMI088_t *bmi088, const BMI088_Cali_t *cali) {
  if (bmi088 == nullptr || cali == nullptr) return -2;
  if (inited) return -3;

  thread_alert = osThreadGetId();
  if (thread_alert == nullptr) return -2;
  bmi088->cali = cali;

  BMI_WriteSingle(BMI_ACCL, kAcclSoftReset, kSoftResetCmd);
  BMI_WriteSingle(BMI_GYRO, kGyroSoftReset, kSoftResetCmd);
  BSP_TIME_Delay(30);  // the gyroscope takes 30 ms to come out of its reset

  // A reset puts the accelerometer back on its I2C interface; the chip-select edge of this
  // throw-away read switches it to SPI.
  (void)BMI_ReadSingle(BMI_ACCL, kAcclIntStat1);

  if (BMI_ReadSingle(BMI_ACCL, kAcclChipId) != kChipIdAccl) return -4;
  if (BMI_ReadSingle(BMI_GYRO, kGyroChipId) != kChipIdGyro) return -4;

  // No data-ready interrupt until both chips are configured and the callbacks are in place.
  BSP_GPIO_DisableIRQ(BSP_GPIO_ACCL_INT);
  BSP_GPIO_DisableIRQ(BSP_GPIO_GYRO_INT);

  BSP_SPI_RegisterCallback(BSP_SPI_BMI088, BSP_SPI_RX_CPLT_CB, BMI088_RxCpltCallback);
  BSP_GPIO_RegisterCallback(BSP_GPIO_ACCL_INT, BMI088_AcclIntCallback);
  BSP_GPIO_RegisterCallback(BSP_GPIO_GYRO_INT, BMI088_GyroIntCallback);

  BMI_WriteSingle(BMI_ACCL, kAcclConf, 0xAA);             // normal filter, 400 Hz
  BMI_WriteSingle(BMI_ACCL, kAcclRange, 0x01);            // +-6 g
  BMI_WriteSingle(BMI_ACCL, kAcclInt1IoConf, 0x08);       // INT1 output, push-pull, active low
  BMI_WriteSingle(BMI_ACCL, kAcclInt1Int2MapData, 0x04);  // data ready on INT1
  BMI_WriteSingle(BMI_ACCL, kAcclPwrCtrl, 0x04);          // accelerometer on
  BSP_TIME_Delay(50);

  BMI_WriteSingle(BMI_GYRO, kGyroRange, 0x01);           // +-1000 deg/s
  BMI_WriteSingle(BMI_GYRO, kGyroBandwidth, 0x03);       // 400 Hz, 47 Hz filter
  BMI_WriteSingle(BMI_GYRO, kGyroInt3Int4IoConf, 0x00);  // INT3 push-pull, active low
  BMI_WriteSingle(BMI_GYRO, kGyroInt3Int4IoMap, 0x01);   // data ready on INT3
  BMI_WriteSingle(BMI_GYRO, kGyroIntCtrl, 0x80);         // new-data interrupt on
  BSP_TIME_Delay(10);

  inited = true;
  BSP_GPIO_EnableIRQ(BSP_GPIO_ACCL_INT);
  BSP_GPIO_EnableIRQ(BSP_GPIO_GYRO_INT);
  return 0;
}

uint32_t BMI088_WaitNew(void) {
  return osThreadFlagsWait(BMI088_SIGNAL_ACCL_NEW_DATA | BMI088_SIGNAL_GYRO_NEW_DATA,
                           osFlagsWaitAll, osWaitForever);
}

int8_t BMI088_AcclStartDmaRecv(void) {
  BMI_Read(BMI_ACCL, kAcclXLsb, bmi088_rxbuf, kAcclBurstLen);
  return 0;
}

uint32_t BMI088_AcclWaitDmaCplt(void) {
  return osThreadFlagsWait(BMI088_SIGNAL_ACCL_RAW_READY, osFlagsWaitAll, osWaitForever);
}

int8_t BMI088_GyroStartDmaRecv(void) {
  BMI_Read(BMI_GYRO, kGyroXLsb, bmi088_rxbuf + kGyroBurstOffset, kGyroBurstLen);
  return 0;
}

uint32_t BMI088_GyroWaitDmaCplt(void) {
  return osThreadFlagsWait(BMI088_SIGNAL_GYRO_RAW_READY, osFlagsWaitAll, osWaitForever);
}

int8_t BMI088_ParseAccl(BMI088_t *bmi088) {
  if (bmi088 == nullptr) return -2;

  bmi088->accl.x = static_cast<float>(le16(bmi088_rxbuf + 1)) / kAcclLsbPerG;
  bmi088->accl.y = static_cast<float>(le16(bmi088_rxbuf + 3)) / kAcclLsbPerG;
  bmi088->accl.z = static_cast<float>(le16(bmi088_rxbuf + 5)) / kAcclLsbPerG;

  // 11-bit two's complement: the high byte holds bits 10..3, the top three bits of the low byte
  // bits 2..0.
  int16_t t = static_cast<int16_t>((bmi088_rxbuf[17] << 3) | (bmi088_rxbuf[18] >> 5));
  if ((t & 0x400) != 0) t = static_cast<int16_t>(t - 2048);
  bmi088->temp = static_cast<float>(t) * kTempDegPerLsb + kTempOffset;
  return 0;
}

int8_t BMI088_ParseGyro(BMI088_t *bmi088) {
  if (bmi088 == nullptr) return -2;

  const BMI088_Cali_t *const cali = bmi088->cali;
  bmi088->gyro.x = static_cast<float>(le16(bmi088_rxbuf + 7)) / kGyroLsbPerDps * kRadPerDeg -
                   cali->gyro_offset.x;
  bmi088->gyro.y = static_cast<float>(le16(bmi088_rxbuf + 9)) / kGyroLsbPerDps * kRadPerDeg -
                   cali->gyro_offset.y;
  bmi088->gyro.z = static_cast<float>(le16(bmi088_rxbuf + 11)) / kGyroLsbPerDps * kRadPerDeg -
                   cali->gyro_offset.z;
  return 0;
}

float BMI088_GetUpdateFreq(BMI088_t *bmi088) {
  (void)bmi088;
  return 400.0f;
}

void BMI088_RxCpltCallback(void) {
  // The bursts never overlap, so the chip whose select is low is the one that just finished.
  if (!BSP_GPIO_ReadPin(BSP_GPIO_ACCL_CS)) {
    BSP_GPIO_WritePin(BSP_GPIO_ACCL_CS, true);
    osThreadFlagsSet(thread_alert, BMI088_SIGNAL_ACCL_RAW_READY);
  }
  if (!BSP_GPIO_ReadPin(BSP_GPIO_GYRO_CS)) {
    BSP_GPIO_WritePin(BSP_GPIO_GYRO_CS, true);
    osThreadFlagsSet(thread_alert, BMI088_SIGNAL_GYRO_RAW_READY);
  }
}

void BMI088_AcclIntCallback(void) {
  osThreadFlagsSet(thread_alert, BMI088_SIGNAL_ACCL_NEW_DATA);
}

void BMI088_GyroIntCallback(void) {
  osThreadFlagsSet(thread_alert, BMI088_SIGNAL_GYRO_NEW_DATA);
}
