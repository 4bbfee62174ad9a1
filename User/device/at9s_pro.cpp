#include "device/at9s_pro.h"

#include "bsp/uart.h"

DEVICE_AT9S_Raw_t r;

static osThreadId_t thread_alert;
static bool inited = false;

namespace {

// Switches A, B, C and G read a low count as up; D, E, F and H are mounted the other way round.
COMP_AT9S_CMD_SwitchPos_t switch_pos(int16_t count, bool reversed) {
  if (count <= 300) return AT9S_CMD_SW_ERR;
  if (count <= 499) return reversed ? AT9S_CMD_SW_DOWN : AT9S_CMD_SW_UP;
  if (count <= 1499) return AT9S_CMD_SW_MID;
  if (count <= 1699) return reversed ? AT9S_CMD_SW_UP : AT9S_CMD_SW_DOWN;
  return AT9S_CMD_SW_ERR;
}

// Every channel expression below yields at most 11 bits.
int16_t channel(int v) {
  return static_cast<int16_t>(v);
}

}  // namespace

int8_t DEVICE_AT9S_Init(DEVICE_AT9S_t *at9s) {
  if (at9s == nullptr) return -2;
  if (inited) return -3;

  thread_alert = osThreadGetId();
  if (thread_alert == nullptr) return -2;

  BSP_UART_RegisterCallback(BSP_UART_AT9S_PRO, BSP_UART_RX_CPLT_CB, DEVICE_AT9S_RxCpltCallback);
  inited = true;
  return 0;
}

int8_t DEVICE_AT9S_StartDmaRecv(uint8_t *cmd_buffer) {
  if (HAL_UART_Receive_DMA(BSP_UART_GetHandle(BSP_UART_AT9S_PRO), cmd_buffer,
                           DEVICE_AT9S_FRAME_LEN) == HAL_OK)
    return 0;
  return -1;
}

bool DEVICE_AT9S_WaitDmaCplt(uint32_t timeout) {
  return osThreadFlagsWait(DEVICE_AT9S_SIGNAL_RAW_READY, osFlagsWaitAll, timeout) ==
         DEVICE_AT9S_SIGNAL_RAW_READY;
}

void DEVICE_AT9S_RxCpltCallback(void) {
  osThreadFlagsSet(thread_alert, DEVICE_AT9S_SIGNAL_RAW_READY);
}

void DEVICE_AT9S_ParseRaw(const uint8_t *raw, DEVICE_AT9S_t *out) {
  // Channels of 11 bits laid end to end, least significant bit first, from byte 1 on.
  r.ch[0] = channel(raw[1] | (raw[2] & 0x07) << 8);
  r.ch[1] = channel(raw[2] >> 3 | (raw[3] & 0x3F) << 5);
  r.ch[2] = channel(raw[3] >> 6 | raw[4] << 2 | (raw[5] & 0x01) << 10);
  r.ch[3] = channel(raw[5] >> 1 | (raw[6] & 0x0F) << 7);
  r.sw[0] = channel(raw[6] >> 4 | (raw[7] & 0x7F) << 4);
  r.sw[1] = channel(raw[7] >> 7 | raw[8] << 1 | (raw[9] & 0x03) << 9);
  r.sw[2] = channel(raw[9] >> 2 | (raw[10] & 0x1F) << 6);
  r.sw[3] = channel(raw[10] >> 5 | raw[11] << 3);
  r.sw[4] = channel(raw[12] | (raw[13] & 0x07) << 8);
  r.sw[5] = channel(raw[13] >> 3 | (raw[14] & 0x3F) << 5);
  r.sw[6] = channel(raw[14] >> 6 | raw[15] << 2 | (raw[16] & 0x01) << 10);
  r.sw[7] = channel(raw[16] >> 1 | (raw[17] & 0x0F) << 7);

  // Counts of at most 11 bits convert to float exactly.
  out->data.ch_r_x = static_cast<float>(r.ch[0]);
  out->data.ch_r_y = static_cast<float>(r.ch[1]);
  out->data.ch_l_y = static_cast<float>(r.ch[2]);
  out->data.ch_l_x = static_cast<float>(r.ch[3]);

  out->data.key_A = switch_pos(r.sw[0], false);
  out->data.key_B = switch_pos(r.sw[1], false);
  out->data.key_C = switch_pos(r.sw[2], false);
  out->data.key_D = switch_pos(r.sw[3], true);
  out->data.key_E = switch_pos(r.sw[4], true);
  out->data.key_F = switch_pos(r.sw[5], true);
  out->data.key_G = switch_pos(r.sw[6], false);
  out->data.key_H = switch_pos(r.sw[7], true);

  // The receiver's failsafe values: channel 1 at 1000 or channel 12 at 300 marks the link lost.
  out->online = r.sw[7] != 300 && r.ch[0] != 1000;
}

int8_t DEVICE_AT9S_Restart(void) {
  UART_HandleTypeDef *huart = BSP_UART_GetHandle(BSP_UART_AT9S_PRO);
  __HAL_UART_DISABLE(huart);
  __HAL_UART_ENABLE(huart);
  return 0;
}

bool DEVICE_AT9S_FrameAligned(const uint8_t *raw) {
  const uint8_t end = raw[DEVICE_AT9S_FRAME_LEN - 1u];
  return raw[0] == DEVICE_AT9S_START_BYTE && (end == 0x00u || (end & 0xCFu) == 0x04u);
}

int8_t DEVICE_AT9S_StartDmaRecvInGap(uint8_t *cmd_buffer, uint32_t timeout) {
  UART_HandleTypeDef *huart = BSP_UART_GetHandle(BSP_UART_AT9S_PRO);
  uint32_t quiet = 0;
  for (uint32_t look = 0; look <= timeout; ++look) {
    if (__HAL_UART_GET_FLAG(huart, UART_FLAG_RXNE)) {
      // A byte came in since the last look: drop it (reading SR then DR also clears an overrun).
      __HAL_UART_CLEAR_OREFLAG(huart);
      quiet = 0;
    } else if (look > 0u && ++quiet >= 2u) {
      // The first look only empties the receiver: an empty one then says nothing of the line,
      // as the reception that just ended took its last byte itself, and the next tick may come
      // sooner than the next byte of the same frame.
      return DEVICE_AT9S_StartDmaRecv(cmd_buffer);
    }
    if (look < timeout) osDelay(1u);
  }
  return -1;
}
