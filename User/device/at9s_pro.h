// Receiver frame driver for the serial-bus receiver paired with the AT9S transmitter: one-shot
// 25-byte DMA receptions on the receiver UART, a thread flag when a block is complete, and the
// decoding of twelve 11-bit channels into raw stick counts, switch positions and an online flag.
// Nothing is scaled here; the command mapping does that.
#pragma once

#include <stdint.h>

#include "cmsis_os2.h"

// The length of one receiver frame and of every reception.
#define DEVICE_AT9S_FRAME_LEN (25u)

// The thread flag a completed reception sets on the waiting thread.
#define DEVICE_AT9S_SIGNAL_RAW_READY (0x100000u)

// Position of one transmitter switch, one byte in records. The middle position is 3, down is 2.
typedef enum : uint8_t {
  AT9S_CMD_SW_ERR = 0,
  AT9S_CMD_SW_UP = 1,
  AT9S_CMD_SW_DOWN = 2,
  AT9S_CMD_SW_MID = 3,
} COMP_AT9S_CMD_SwitchPos_t;

// Decoded channel data. Sticks are raw channel counts as floats.
typedef struct {
  float ch_l_x;  // left stick, horizontal: channel 4
  float ch_l_y;  // left stick, vertical: channel 3
  float ch_r_x;  // right stick, horizontal: channel 1
  float ch_r_y;  // right stick, vertical: channel 2

  COMP_AT9S_CMD_SwitchPos_t key_A;  // channel 5
  COMP_AT9S_CMD_SwitchPos_t key_B;  // channel 6
  COMP_AT9S_CMD_SwitchPos_t key_C;  // channel 7
  COMP_AT9S_CMD_SwitchPos_t key_D;  // channel 8, reversed
  COMP_AT9S_CMD_SwitchPos_t key_E;  // channel 9, reversed
  COMP_AT9S_CMD_SwitchPos_t key_F;  // channel 10, reversed
  COMP_AT9S_CMD_SwitchPos_t key_G;  // channel 11
  COMP_AT9S_CMD_SwitchPos_t key_H;  // channel 12, reversed

  // Not decoded: they keep their initial 0.
  float knob_left;
  float knob_right;
  float back_left;
  float back_right;
} DEVICE_AT9S_Data_t;

typedef struct {
  bool online;
  DEVICE_AT9S_Data_t data;
} DEVICE_AT9S_t;

// Raw 11-bit counts (0 to 2047) of the last decoded frame.
typedef struct {
  int16_t ch[4];  // channels 1 to 4
  int16_t sw[8];  // channels 5 to 12
} DEVICE_AT9S_Raw_t;

extern DEVICE_AT9S_Raw_t r;

// Records the calling thread as the one to wake and registers the reception-complete callback on
// the receiver UART. 0; -2 for a null record or no calling thread; -3 once already initialised
// (nothing changes). Does not touch *at9s.
int8_t DEVICE_AT9S_Init(DEVICE_AT9S_t *at9s);

// Starts one DMA reception of exactly DEVICE_AT9S_FRAME_LEN bytes into cmd_buffer. 0 when the
// library accepts it, -1 otherwise (for instance while a reception is still running).
int8_t DEVICE_AT9S_StartDmaRecv(uint8_t *cmd_buffer);

// Waits up to `timeout` ticks for the reception-complete flag and takes it. True exactly when the
// flag arrived; false on time-out or any other answer of the kernel.
bool DEVICE_AT9S_WaitDmaCplt(uint32_t timeout);

// Reception complete, in interrupt context: wakes the recorded thread.
void DEVICE_AT9S_RxCpltCallback(void);

// Decodes the 25 bytes at `raw` as one frame into `r` and *out. Byte 0, bytes 18 to 24 and the
// top four bits of byte 17 are not looked at, nor is the frame's alignment. No null checks.
void DEVICE_AT9S_ParseRaw(const uint8_t *raw, DEVICE_AT9S_t *out);

// Disables and re-enables the receiver UART; 0.
int8_t DEVICE_AT9S_Restart(void);

// One-shot receptions know nothing of where a frame begins: one started in the middle of a frame,
// or a frame that lost a byte, leaves every later block straddling two frames, and such a block
// decodes into sticks and switches the pilot never set. So a block counts as a frame only when it
// starts with the start byte and ends with an end byte, and a reception is started only where a
// frame can begin: right after a whole frame has arrived, or in the silence between two frames.

// The receiver's start byte and the end bytes it may send (0x00; 0x04, 0x14, 0x24 and 0x34 from
// receivers that mark telemetry slots).
#define DEVICE_AT9S_START_BYTE (0x0Fu)

// True when the 25 bytes at `raw` are one whole frame: the start byte first, an end byte last.
bool DEVICE_AT9S_FrameAligned(const uint8_t *raw);

// Starts the reception in the gap between two frames: looks at the receiver UART once a tick,
// dropping any byte it holds, and starts the reception as soon as no byte has come in for two
// looks in a row after the first (inside a frame the bytes follow each other within a tenth of a
// millisecond, and the second of those looks comes a whole tick after the one before; the gap
// between frames lasts at least 4 ms). 0 once started; -1 when the line never fell quiet
// within `timeout` ticks or the start was refused. Called only by the thread that waits.
int8_t DEVICE_AT9S_StartDmaRecvInGap(uint8_t *cmd_buffer, uint32_t timeout);
