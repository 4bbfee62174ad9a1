// IST8310 three-axis magnetometer on the board's I2C bus, with its reset and data-ready lines:
// set-up, sample reads by DMA and conversion into a calibrated field vector.
//
// Per sample, from the thread that called IST8310_Init:
//   if (IST8310_WaitNew(timeout)) { IST8310_StartDmaRecv(); IST8310_WaitDmaCplt();
//                                   IST8310_Parse(&ist8310); }
#pragma once

#include <stdint.h>

#include "component/ahrs.h"
#include "device/device.h"

// Thread flags the driver's interrupt callbacks set on the thread that called IST8310_Init.
#define IST8310_SIGNAL_DMA_CPLT (0x10u)    // a sample read has completed
#define IST8310_SIGNAL_DATA_READY (0x20u)  // the chip has a new sample

// Owned by the caller; the driver keeps only a pointer to it.
typedef struct {
  struct {
    float x;
    float y;
    float z;
  } magn_offset;
  struct {
    float x;
    float y;
    float z;
  } magn_scale;
} IST8310_Cali_t;

typedef struct {
  DEVICE_Header_t header;  // not maintained here; stays zero
  AHRS_Magn_t magn;        // last field vector, calibrated
  const IST8310_Cali_t *cali;
} IST8310_t;

// Resets and configures the chip and arms its data-ready interrupt. 0; -2 for a null argument or
// no calling thread; -3 when already initialised (nothing is touched); -4 for a wrong identity
// (nothing is registered, so IST8310_WaitNew can only time out).
int8_t IST8310_Init(IST8310_t *ist8310, const IST8310_Cali_t *cali);
// Waits up to `timeout` ticks for the data-ready flag; true when it came.
bool IST8310_WaitNew(uint32_t timeout);
// Starts the DMA read of the six data bytes. 0; -1 when the bus refused to start it (no
// completion will come, so do not wait for one).
int8_t IST8310_StartDmaRecv(void);
// Waits, without limit, for the read to complete; the flag word the wait returned.
uint32_t IST8310_WaitDmaCplt(void);
// Converts the last read sample into ist8310->magn. 0; -2 for a null record or a record without
// a calibration (never initialised).
int8_t IST8310_Parse(IST8310_t *ist8310);

// Interrupt context: the read completed / the data-ready line fired.
void IST8310_MemRxCpltCallback(void);
void IST8310_IntCallback(void);
