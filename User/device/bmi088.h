// BMI088 inertial measurement unit: an accelerometer and a gyroscope on one SPI bus, each with its
// own chip select and data-ready line. Samples are read by DMA and converted to g, rad/s (offsets
// removed) and degrees Celsius; the data-ready and DMA-complete interrupts wake the reading thread
// through thread flags.
#pragma once

#include <stdint.h>

#include "component/ahrs.h"
#include "device/device.h"

// Thread flags the driver sets on the thread that initialised it.
#define BMI088_SIGNAL_ACCL_RAW_READY (0x1u)  // accelerometer burst read complete
#define BMI088_SIGNAL_GYRO_RAW_READY (0x2u)  // gyroscope burst read complete
#define BMI088_SIGNAL_ACCL_NEW_DATA (0x4u)   // accelerometer data ready
#define BMI088_SIGNAL_GYRO_NEW_DATA (0x8u)   // gyroscope data ready

typedef struct {
  struct {
    float x;
    float y;
    float z;
  } gyro_offset;  // zero-rate offsets in rad/s, subtracted from every reading
} BMI088_Cali_t;

typedef struct {
  DEVICE_Header_t header;  // not maintained: stays zero
  AHRS_Accl_t accl;        // g
  AHRS_Gyro_t gyro;        // rad/s, offsets removed
  float temp;              // die temperature, degrees Celsius
  const BMI088_Cali_t *cali;
} BMI088_t;

// The two chips; the values are also the board-layer lines of their chip selects.
typedef enum {
  BMI_ACCL = 0,
  BMI_GYRO = 1,
} BMI_Device_t;

// Resets and configures both chips (400 Hz each, +-6 g, +-1000 deg/s, data ready active low) and
// records the calling thread as the one to wake. 0; -2 for a null argument or no calling thread;
// -3 when already initialised; -4 when a chip identity is wrong (no callback is registered then,
// so nothing ever wakes the thread).
int8_t BMI088_Init(BMI088_t *bmi088, const BMI088_Cali_t *cali);

// Blocks until both chips have signalled a new sample since the last wait; the flag word.
uint32_t BMI088_WaitNew(void);

// Burst reads by DMA: the chip select stays low until the completion callback raises it.
int8_t BMI088_AcclStartDmaRecv(void);
uint32_t BMI088_AcclWaitDmaCplt(void);
int8_t BMI088_GyroStartDmaRecv(void);
uint32_t BMI088_GyroWaitDmaCplt(void);

// Convert what the last two bursts left in the receive buffer. 0, or -2 for a null record.
int8_t BMI088_ParseAccl(BMI088_t *bmi088);  // acceleration and temperature
int8_t BMI088_ParseGyro(BMI088_t *bmi088);  // angular rate minus the offsets

// The output data rate both chips are configured for, in Hz.
float BMI088_GetUpdateFreq(BMI088_t *bmi088);

// Interrupt context: release the chip select of the finished burst / note a new sample.
void BMI088_RxCpltCallback(void);
void BMI088_AcclIntCallback(void);
void BMI088_GyroIntCallback(void);
