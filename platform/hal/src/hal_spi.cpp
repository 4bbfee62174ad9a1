// SPI master transfers: blocking (time-out in ms of the library tick) and DMA with call-backs.
#include "hal_internal.h"

using namespace sim::hal;

namespace {
// Bounds the busy wait in dma_end, which runs inside the stream interrupt: a BSY flag that stays
// set costs at most about 100 ms there and then becomes HAL_SPI_ERROR_FLAG.
constexpr uint32_t kEndTimeoutMs = 100U;

bool known(const SPI_HandleTypeDef *h) {
  return h != nullptr && h->Instance == SPI1;
}

// Refuses settings before HAL_SPI_Init ORs them into the control registers, where a stray bit
// would switch on an unrelated function. The polynomial is checked just when CRC is enabled, so a
// handle without CRC may leave it at 0.
bool valid_init(const SPI_InitTypeDef &in) {
  return (in.Mode == SPI_MODE_MASTER || in.Mode == SPI_MODE_SLAVE) &&
         (in.Direction == SPI_DIRECTION_2LINES || in.Direction == SPI_DIRECTION_2LINES_RXONLY ||
          in.Direction == SPI_DIRECTION_1LINE) &&
         (in.DataSize == SPI_DATASIZE_8BIT || in.DataSize == SPI_DATASIZE_16BIT) &&
         (in.CLKPolarity == SPI_POLARITY_LOW || in.CLKPolarity == SPI_POLARITY_HIGH) &&
         (in.CLKPhase == SPI_PHASE_1EDGE || in.CLKPhase == SPI_PHASE_2EDGE) &&
         (in.NSS == SPI_NSS_SOFT || in.NSS == SPI_NSS_HARD_INPUT ||
          in.NSS == SPI_NSS_HARD_OUTPUT) &&
         (in.BaudRatePrescaler & ~SPI_CR1_BR) == 0U &&
         (in.FirstBit == SPI_FIRSTBIT_MSB || in.FirstBit == SPI_FIRSTBIT_LSB) &&
         (in.TIMode == SPI_TIMODE_DISABLE || in.TIMode == SPI_TIMODE_ENABLE) &&
         (in.CRCCalculation == SPI_CRCCALCULATION_DISABLE ||
          in.CRCCalculation == SPI_CRCCALCULATION_ENABLE) &&
         (in.CRCCalculation == SPI_CRCCALCULATION_DISABLE ||
          (in.CRCPolynomial >= 1U && in.CRCPolynomial <= 0xFFFFU));
}

bool flag(SPI_HandleTypeDef *h, uint32_t f) {
  return (h->Instance->SR & f) != 0U;
}

// Waits until the last byte has left the shift register.
bool end_of_transfer(SPI_HandleTypeDef *h, uint32_t timeout, uint32_t start) {
  return wait_for([&] { return !flag(h, SPI_SR_BSY); }, start, timeout);
}

// A data read followed by a status read is the sequence that clears the overrun flag. The data
// read also discards a waiting byte, so this must not run while received data is still wanted.
void clear_ovr(SPI_HandleTypeDef *h) {
  volatile uint32_t t = h->Instance->DR;
  t = h->Instance->SR;
  (void)t;
}

// Common exit of the blocking transfers once they hold the lock. An exit that skipped it would
// leave later starts answering HAL_BUSY.
void finish(SPI_HandleTypeDef *h) {
  h->State = HAL_SPI_STATE_READY;
  __HAL_UNLOCK(h);
}

// ---- DMA completions (called from the stream interrupt through HAL_DMA_IRQHandler)

SPI_HandleTypeDef *owner(DMA_HandleTypeDef *d) {
  return static_cast<SPI_HandleTypeDef *>(d->Parent);
}

// The DMA requests go off first, then the wait lets the last byte finish on the wire, because the
// stream is done before the shift register is. State becomes READY last. Lock needs no release, as
// the starting function dropped it on return.
void dma_end(SPI_HandleTypeDef *h) {
  CLEAR_BIT(h->Instance->CR2, SPI_CR2_TXDMAEN | SPI_CR2_RXDMAEN);
  if (!end_of_transfer(h, kEndTimeoutMs, HAL_GetTick())) h->ErrorCode |= HAL_SPI_ERROR_FLAG;
  clear_ovr(h);
  h->TxXferCount = 0U;
  h->RxXferCount = 0U;
  h->State = HAL_SPI_STATE_READY;
}

// Ends the transfer, then reports it through `done`, or through the error call-back if the
// transfer recorded an error.
void dma_complete(DMA_HandleTypeDef *d, void (*done)(SPI_HandleTypeDef *)) {
  SPI_HandleTypeDef *h = owner(d);
  dma_end(h);
  if (h->ErrorCode != HAL_SPI_ERROR_NONE)
    HAL_SPI_ErrorCallback(h);
  else
    done(h);
}

void dma_tx_cplt(DMA_HandleTypeDef *d) {
  dma_complete(d, HAL_SPI_TxCpltCallback);
}
void dma_rx_cplt(DMA_HandleTypeDef *d) {
  dma_complete(d, HAL_SPI_RxCpltCallback);
}
void dma_txrx_cplt(DMA_HandleTypeDef *d) {
  dma_complete(d, HAL_SPI_TxRxCpltCallback);
}

void dma_half_tx(DMA_HandleTypeDef *d) {
  HAL_SPI_TxHalfCpltCallback(owner(d));
}
void dma_half_rx(DMA_HandleTypeDef *d) {
  HAL_SPI_RxHalfCpltCallback(owner(d));
}
void dma_half_txrx(DMA_HandleTypeDef *d) {
  HAL_SPI_TxRxHalfCpltCallback(owner(d));
}

// Serves both streams of a transfer. Unlike dma_end it does not wait for BSY or zero the counts,
// and the error call-back runs with the handle already READY.
void dma_error(DMA_HandleTypeDef *d) {
  SPI_HandleTypeDef *h = owner(d);
  CLEAR_BIT(h->Instance->CR2, SPI_CR2_TXDMAEN | SPI_CR2_RXDMAEN);
  h->ErrorCode |= HAL_SPI_ERROR_DMA;
  h->State = HAL_SPI_STATE_READY;
  HAL_SPI_ErrorCallback(h);
}

// Arms the streams for both DMA entry points. The caller must have set State first, since it
// selects the call-backs: BUSY_RX reports as a receive, another state with a receive buffer as
// transmit-receive, and a null rx as a plain transmit. On failure the caller resets State and
// records the error.
HAL_StatusTypeDef start_dma(SPI_HandleTypeDef *h, uint8_t *tx, uint8_t *rx, uint16_t n) {
  // Receive stream first, so that no received byte can find it unarmed.
  if (rx != nullptr) {
    h->hdmarx->XferHalfCpltCallback =
        h->State == HAL_SPI_STATE_BUSY_RX ? dma_half_rx : dma_half_txrx;
    h->hdmarx->XferCpltCallback = h->State == HAL_SPI_STATE_BUSY_RX ? dma_rx_cplt : dma_txrx_cplt;
    h->hdmarx->XferErrorCallback = dma_error;
    h->hdmarx->XferAbortCallback = nullptr;
    // Nothing needs undoing on this exit: the transmit stream is untouched and no SPI request bit
    // has been set.
    if (dma_start_it(h->hdmarx, h->Instance->DR, rx, n) != HAL_OK) return HAL_ERROR;
    SET_BIT(h->Instance->CR2, SPI_CR2_RXDMAEN);
  }
  if (rx != nullptr) {
    // Full duplex: the receive stream reports the end; the transmit stream only feeds bytes.
    h->hdmatx->XferHalfCpltCallback = nullptr;
    // Two reporting streams would give two completions for one transfer. The receive stream is the
    // one to keep, as the last byte arrives after the last one was handed to the transmitter.
    h->hdmatx->XferCpltCallback = nullptr;
  } else {
    h->hdmatx->XferHalfCpltCallback = dma_half_tx;
    h->hdmatx->XferCpltCallback = dma_tx_cplt;
  }
  h->hdmatx->XferErrorCallback = dma_error;
  h->hdmatx->XferAbortCallback = nullptr;
  if (dma_start_it(h->hdmatx, h->Instance->DR, tx, n) != HAL_OK) {
    // The receive stream is already armed here. It has to be withdrawn, or it would stay busy and
    // make the next start fail.
    if (rx != nullptr) {
      CLEAR_BIT(h->Instance->CR2, SPI_CR2_RXDMAEN);
      dma_abort(h->hdmarx);
    }
    return HAL_ERROR;
  }
  if ((h->Instance->CR1 & SPI_CR1_SPE) == 0U) __HAL_SPI_ENABLE(h);
  // Comes last because the transmit request sets a master's clock going: by now both streams and
  // the peripheral must be ready.
  SET_BIT(h->Instance->CR2, SPI_CR2_TXDMAEN);
  return HAL_OK;
}
}  // namespace

extern "C" {

// These weak empty bodies let the program link without its own hooks; a strong definition of the
// same name replaces them. The completion, half and error hooks run in the stream's interrupt when
// DMA is used, so replacements should be short.
__weak void HAL_SPI_MspInit(SPI_HandleTypeDef *hspi) {
  UNUSED(hspi);
}
__weak void HAL_SPI_MspDeInit(SPI_HandleTypeDef *hspi) {
  UNUSED(hspi);
}
__weak void HAL_SPI_TxCpltCallback(SPI_HandleTypeDef *hspi) {
  UNUSED(hspi);
}
__weak void HAL_SPI_RxCpltCallback(SPI_HandleTypeDef *hspi) {
  UNUSED(hspi);
}
__weak void HAL_SPI_TxRxCpltCallback(SPI_HandleTypeDef *hspi) {
  UNUSED(hspi);
}
__weak void HAL_SPI_TxHalfCpltCallback(SPI_HandleTypeDef *hspi) {
  UNUSED(hspi);
}
__weak void HAL_SPI_RxHalfCpltCallback(SPI_HandleTypeDef *hspi) {
  UNUSED(hspi);
}
__weak void HAL_SPI_TxRxHalfCpltCallback(SPI_HandleTypeDef *hspi) {
  UNUSED(hspi);
}
__weak void HAL_SPI_ErrorCallback(SPI_HandleTypeDef *hspi) {
  UNUSED(hspi);
}
__weak void HAL_SPI_AbortCpltCallback(SPI_HandleTypeDef *hspi) {
  UNUSED(hspi);
}

// The MspInit hook runs just for a handle in state RESET. Calling Init again on a READY handle
// changes the settings without repeating that set-up, and a new handle must start out zeroed for
// the hook to run at all.
HAL_StatusTypeDef HAL_SPI_Init(SPI_HandleTypeDef *h) {
  enter();
  if (!known(h) || !valid_init(h->Init)) return HAL_ERROR;
  if (h->State == HAL_SPI_STATE_RESET) {
    h->Lock = HAL_UNLOCKED;
    HAL_SPI_MspInit(h);
  }
  h->State = HAL_SPI_STATE_BUSY;
  // The settings must be changed with the peripheral off. CR1 is then overwritten as a whole
  // without SPE, so the SPI stays disabled until the first transfer enables it.
  __HAL_SPI_DISABLE(h);
  const SPI_InitTypeDef &in = h->Init;
  WRITE_REG(h->Instance->CR1, in.Mode | in.Direction | in.DataSize | in.CLKPolarity | in.CLKPhase |
                                  (in.NSS & SPI_CR1_SSM) | in.BaudRatePrescaler | in.FirstBit |
                                  in.CRCCalculation);
  // The NSS setting carries bits for two registers: its low half holds SSM for CR1 and its high
  // half SSOE for CR2. SPI_NSS_HARD_OUTPUT is 0x00040000, which gives 0 under the SSM mask and
  // 0x4, the SSOE bit, after the shift.
  WRITE_REG(h->Instance->CR2, ((in.NSS >> 16) & SPI_CR2_SSOE) | in.TIMode);
  if (in.CRCCalculation == SPI_CRCCALCULATION_ENABLE)
    WRITE_REG(h->Instance->CRCPR, in.CRCPolynomial);
  CLEAR_BIT(h->Instance->I2SCFGR, 1U << 11);
  h->ErrorCode = HAL_SPI_ERROR_NONE;
  h->State = HAL_SPI_STATE_READY;
  return HAL_OK;
}

// Returning to RESET is what makes a later HAL_SPI_Init run the MspInit hook again.
HAL_StatusTypeDef HAL_SPI_DeInit(SPI_HandleTypeDef *h) {
  enter();
  if (!known(h)) return HAL_ERROR;
  h->State = HAL_SPI_STATE_BUSY;
  __HAL_SPI_DISABLE(h);
  HAL_SPI_MspDeInit(h);
  h->ErrorCode = HAL_SPI_ERROR_NONE;
  h->State = HAL_SPI_STATE_RESET;
  __HAL_UNLOCK(h);
  return HAL_OK;
}

// Sends one byte and collects its answer before sending the next, so the receiver cannot overrun.
// Since tx[i] is read before rx[i] is written, both may be the same buffer. The time-out covers
// the whole transfer: 100 bytes with a time-out of 10 must all finish within 10 ms.
HAL_StatusTypeDef HAL_SPI_TransmitReceive(SPI_HandleTypeDef *h, uint8_t *tx, uint8_t *rx,
                                          uint16_t size, uint32_t timeout) {
  enter();
  if (!known(h)) return HAL_ERROR;
  // BUSY_RX is how HAL_SPI_Receive hands its transfer over. The state is kept, so HAL_SPI_GetState
  // shows a receive while the bytes move.
  bool via_receive = h->State == HAL_SPI_STATE_BUSY_RX;
  if (h->State != HAL_SPI_STATE_READY && !via_receive) return HAL_BUSY;
  if (tx == nullptr || rx == nullptr || size == 0U) {
    if (via_receive) h->State = HAL_SPI_STATE_READY;
    return HAL_ERROR;
  }
  if (h->Lock == HAL_LOCKED) return HAL_BUSY;
  h->Lock = HAL_LOCKED;
  uint32_t start = HAL_GetTick();
  if (!via_receive) h->State = HAL_SPI_STATE_BUSY_TX_RX;
  h->ErrorCode = HAL_SPI_ERROR_NONE;
  h->pTxBuffPtr = tx;
  h->pRxBuffPtr = rx;
  h->TxXferSize = h->TxXferCount = size;
  h->RxXferSize = h->RxXferCount = size;
  if ((h->Instance->CR1 & SPI_CR1_SPE) == 0U) __HAL_SPI_ENABLE(h);
  for (uint16_t i = 0; i < size; ++i) {
    if (!wait_for([&] { return flag(h, SPI_SR_TXE); }, start, timeout)) {
      finish(h);
      return HAL_TIMEOUT;
    }
    h->Instance->DR = tx[i];
    --h->TxXferCount;
    // After a time-out the counts show how far the transfer came. With size 4 and no answer to the
    // third byte, TxXferCount is 1 and RxXferCount is 2.
    if (!wait_for([&] { return flag(h, SPI_SR_RXNE); }, start, timeout)) {
      finish(h);
      return HAL_TIMEOUT;
    }
    // Reading DR also clears RXNE, so the next wait cannot be satisfied by this byte.
    rx[i] = static_cast<uint8_t>(h->Instance->DR);
    --h->RxXferCount;
  }
  if (!end_of_transfer(h, timeout, start)) {
    // Tells a stuck BSY from a time-out inside the loop, which returns HAL_TIMEOUT with ErrorCode
    // still NONE.
    h->ErrorCode |= HAL_SPI_ERROR_FLAG;
    finish(h);
    return HAL_TIMEOUT;
  }
  finish(h);
  return HAL_OK;
}

// Does not wait for the received bytes, so the next byte can be queued while the previous one is
// still being shifted out. As in HAL_SPI_TransmitReceive, one time-out covers all bytes and the
// final wait.
HAL_StatusTypeDef HAL_SPI_Transmit(SPI_HandleTypeDef *h, uint8_t *data, uint16_t size,
                                   uint32_t timeout) {
  enter();
  if (!known(h)) return HAL_ERROR;
  if (h->State != HAL_SPI_STATE_READY) return HAL_BUSY;
  if (data == nullptr || size == 0U) return HAL_ERROR;
  if (h->Lock == HAL_LOCKED) return HAL_BUSY;
  h->Lock = HAL_LOCKED;
  uint32_t start = HAL_GetTick();
  h->State = HAL_SPI_STATE_BUSY_TX;
  h->ErrorCode = HAL_SPI_ERROR_NONE;
  h->pTxBuffPtr = data;
  h->TxXferSize = h->TxXferCount = size;
  if ((h->Instance->CR1 & SPI_CR1_SPE) == 0U) __HAL_SPI_ENABLE(h);
  for (uint16_t i = 0; i < size; ++i) {
    if (!wait_for([&] { return flag(h, SPI_SR_TXE); }, start, timeout)) {
      finish(h);
      return HAL_TIMEOUT;
    }
    h->Instance->DR = data[i];
    --h->TxXferCount;
  }
  // The loop ends with the last byte merely written to DR. Returning now would let a caller
  // release chip select in the middle of that byte.
  if (!end_of_transfer(h, timeout, start)) {
    h->ErrorCode |= HAL_SPI_ERROR_FLAG;
    finish(h);
    return HAL_TIMEOUT;
  }
  // Full duplex: the bytes received meanwhile are dropped along with the overrun they caused.
  clear_ovr(h);
  finish(h);
  return HAL_OK;
}

HAL_StatusTypeDef HAL_SPI_Receive(SPI_HandleTypeDef *h, uint8_t *data, uint16_t size,
                                  uint32_t timeout) {
  enter();
  if (!known(h)) return HAL_ERROR;
  if (h->State != HAL_SPI_STATE_READY) return HAL_BUSY;
  if (data == nullptr || size == 0U) return HAL_ERROR;
  if (h->Init.Mode == SPI_MODE_MASTER && h->Init.Direction == SPI_DIRECTION_2LINES) {
    // A full-duplex master clocks the buffer's own bytes out while it receives.
    h->State = HAL_SPI_STATE_BUSY_RX;
    // The old contents of the buffer appear on the wire, so fill it first if the slave reacts to
    // what it is sent. The nested call makes a second platform entry and ends by setting State
    // back to READY.
    return HAL_SPI_TransmitReceive(h, data, data, size, timeout);
  }
  not_modelled("SPI receive-only and slave transfers");
  return HAL_ERROR;
}

// Returns once the stream is armed, so the buffer must stay valid until a call-back reports the
// end. The lock covers just the set-up; after that State keeps other starts out until dma_end or
// dma_error sets it to READY.
HAL_StatusTypeDef HAL_SPI_Transmit_DMA(SPI_HandleTypeDef *h, uint8_t *data, uint16_t size) {
  enter();
  if (!known(h)) return HAL_ERROR;
  if (h->State != HAL_SPI_STATE_READY) return HAL_BUSY;
  if (data == nullptr || size == 0U || h->hdmatx == nullptr) return HAL_ERROR;
  if (h->Lock == HAL_LOCKED) return HAL_BUSY;
  h->Lock = HAL_LOCKED;
  h->State = HAL_SPI_STATE_BUSY_TX;
  h->ErrorCode = HAL_SPI_ERROR_NONE;
  h->pTxBuffPtr = data;
  h->TxXferSize = h->TxXferCount = size;
  HAL_StatusTypeDef s = start_dma(h, data, nullptr, size);
  // The caller learns of a failed start from the return value and HAL_SPI_GetError; start_dma
  // itself runs no call-back.
  if (s != HAL_OK) {
    h->ErrorCode |= HAL_SPI_ERROR_DMA;
    h->State = HAL_SPI_STATE_READY;
  }
  __HAL_UNLOCK(h);
  return s;
}

HAL_StatusTypeDef HAL_SPI_TransmitReceive_DMA(SPI_HandleTypeDef *h, uint8_t *tx, uint8_t *rx,
                                              uint16_t size) {
  enter();
  if (!known(h)) return HAL_ERROR;
  bool via_receive = h->State == HAL_SPI_STATE_BUSY_RX;
  if (h->State != HAL_SPI_STATE_READY && !via_receive) return HAL_BUSY;
  if (tx == nullptr || rx == nullptr || size == 0U || h->hdmatx == nullptr ||
      h->hdmarx == nullptr) {
    // HAL_SPI_Receive_DMA does not check the streams, so a missing one is found here with State
    // already BUSY_RX. Left that way, later transmits and receives would be answered with
    // HAL_BUSY.
    if (via_receive) h->State = HAL_SPI_STATE_READY;
    return HAL_ERROR;
  }
  if (h->Lock == HAL_LOCKED) return HAL_BUSY;
  h->Lock = HAL_LOCKED;
  if (!via_receive) h->State = HAL_SPI_STATE_BUSY_TX_RX;
  h->ErrorCode = HAL_SPI_ERROR_NONE;
  h->pTxBuffPtr = tx;
  h->pRxBuffPtr = rx;
  h->TxXferSize = h->TxXferCount = size;
  h->RxXferSize = h->RxXferCount = size;
  HAL_StatusTypeDef s = start_dma(h, tx, rx, size);
  if (s != HAL_OK) {
    h->ErrorCode |= HAL_SPI_ERROR_DMA;
    h->State = HAL_SPI_STATE_READY;
  }
  __HAL_UNLOCK(h);
  return s;
}

HAL_StatusTypeDef HAL_SPI_Receive_DMA(SPI_HandleTypeDef *h, uint8_t *data, uint16_t size) {
  enter();
  if (!known(h)) return HAL_ERROR;
  if (h->State != HAL_SPI_STATE_READY) return HAL_BUSY;
  if (data == nullptr || size == 0U) return HAL_ERROR;
  if (h->Init.Mode == SPI_MODE_MASTER && h->Init.Direction == SPI_DIRECTION_2LINES) {
    // The full-duplex master sends the buffer's bytes while it receives into it, and the end is
    // reported as a receive.
    h->State = HAL_SPI_STATE_BUSY_RX;
    return HAL_SPI_TransmitReceive_DMA(h, data, data, size);
  }
  // State has not been touched on this path, so the handle stays READY.
  not_modelled("SPI receive-only and slave transfers");
  return HAL_ERROR;
}

// Aborts just the streams that are running. The peripheral stays enabled, and the counts and
// ErrorCode keep their values.
HAL_StatusTypeDef HAL_SPI_DMAStop(SPI_HandleTypeDef *h) {
  enter();
  if (!known(h)) return HAL_ERROR;
  if (h->hdmatx != nullptr && h->hdmatx->State == HAL_DMA_STATE_BUSY) dma_abort(h->hdmatx);
  if (h->hdmarx != nullptr && h->hdmarx->State == HAL_DMA_STATE_BUSY) dma_abort(h->hdmarx);
  CLEAR_BIT(h->Instance->CR2, SPI_CR2_TXDMAEN | SPI_CR2_RXDMAEN);
  h->State = HAL_SPI_STATE_READY;
  return HAL_OK;
}

// Both getters accept a null handle and make no platform entry.
HAL_SPI_StateTypeDef HAL_SPI_GetState(SPI_HandleTypeDef *h) {
  return h ? h->State : HAL_SPI_STATE_RESET;
}
uint32_t HAL_SPI_GetError(SPI_HandleTypeDef *h) {
  return h ? h->ErrorCode : 0U;
}

}  // extern "C"
