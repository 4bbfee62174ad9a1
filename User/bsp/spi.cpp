/*
 * Transfers on a named SPI bus run either blocking or by DMA, and the HAL's completion and error
 * callbacks are routed by forward to the one callback registered for that bus and event. Neither
 * transfer function drives a chip select, so the caller has to select the device beforehand and
 * release it only once the transfer has ended, which with DMA means after the completion event.
 */
#include "bsp/spi.h"

#include "main.h"

namespace {

// In milliseconds, for the whole blocking transfer rather than per byte.
constexpr uint32_t kBlockingTimeoutMs = 20;

void (*SPI_Callback[BSP_SPI_NUM][BSP_SPI_CB_NUM])(void);

BSP_SPI_t SPI_Get(SPI_HandleTypeDef *hspi) {
  if (hspi->Instance == SPI1) return BSP_SPI_BMI088;
  return BSP_SPI_ERR;
}

void forward(SPI_HandleTypeDef *hspi, BSP_SPI_Callback_t type) {
  const BSP_SPI_t bus = SPI_Get(hspi);
  // BSP_SPI_ERR marks a peripheral with no row in the table, so it must never reach the indexing
  // below.
  if (bus == BSP_SPI_ERR) return;
  if (SPI_Callback[bus][type] != nullptr) SPI_Callback[bus][type]();
}

int8_t result_of(HAL_StatusTypeDef status) {
  return status == HAL_OK ? 0 : 1;
}

}  // namespace

// The HAL declares these weak with C linkage; a changed name or linkage would leave its empty
// default in place and events would vanish silently.
extern "C" void HAL_SPI_TxCpltCallback(SPI_HandleTypeDef *hspi) {
  forward(hspi, BSP_SPI_TX_CPLT_CB);
}
extern "C" void HAL_SPI_RxCpltCallback(SPI_HandleTypeDef *hspi) {
  forward(hspi, BSP_SPI_RX_CPLT_CB);
}
extern "C" void HAL_SPI_TxRxCpltCallback(SPI_HandleTypeDef *hspi) {
  forward(hspi, BSP_SPI_TX_RX_CPLT_CB);
}
extern "C" void HAL_SPI_TxHalfCpltCallback(SPI_HandleTypeDef *hspi) {
  forward(hspi, BSP_SPI_TX_HALF_CPLT_CB);
}
extern "C" void HAL_SPI_RxHalfCpltCallback(SPI_HandleTypeDef *hspi) {
  forward(hspi, BSP_SPI_RX_HALF_CPLT_CB);
}
extern "C" void HAL_SPI_TxRxHalfCpltCallback(SPI_HandleTypeDef *hspi) {
  forward(hspi, BSP_SPI_TX_RX_HALF_CPLT_CB);
}
extern "C" void HAL_SPI_ErrorCallback(SPI_HandleTypeDef *hspi) {
  forward(hspi, BSP_SPI_ERROR_CB);
}

SPI_HandleTypeDef *BSP_SPI_GetHandle(BSP_SPI_t spi) {
  switch (spi) {
    case BSP_SPI_BMI088:
      return &hspi1;
    default:
      return nullptr;
  }
}

int8_t BSP_SPI_RegisterCallback(BSP_SPI_t spi, BSP_SPI_Callback_t type, void (*callback)(void)) {
  if (callback == nullptr) return -2;
  // Out-of-range names are refused rather than written outside the table.
  if (static_cast<uint32_t>(spi) >= BSP_SPI_NUM || static_cast<uint32_t>(type) >= BSP_SPI_CB_NUM)
    return -1;
  // One slot per bus and event: a second registration replaces the first, and null is refused
  // above, so a slot cannot be cleared again.
  SPI_Callback[spi][type] = callback;
  return 0;
}

int8_t BSP_SPI_Transmit(BSP_SPI_t spi, uint8_t *data, uint16_t size, bool dma) {
  if (spi != BSP_SPI_BMI088) return -1;
  SPI_HandleTypeDef *hspi = BSP_SPI_GetHandle(spi);
  if (hspi == nullptr) return -1;
  // Returns once the DMA is started, so 0 means started, not sent; the data must stay unchanged
  // until the transfer ends.
  if (dma) return result_of(HAL_SPI_Transmit_DMA(hspi, data, size));
  return result_of(HAL_SPI_Transmit(hspi, data, size, kBlockingTimeoutMs));
}

int8_t BSP_SPI_Receive(BSP_SPI_t spi, uint8_t *data, uint16_t size, bool dma) {
  if (spi != BSP_SPI_BMI088) return -1;
  SPI_HandleTypeDef *hspi = BSP_SPI_GetHandle(spi);
  if (hspi == nullptr) return -1;
  // The buffer holds valid data only after the completion event, so it must not be a local of a
  // function that returns earlier.
  if (dma) return result_of(HAL_SPI_Receive_DMA(hspi, data, size));
  return result_of(HAL_SPI_Receive(hspi, data, size, kBlockingTimeoutMs));
}
