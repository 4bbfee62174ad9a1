#include "BarometerDriver/spl06.h"

#include <math.h>

#include "BarometerDriver/iic.h"
#include "bsp/time.h"

SPL06 spl06;
SPL06_Calib_Param spl06_calib_param;

namespace {

constexpr uint8_t kAddrWrite = 0xEEu;  // 0x77 << 1
constexpr uint8_t kAddrRead = 0xEFu;

constexpr uint8_t kRegPsrB2 = 0x00u;
constexpr uint8_t kRegTmpB2 = 0x03u;
constexpr uint8_t kRegPrsCfg = 0x06u;
constexpr uint8_t kRegTmpCfg = 0x07u;
constexpr uint8_t kRegMeasCfg = 0x08u;
constexpr uint8_t kRegCfg = 0x09u;
constexpr uint8_t kRegReset = 0x0Cu;
constexpr uint8_t kRegId = 0x0Du;
constexpr uint8_t kRegCoef = 0x10u;

constexpr uint8_t kMeasCoefReady = 0x80u;
constexpr uint8_t kMeasSensorReady = 0x40u;
constexpr uint8_t kCfgPressureShift = 0x04u;
constexpr uint8_t kCfgTemperatureShift = 0x08u;
constexpr uint8_t kTmpExternalSensor = 0x80u;
constexpr uint8_t kResetFlushAndSoftReset = 0x89u;
constexpr uint8_t kMeasContinuousBoth = 7u;

// Compensation scale factors by oversampling code (1x .. 128x); the same for both measurements.
constexpr int32_t kScaleFactor[8] = {524288, 1572864, 3670016, 7864320,
                                     253952, 516096,  1040384, 2088960};

// Truncation toward zero as the board's FPU does it: out-of-range values saturate and NaN gives
// 0. A chip that is absent or glitching can hand us any bytes, and a plain C++ conversion of such
// a value would be undefined.
int32_t to_int32(double v) {
  if (isnan(v)) return 0;
  if (v >= 2147483647.0) return INT32_MAX;
  if (v <= -2147483648.0) return INT32_MIN;
  return static_cast<int32_t>(v);
}

// Three result registers, most significant first, each in its own transaction.
int32_t read_raw24(uint8_t first) {
  const uint32_t b2 = spl06_read_reg(first);
  const uint32_t b1 = spl06_read_reg(static_cast<uint8_t>(first + 1u));
  const uint32_t b0 = spl06_read_reg(static_cast<uint8_t>(first + 2u));
  uint32_t v = (b2 << 16) + (b1 << 8) + b0;
  if ((b2 & 0x80u) != 0u) v += 0xFF000000u;
  return static_cast<int32_t>(v);
}

int16_t read_s16(uint8_t msb_reg) {
  const uint32_t msb = spl06_read_reg(msb_reg);
  const uint32_t lsb = spl06_read_reg(static_cast<uint8_t>(msb_reg + 1u));
  return static_cast<int16_t>(static_cast<uint16_t>((msb << 8) | lsb));
}

// Reads the measurement configuration until one of its ready bits is set; false when the bound
// ran out first.
bool poll_ready(uint8_t bit) {
  for (uint32_t i = 0u; i < SPL06_READY_POLLS; ++i) {
    if ((spl06_get_measure_status() & bit) != 0u) return true;
  }
  return false;
}

}  // namespace

uint8_t spl06_write_reg(uint8_t reg_addr, uint8_t reg_val) {
  IIC_Start();
  IIC_Send_Byte(kAddrWrite);
  if (IIC_Wait_Ack() != 0u) {
    // The failed wait has sent its own stop already.
    IIC_Stop();
    return 1u;
  }
  IIC_Send_Byte(reg_addr);
  (void)IIC_Wait_Ack();
  IIC_Send_Byte(reg_val);
  const uint8_t nack = IIC_Wait_Ack();
  IIC_Stop();
  return nack != 0u ? 1u : 0u;
}

uint8_t spl06_read_reg(uint8_t reg_addr) {
  IIC_Start();
  IIC_Send_Byte(kAddrWrite);
  (void)IIC_Wait_Ack();
  IIC_Send_Byte(reg_addr);
  (void)IIC_Wait_Ack();
  IIC_Start();
  IIC_Send_Byte(kAddrRead);
  (void)IIC_Wait_Ack();
  const uint8_t value = IIC_Read_Byte(0u);
  IIC_Stop();
  return value;
}

void spl06_start(uint8_t mode) {
  (void)spl06_write_reg(kRegMeasCfg, mode);
}

void spl06_set_measure_mode(uint8_t mode) {
  (void)spl06_write_reg(kRegMeasCfg, mode);
}

void spl06_start_pressure(void) {
  (void)spl06_write_reg(kRegMeasCfg, 1u);
}

void spl06_start_temperature(void) {
  (void)spl06_write_reg(kRegMeasCfg, 2u);
}

void spl06_enter_standby(void) {
  (void)spl06_write_reg(kRegMeasCfg, 0u);
}

uint8_t spl06_get_measure_status(void) {
  return spl06_read_reg(kRegMeasCfg);
}

void spl06_config_pressure(uint8_t rate, uint8_t oversampling) {
  // Above 8-fold oversampling the result no longer fits unshifted.
  if (oversampling > 3u) {
    const uint8_t cfg = spl06_read_reg(kRegCfg);
    (void)spl06_write_reg(kRegCfg, static_cast<uint8_t>(cfg | kCfgPressureShift));
  }
  if (oversampling <= 7u) spl06.i32kP = kScaleFactor[oversampling];
  (void)spl06_write_reg(kRegPrsCfg, static_cast<uint8_t>(rate | oversampling));
}

void spl06_config_temperature(uint8_t rate, uint8_t oversampling) {
  if (oversampling > 3u) {
    const uint8_t cfg = spl06_read_reg(kRegCfg);
    (void)spl06_write_reg(kRegCfg, static_cast<uint8_t>(cfg | kCfgTemperatureShift));
  }
  if (oversampling <= 7u) spl06.i32kT = kScaleFactor[oversampling];
  // The factory coefficients refer to the pressure element's own temperature sensor.
  (void)spl06_write_reg(kRegTmpCfg, static_cast<uint8_t>(rate | oversampling | kTmpExternalSensor));
}

int32_t spl06_get_pressure_adc(void) {
  return read_raw24(kRegPsrB2);
}

int32_t spl06_get_temperature_adc(void) {
  return read_raw24(kRegTmpB2);
}

void spl06_get_calib_param(void) {
  // One register per transaction, in address order; 0x11 and 0x15 each hold parts of two
  // coefficients and are read once for each.
  SPL06_Calib_Param &c = spl06_calib_param;
  uint32_t h = spl06_read_reg(kRegCoef + 0x00u);
  uint32_t l = spl06_read_reg(kRegCoef + 0x01u);
  uint32_t v = (h << 4) | (l >> 4);
  if ((h & 0x80u) != 0u) v += 0xF000u;
  c.c0 = static_cast<int16_t>(static_cast<uint16_t>(v));

  h = spl06_read_reg(kRegCoef + 0x01u);
  l = spl06_read_reg(kRegCoef + 0x02u);
  v = ((h & 0x0Fu) << 8) | l;
  if ((h & 0x08u) != 0u) v += 0xF000u;
  c.c1 = static_cast<int16_t>(static_cast<uint16_t>(v));

  h = spl06_read_reg(kRegCoef + 0x03u);
  uint32_t m = spl06_read_reg(kRegCoef + 0x04u);
  l = spl06_read_reg(kRegCoef + 0x05u);
  v = (h << 12) | (m << 4) | (l >> 4);
  if ((h & 0x80u) != 0u) v |= 0xFFF00000u;
  c.c00 = static_cast<int32_t>(v);

  h = spl06_read_reg(kRegCoef + 0x05u);
  m = spl06_read_reg(kRegCoef + 0x06u);
  l = spl06_read_reg(kRegCoef + 0x07u);
  v = ((h & 0x0Fu) << 16) | (m << 8) | l;
  if ((h & 0x08u) != 0u) v |= 0xFFF00000u;
  c.c10 = static_cast<int32_t>(v);

  c.c01 = read_s16(kRegCoef + 0x08u);
  c.c11 = read_s16(kRegCoef + 0x0Au);
  c.c20 = read_s16(kRegCoef + 0x0Cu);
  c.c21 = read_s16(kRegCoef + 0x0Eu);
  c.c30 = read_s16(kRegCoef + 0x10u);
}

uint8_t SPL06_Init(void) {
  if (spl06_write_reg(kRegReset, kResetFlushAndSoftReset) != 0u) return SPL06_ERR_NO_ACK;
  BSP_TIME_Delay(100u);

  if (!poll_ready(kMeasCoefReady)) return SPL06_ERR_NOT_READY;
  spl06_get_calib_param();
  if (!poll_ready(kMeasSensorReady)) return SPL06_ERR_NOT_READY;

  spl06.chip_id = spl06_read_reg(kRegId);
  if ((spl06.chip_id & 0xF0u) != 0x10u) return SPL06_ERR_ID;

  spl06_config_pressure(0x70u, 3u);     // 128 per second, 8-fold oversampling
  spl06_config_temperature(0x70u, 3u);  // the same
  spl06_start(kMeasContinuousBoth);
  return 0u;
}

uint8_t SPL06_Update(int32_t *Temp, int32_t *Press) {
  const SPL06_Calib_Param &c = spl06_calib_param;
  const int32_t raw_temperature = spl06_get_temperature_adc();
  const int32_t raw_pressure = spl06_get_pressure_adc();

  const float Traw_src = static_cast<float>(raw_temperature) / static_cast<float>(spl06.i32kT);
  const float Praw_src = static_cast<float>(raw_pressure) / static_cast<float>(spl06.i32kP);

  // The one double-precision step: c0 / 2 is added in double to the single-precision c1 term.
  const double temperature =
      static_cast<double>(c.c0) * 0.5 + static_cast<double>(static_cast<float>(c.c1) * Traw_src);
  *Temp = to_int32(temperature);

  const float A =
      static_cast<float>(c.c00) +
      Praw_src * (static_cast<float>(c.c10) +
                  Praw_src * (static_cast<float>(c.c20) + Praw_src * static_cast<float>(c.c30)));
  const float B = Traw_src * static_cast<float>(c.c01) + A;
  const float C =
      (Traw_src * Praw_src) * (static_cast<float>(c.c11) + Praw_src * static_cast<float>(c.c21));
  const float P = C + B;
  *Press = to_int32(static_cast<double>(P));
  return 0u;
}

int32_t SPL06_CaculateHeight(int32_t GasPress) {
  const double p = static_cast<double>(static_cast<float>(GasPress));
  const double h = 44330.0 * (1.0 - pow(p / 101325.0, 0.19029495718363465)) * 1000.0;
  return to_int32(h);
}
