// SPL06 barometer on the bit-banged I2C bus (7-bit address 0x77): reset, identity, factory
// coefficients, continuous pressure and temperature measurement at 128 per second with 8-fold
// oversampling, the chip's compensation formula, and barometric height.
//
// Results are uint8_t, 0 for success. Used from the height thread only; no locking.
#pragma once

#include <stdint.h>

typedef struct {
  uint8_t chip_id;            // ID register, read at initialisation
  int32_t i32rawPressure;     // declared for the raw pressure; not written
  int32_t i32rawTemperature;  // declared for the raw temperature; not written
  int32_t i32kP;              // pressure scale factor for the configured oversampling
  int32_t i32kT;              // temperature scale factor for the configured oversampling
} SPL06;

typedef struct {
  int16_t c0;   // 12-bit on the chip
  int16_t c1;   // 12-bit
  int32_t c00;  // 20-bit
  int32_t c10;  // 20-bit
  int16_t c01;
  int16_t c11;
  int16_t c20;
  int16_t c21;
  int16_t c30;
} SPL06_Calib_Param;

extern SPL06 spl06;
extern SPL06_Calib_Param spl06_calib_param;

// SPL06_Init results besides 0.
#define SPL06_ERR_NO_ACK (1u)     // the reset write was not acknowledged
#define SPL06_ERR_ID (2u)         // the product id is not 1
#define SPL06_ERR_NOT_READY (3u)  // coefficients or sensor never reported ready

// Each ready poll reads the measurement configuration at most this often (one register read,
// about 0.2 ms of bus time, per poll: about 50 ms in all, beyond the 40 ms the chip needs for its
// coefficients after a reset, on top of the 100 ms already waited).
#define SPL06_READY_POLLS (250u)

// Resets, identifies, reads the coefficients and starts continuous measurement.
uint8_t SPL06_Init(void);
// The latest results, compensated: temperature in whole degrees Celsius, pressure in Pa. Always 0.
uint8_t SPL06_Update(int32_t *Temp, int32_t *Press);
// Barometric height in mm, 0 at 101325 Pa.
int32_t SPL06_CaculateHeight(int32_t GasPress);

// ---- register level
uint8_t spl06_write_reg(uint8_t reg_addr, uint8_t reg_val);
uint8_t spl06_read_reg(uint8_t reg_addr);
void spl06_start(uint8_t mode);
void spl06_set_measure_mode(uint8_t mode);
void spl06_start_pressure(void);
void spl06_start_temperature(void);
void spl06_enter_standby(void);
uint8_t spl06_get_measure_status(void);
void spl06_config_pressure(uint8_t rate, uint8_t oversampling);
void spl06_config_temperature(uint8_t rate, uint8_t oversampling);
int32_t spl06_get_pressure_adc(void);
int32_t spl06_get_temperature_adc(void);
void spl06_get_calib_param(void);
