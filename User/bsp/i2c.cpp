/*
 * Register transfers go out through the HAL handle that BSP_I2C_GetHandle finds for a bus name,
 * and a bus without a handle is refused before the HAL is touched. Events come back through the
 * HAL's callbacks, each of which passes its event type to forward, which turns the handle into a
 * bus name and runs the callback registered for that pair. For a DMA read, register the callback
 * before starting, or the completion may pass unnoticed.
 */
#include "bsp/i2c.h"

#include "main.h"

namespace {

// Static storage starts out null, which forward takes to mean that nobody listens for the event.
void (*I2C_Callback[BSP_I2C_NUM][BSP_I2C_CB_NUM])(void);

BSP_I2C_t I2C_Get(I2C_HandleTypeDef *hi2c) {
  if (hi2c->Instance == I2C3) return BSP_I2C_IST8310;
  return BSP_I2C_ERR;
}

void forward(I2C_HandleTypeDef *hi2c, BSP_I2C_Callback_t type) {
  const BSP_I2C_t bus = I2C_Get(hi2c);
  // BSP_I2C_ERR is 3 and the table has two rows, so this test must come before the indexing.
  if (bus == BSP_I2C_ERR) return;
  if (I2C_Callback[bus][type] != nullptr) I2C_Callback[bus][type]();
}

// HAL_ERROR, HAL_BUSY and HAL_TIMEOUT all become 1, so a caller cannot tell a busy bus from a
// failed transfer.
int8_t result_of(HAL_StatusTypeDef status) {
  return status == HAL_OK ? 0 : 1;
}

}  // namespace

// These definitions replace the HAL's weak defaults, which works only with C linkage and the exact
// names.
extern "C" void HAL_I2C_MasterTxCpltCallback(I2C_HandleTypeDef *hi2c) {
  forward(hi2c, HAL_I2C_MASTER_TX_CPLT_CB);
}
extern "C" void HAL_I2C_MasterRxCpltCallback(I2C_HandleTypeDef *hi2c) {
  forward(hi2c, HAL_I2C_MASTER_RX_CPLT_CB);
}
extern "C" void HAL_I2C_SlaveTxCpltCallback(I2C_HandleTypeDef *hi2c) {
  forward(hi2c, HAL_I2C_SLAVE_TX_CPLT_CB);
}
extern "C" void HAL_I2C_SlaveRxCpltCallback(I2C_HandleTypeDef *hi2c) {
  forward(hi2c, HAL_I2C_SLAVE_RX_CPLT_CB);
}
extern "C" void HAL_I2C_ListenCpltCallback(I2C_HandleTypeDef *hi2c) {
  forward(hi2c, HAL_I2C_LISTEN_CPLT_CB);
}
extern "C" void HAL_I2C_MemTxCpltCallback(I2C_HandleTypeDef *hi2c) {
  forward(hi2c, HAL_I2C_MEM_TX_CPLT_CB);
}
extern "C" void HAL_I2C_MemRxCpltCallback(I2C_HandleTypeDef *hi2c) {
  forward(hi2c, HAL_I2C_MEM_RX_CPLT_CB);
}
extern "C" void HAL_I2C_ErrorCallback(I2C_HandleTypeDef *hi2c) {
  forward(hi2c, HAL_I2C_ERROR_CB);
}
extern "C" void HAL_I2C_AbortCpltCallback(I2C_HandleTypeDef *hi2c) {
  forward(hi2c, HAL_I2C_ABORT_CPLT_CB);
}

I2C_HandleTypeDef *BSP_I2C_GetHandle(BSP_I2C_t i2c) {
  switch (i2c) {
    case BSP_I2C_IST8310:
      return &hi2c3;
    default:
      return nullptr;
  }
}

int8_t BSP_I2C_RegisterCallback(BSP_I2C_t i2c, BSP_I2C_Callback_t type, void (*callback)(void)) {
  if (callback == nullptr) return -2;
  if (static_cast<uint32_t>(i2c) >= BSP_I2C_NUM || static_cast<uint32_t>(type) >= BSP_I2C_CB_NUM)
    return -1;
  I2C_Callback[i2c][type] = callback;
  return 0;
}

// A result of 0 can also be the register's real content; use BSP_I2C_MemRead where a failure must
// be told apart.
uint8_t BSP_I2C_MemReadByte(BSP_I2C_t i2c, uint16_t dev_addr, uint16_t mem_addr) {
  uint8_t byte = 0;
  if (BSP_I2C_MemRead(i2c, dev_addr, mem_addr, &byte, 1, false) != 0) return 0;
  return byte;
}

int8_t BSP_I2C_MemWriteByte(BSP_I2C_t i2c, uint16_t dev_addr, uint16_t mem_addr, uint8_t data) {
  // Passing the address of a parameter is sound only because the write blocks until the transfer
  // has ended.
  return BSP_I2C_MemWrite(i2c, dev_addr, mem_addr, &data, 1);
}

int8_t BSP_I2C_MemRead(BSP_I2C_t i2c, uint16_t dev_addr, uint16_t mem_addr, uint8_t *data,
                       uint16_t size, bool dma) {
  I2C_HandleTypeDef *hi2c = BSP_I2C_GetHandle(i2c);
  if (hi2c == nullptr || data == nullptr) return -1;
  if (dma) {
    // The DMA fills the buffer after this returns, so it must outlive the call and stay unread
    // until the completion event.
    return result_of(
        HAL_I2C_Mem_Read_DMA(hi2c, dev_addr, mem_addr, I2C_MEMADD_SIZE_8BIT, data, size));
  }
  return result_of(HAL_I2C_Mem_Read(hi2c, dev_addr, mem_addr, I2C_MEMADD_SIZE_8BIT, data, size,
                                    BSP_I2C_TIMEOUT_MS));
}

int8_t BSP_I2C_MemWrite(BSP_I2C_t i2c, uint16_t dev_addr, uint16_t mem_addr, uint8_t *data,
                        uint16_t size) {
  I2C_HandleTypeDef *hi2c = BSP_I2C_GetHandle(i2c);
  if (hi2c == nullptr || data == nullptr) return -1;
  return result_of(HAL_I2C_Mem_Write(hi2c, dev_addr, mem_addr, I2C_MEMADD_SIZE_8BIT, data, size,
                                     BSP_I2C_TIMEOUT_MS));
}
