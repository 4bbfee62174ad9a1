// UART set-up, one-shot DMA reception and transmission, blocking transfers and the interrupt
// handler that reports errors and transmit completion.
#include "hal_internal.h"

using namespace sim::hal;

namespace {
bool known(const UART_HandleTypeDef *h) {
  return h != nullptr && (h->Instance == USART3 || h->Instance == USART6);
}

// The baud test also protects the division in brr_for from a zero divisor. Mode must name at least
// one direction and contain no other bits.
bool valid_init(const UART_InitTypeDef &in) {
  return in.BaudRate > 0U && in.BaudRate <= 10500000U &&
         (in.WordLength == UART_WORDLENGTH_8B || in.WordLength == UART_WORDLENGTH_9B) &&
         (in.StopBits == UART_STOPBITS_1 || in.StopBits == UART_STOPBITS_2) &&
         (in.Parity == UART_PARITY_NONE || in.Parity == UART_PARITY_EVEN ||
          in.Parity == UART_PARITY_ODD) &&
         in.Mode != 0U && (in.Mode & ~UART_MODE_TX_RX) == 0U &&
         (in.HwFlowCtl & ~UART_HWCONTROL_RTS_CTS) == 0U &&
         (in.OverSampling == UART_OVERSAMPLING_16 || in.OverSampling == UART_OVERSAMPLING_8);
}

// The divider as the vendor library rounds it (mantissa and fraction in hundredths).
uint32_t brr_for(uint32_t pclk, uint32_t baud, bool over8) {
  uint64_t div = over8 ? (uint64_t{pclk} * 25U) / (2U * uint64_t{baud})
                       : (uint64_t{pclk} * 25U) / (4U * uint64_t{baud});
  uint64_t mant = div / 100U;
  // With 8 samples the fraction has three bits, and bit 3 of the register must stay clear.
  // Rounding can yield 8: 94 hundredths give (752 + 50) / 100 = 8, which the shift turns into 16,
  // a carry into the mantissa. The same clock and baud as above give div 4557, mant 45, frac 5 and
  // 725 (0x2D5).
  if (over8) {
    uint64_t frac = ((div - mant * 100U) * 8U + 50U) / 100U;
    return static_cast<uint32_t>((mant << 4) + ((frac & 0xF8U) << 1) + (frac & 0x07U));
  }
  // The addition matters here too: 97 hundredths round to 16, which has to carry into the
  // mantissa, and an OR could lose that carry.
  uint64_t frac = ((div - mant * 100U) * 16U + 50U) / 100U;
  return static_cast<uint32_t>((mant << 4) + (frac & 0xF0U) + (frac & 0x0FU));
}

// Parent must point to the UART handle before a DMA transfer starts, as the cast cannot check it.
UART_HandleTypeDef *owner(DMA_HandleTypeDef *d) {
  return static_cast<UART_HandleTypeDef *>(d->Parent);
}

// Frees the receive side alone; a transmission tracked in gState goes on. DMAR and ErrorCode are
// left as they are.
void end_rx(UART_HandleTypeDef *h) {
  CLEAR_BIT(h->Instance->CR1, USART_CR1_RXNEIE | USART_CR1_PEIE | USART_CR1_IDLEIE);
  CLEAR_BIT(h->Instance->CR3, USART_CR3_EIE);
  h->RxState = HAL_UART_STATE_READY;
  h->ReceptionType = HAL_UART_RECEPTION_STANDARD;
}

// TCIE has to go off because the TC flag stays set on an idle line and would keep raising the
// interrupt.
void end_tx(UART_HandleTypeDef *h) {
  CLEAR_BIT(h->Instance->CR1, USART_CR1_TXEIE | USART_CR1_TCIE);
  h->gState = HAL_UART_STATE_READY;
}

// RxState is READY before the call-back, so the call-back can start the next reception. That is
// how a one-shot reception is continued.
void dma_rx_cplt(DMA_HandleTypeDef *d) {
  UART_HandleTypeDef *h = owner(d);
  h->RxXferCount = 0U;
  CLEAR_BIT(h->Instance->CR1, USART_CR1_PEIE);
  CLEAR_BIT(h->Instance->CR3, USART_CR3_EIE | USART_CR3_DMAR);
  h->RxState = HAL_UART_STATE_READY;
  HAL_UART_RxCpltCallback(h);
}

void dma_rx_half(DMA_HandleTypeDef *d) {
  HAL_UART_RxHalfCpltCallback(owner(d));
}

// First half of ending a DMA transmission. gState stays BUSY_TX until HAL_UART_IRQHandler sees TC,
// calls end_tx and runs the completion call-back. The USART interrupt must therefore be enabled
// along with the stream's, or the transmission never ends.
void dma_tx_cplt(DMA_HandleTypeDef *d) {
  UART_HandleTypeDef *h = owner(d);
  h->TxXferCount = 0U;
  CLEAR_BIT(h->Instance->CR3, USART_CR3_DMAT);
  // The last byte is still on the wire; transmission complete reports the end.
  SET_BIT(h->Instance->CR1, USART_CR1_TCIE);
}

void dma_tx_half(DMA_HandleTypeDef *d) {
  HAL_UART_TxHalfCpltCallback(owner(d));
}

// Installed on both streams, so it goes by the handle and not by d to find what to end. Testing
// the DMA bit as well as the state leaves a blocking transfer in the other direction alone.
void dma_error(DMA_HandleTypeDef *d) {
  UART_HandleTypeDef *h = owner(d);
  if (h->gState == HAL_UART_STATE_BUSY_TX && (h->Instance->CR3 & USART_CR3_DMAT)) {
    h->TxXferCount = 0U;
    end_tx(h);
  }
  if (h->RxState == HAL_UART_STATE_BUSY_RX && (h->Instance->CR3 & USART_CR3_DMAR)) {
    h->RxXferCount = 0U;
    end_rx(h);
  }
  h->ErrorCode |= HAL_UART_ERROR_DMA;
  HAL_UART_ErrorCallback(h);
}

// Last step of the error path in HAL_UART_IRQHandler. The application hears of the error after the
// abort, with RxState already READY, and can start a new reception from the call-back.
void abort_on_error(DMA_HandleTypeDef *d) {
  UART_HandleTypeDef *h = owner(d);
  h->RxXferCount = 0U;
  h->TxXferCount = 0U;
  HAL_UART_ErrorCallback(h);
}
}  // namespace

extern "C" {

// Weak empty defaults that a strong definition of the same name replaces. Several are called from
// interrupt handling, so replacements should be short.
__weak void HAL_UART_MspInit(UART_HandleTypeDef *huart) {
  UNUSED(huart);
}
__weak void HAL_UART_MspDeInit(UART_HandleTypeDef *huart) {
  UNUSED(huart);
}
__weak void HAL_UART_TxCpltCallback(UART_HandleTypeDef *huart) {
  UNUSED(huart);
}
__weak void HAL_UART_TxHalfCpltCallback(UART_HandleTypeDef *huart) {
  UNUSED(huart);
}
__weak void HAL_UART_RxCpltCallback(UART_HandleTypeDef *huart) {
  UNUSED(huart);
}
__weak void HAL_UART_RxHalfCpltCallback(UART_HandleTypeDef *huart) {
  UNUSED(huart);
}
__weak void HAL_UART_ErrorCallback(UART_HandleTypeDef *huart) {
  UNUSED(huart);
}
__weak void HAL_UART_AbortCpltCallback(UART_HandleTypeDef *huart) {
  UNUSED(huart);
}
__weak void HAL_UART_AbortTransmitCpltCallback(UART_HandleTypeDef *huart) {
  UNUSED(huart);
}
__weak void HAL_UART_AbortReceiveCpltCallback(UART_HandleTypeDef *huart) {
  UNUSED(huart);
}

// As a handle in state RESET is the one that gets the MspInit hook, a new handle must be zeroed.
// Calling Init again on a handle in use reconfigures it without the hook.
HAL_StatusTypeDef HAL_UART_Init(UART_HandleTypeDef *h) {
  enter();
  if (!known(h) || !valid_init(h->Init)) return HAL_ERROR;
  if (h->Init.HwFlowCtl != UART_HWCONTROL_NONE) not_modelled("UART hardware flow control");
  if (h->gState == HAL_UART_STATE_RESET) {
    h->Lock = HAL_UNLOCKED;
    HAL_UART_MspInit(h);
  }
  h->gState = HAL_UART_STATE_BUSY;
  __HAL_UART_DISABLE(h);
  const UART_InitTypeDef &in = h->Init;
  // The registers are modified field by field, so bits outside the listed masks, such as interrupt
  // enables, keep their values.
  MODIFY_REG(h->Instance->CR2, USART_CR2_STOP, in.StopBits);
  MODIFY_REG(
      h->Instance->CR1,
      USART_CR1_M | USART_CR1_PCE | USART_CR1_PS | USART_CR1_TE | USART_CR1_RE | USART_CR1_OVER8,
      in.WordLength | in.Parity | in.Mode | in.OverSampling);
  MODIFY_REG(h->Instance->CR3, USART_CR3_RTSE | USART_CR3_CTSE, in.HwFlowCtl);
  // USART6 hangs on the APB2 clock and USART3 on APB1. The divider is computed once from the
  // present clock, so a later change of the bus clocks needs a new Init to keep the baud rate.
  uint32_t pclk = h->Instance == USART6 ? HAL_RCC_GetPCLK2Freq() : HAL_RCC_GetPCLK1Freq();
  h->Instance->BRR = brr_for(pclk, in.BaudRate, in.OverSampling == UART_OVERSAMPLING_8);
  // LIN, synchronous clock, smartcard, half-duplex and infrared modes must all be off for plain
  // asynchronous operation.
  CLEAR_BIT(h->Instance->CR2, USART_CR2_LINEN | USART_CR2_CLKEN);
  CLEAR_BIT(h->Instance->CR3, USART_CR3_SCEN | USART_CR3_HDSEL | USART_CR3_IREN);
  __HAL_UART_ENABLE(h);
  h->ErrorCode = HAL_UART_ERROR_NONE;
  h->gState = HAL_UART_STATE_READY;
  h->RxState = HAL_UART_STATE_READY;
  return HAL_OK;
}

// Both state fields go back to RESET; gState is the one that makes the next HAL_UART_Init run its
// hook.
HAL_StatusTypeDef HAL_UART_DeInit(UART_HandleTypeDef *h) {
  enter();
  if (!known(h)) return HAL_ERROR;
  h->gState = HAL_UART_STATE_BUSY;
  __HAL_UART_DISABLE(h);
  HAL_UART_MspDeInit(h);
  h->ErrorCode = HAL_UART_ERROR_NONE;
  h->gState = HAL_UART_STATE_RESET;
  h->RxState = HAL_UART_STATE_RESET;
  __HAL_UNLOCK(h);
  return HAL_OK;
}

// Receives one buffer and then stops. It checks RxState and not gState, so it can start while a
// transmission runs, though the two directions share Lock and ErrorCode. The buffer must stay
// valid until a call-back or a stop.
HAL_StatusTypeDef HAL_UART_Receive_DMA(UART_HandleTypeDef *h, uint8_t *data, uint16_t size) {
  enter();
  if (!known(h)) return HAL_ERROR;
  if (h->RxState != HAL_UART_STATE_READY) return HAL_BUSY;
  if (data == nullptr || size == 0U || h->hdmarx == nullptr) return HAL_ERROR;
  if (h->Lock == HAL_LOCKED) return HAL_BUSY;
  h->Lock = HAL_LOCKED;
  h->pRxBuffPtr = data;
  h->RxXferSize = size;
  h->ErrorCode = HAL_UART_ERROR_NONE;
  h->RxState = HAL_UART_STATE_BUSY_RX;
  h->ReceptionType = HAL_UART_RECEPTION_STANDARD;
  h->hdmarx->XferCpltCallback = dma_rx_cplt;
  h->hdmarx->XferHalfCpltCallback = dma_rx_half;
  h->hdmarx->XferErrorCallback = dma_error;
  h->hdmarx->XferAbortCallback = nullptr;
  if (dma_start_it(h->hdmarx, h->Instance->DR, data, size) != HAL_OK) {
    h->ErrorCode = HAL_UART_ERROR_DMA;
    h->RxState = HAL_UART_STATE_READY;
    __HAL_UNLOCK(h);
    return HAL_ERROR;
  }
  // A byte left over from before the reception (and its overrun) is dropped.
  __HAL_UART_CLEAR_OREFLAG(h);
  __HAL_UNLOCK(h);
  // The parity interrupt has a use just when a parity bit is received; the framing, noise and
  // overrun errors come through EIE in the next step.
  if (h->Init.Parity != UART_PARITY_NONE) SET_BIT(h->Instance->CR1, USART_CR1_PEIE);
  SET_BIT(h->Instance->CR3, USART_CR3_EIE);
  // Requests are enabled last, with the stream armed and the stale byte gone. Otherwise that byte
  // would become the first one in the buffer.
  SET_BIT(h->Instance->CR3, USART_CR3_DMAR);
  return HAL_OK;
}

// Returns with the transfer under way; data must stay unchanged until HAL_UART_TxCpltCallback or
// an error is reported. Reception is not affected, as just gState is checked.
HAL_StatusTypeDef HAL_UART_Transmit_DMA(UART_HandleTypeDef *h, const uint8_t *data, uint16_t size) {
  enter();
  if (!known(h)) return HAL_ERROR;
  if (h->gState != HAL_UART_STATE_READY) return HAL_BUSY;
  if (data == nullptr || size == 0U || h->hdmatx == nullptr) return HAL_ERROR;
  if (h->Lock == HAL_LOCKED) return HAL_BUSY;
  h->Lock = HAL_LOCKED;
  h->pTxBuffPtr = data;
  h->TxXferSize = h->TxXferCount = size;
  h->ErrorCode = HAL_UART_ERROR_NONE;
  h->gState = HAL_UART_STATE_BUSY_TX;
  h->hdmatx->XferCpltCallback = dma_tx_cplt;
  h->hdmatx->XferHalfCpltCallback = dma_tx_half;
  h->hdmatx->XferErrorCallback = dma_error;
  h->hdmatx->XferAbortCallback = nullptr;
  // The cast fits dma_start_it, which takes one pointer type for both directions; here the memory
  // is the source.
  if (dma_start_it(h->hdmatx, h->Instance->DR, const_cast<uint8_t *>(data), size) != HAL_OK) {
    h->ErrorCode = HAL_UART_ERROR_DMA;
    h->gState = HAL_UART_STATE_READY;
    __HAL_UNLOCK(h);
    return HAL_ERROR;
  }
  // A TC flag left from the previous transmission would fire as soon as dma_tx_cplt sets TCIE and
  // report the end too early. It must be cleared before DMAT lets the first byte out.
  __HAL_UART_CLEAR_FLAG(h, UART_FLAG_TC);
  __HAL_UNLOCK(h);
  SET_BIT(h->Instance->CR3, USART_CR3_DMAT);
  return HAL_OK;
}

// Each direction is stopped just if its DMA requests are on. Once dma_tx_cplt has cleared DMAT,
// the transmission is left to finish through the TC interrupt, and gState stays BUSY_TX until
// then.
HAL_StatusTypeDef HAL_UART_DMAStop(UART_HandleTypeDef *h) {
  enter();
  if (!known(h)) return HAL_ERROR;
  if ((h->Instance->CR3 & USART_CR3_DMAT) && h->gState == HAL_UART_STATE_BUSY_TX) {
    CLEAR_BIT(h->Instance->CR3, USART_CR3_DMAT);
    if (h->hdmatx != nullptr) dma_abort(h->hdmatx);
    end_tx(h);
  }
  if ((h->Instance->CR3 & USART_CR3_DMAR) && h->RxState == HAL_UART_STATE_BUSY_RX) {
    CLEAR_BIT(h->Instance->CR3, USART_CR3_DMAR);
    if (h->hdmarx != nullptr) dma_abort(h->hdmarx);
    end_rx(h);
  }
  return HAL_OK;
}

// Needs no running reception: it ends with RxState READY from any state and leaves the transmit
// side alone.
HAL_StatusTypeDef HAL_UART_AbortReceive(UART_HandleTypeDef *h) {
  enter();
  if (!known(h)) return HAL_ERROR;
  CLEAR_BIT(h->Instance->CR1, USART_CR1_RXNEIE | USART_CR1_PEIE);
  CLEAR_BIT(h->Instance->CR3, USART_CR3_EIE);
  if (h->Instance->CR3 & USART_CR3_DMAR) {
    CLEAR_BIT(h->Instance->CR3, USART_CR3_DMAR);
    if (h->hdmarx != nullptr && h->hdmarx->State == HAL_DMA_STATE_BUSY) dma_abort(h->hdmarx);
  }
  h->RxXferCount = 0U;
  h->RxState = HAL_UART_STATE_READY;
  return HAL_OK;
}

// Guards itself with gState and does not take Lock. The time-out covers all bytes together, and
// after one TxXferCount holds the bytes not yet written: 2 if the second of 3 could not be queued.
HAL_StatusTypeDef HAL_UART_Transmit(UART_HandleTypeDef *h, const uint8_t *data, uint16_t size,
                                    uint32_t timeout) {
  enter();
  if (!known(h)) return HAL_ERROR;
  if (h->gState != HAL_UART_STATE_READY) return HAL_BUSY;
  if (data == nullptr || size == 0U) return HAL_ERROR;
  h->ErrorCode = HAL_UART_ERROR_NONE;
  h->gState = HAL_UART_STATE_BUSY_TX;
  uint32_t start = HAL_GetTick();
  h->TxXferSize = h->TxXferCount = size;
  for (uint16_t i = 0; i < size; ++i) {
    if (!wait_for([&] { return (h->Instance->SR & USART_SR_TXE) != 0U; }, start, timeout)) {
      h->gState = HAL_UART_STATE_READY;
      return HAL_TIMEOUT;
    }
    h->Instance->DR = data[i];
    --h->TxXferCount;
  }
  // TXE says just that DR is free; TC says the last stop bit is out. An old TC cannot end this
  // wait early, as the status read in the loop followed by the data write clears it.
  if (!wait_for([&] { return (h->Instance->SR & USART_SR_TC) != 0U; }, start, timeout)) {
    h->gState = HAL_UART_STATE_READY;
    return HAL_TIMEOUT;
  }
  h->gState = HAL_UART_STATE_READY;
  return HAL_OK;
}

HAL_StatusTypeDef HAL_UART_Receive(UART_HandleTypeDef *h, uint8_t *data, uint16_t size,
                                   uint32_t timeout) {
  enter();
  if (!known(h)) return HAL_ERROR;
  if (h->RxState != HAL_UART_STATE_READY) return HAL_BUSY;
  if (data == nullptr || size == 0U) return HAL_ERROR;
  h->ErrorCode = HAL_UART_ERROR_NONE;
  h->RxState = HAL_UART_STATE_BUSY_RX;
  h->ReceptionType = HAL_UART_RECEPTION_STANDARD;
  uint32_t start = HAL_GetTick();
  h->RxXferSize = h->RxXferCount = size;
  for (uint16_t i = 0; i < size; ++i) {
    // The bytes received so far stay in the buffer. If 5 of 8 arrived before the time-out,
    // RxXferCount is 3.
    if (!wait_for([&] { return (h->Instance->SR & USART_SR_RXNE) != 0U; }, start, timeout)) {
      h->RxState = HAL_UART_STATE_READY;
      return HAL_TIMEOUT;
    }
    data[i] = static_cast<uint8_t>(h->Instance->DR);
    --h->RxXferCount;
  }
  h->RxState = HAL_UART_STATE_READY;
  return HAL_OK;
}

// Errors come first and end the call, so a pending TC is left for the next interrupt. Apart from
// errors, the one event served is the end of a DMA transmission.
void HAL_UART_IRQHandler(UART_HandleTypeDef *h) {
  enter();
  if (!known(h)) {
    misuse("HAL_UART_IRQHandler with a handle that names no modelled USART");
    return;
  }
  uint32_t sr = h->Instance->SR, cr1 = h->Instance->CR1, cr3 = h->Instance->CR3;
  uint32_t errors = sr & (USART_SR_PE | USART_SR_FE | USART_SR_ORE | USART_SR_NE);
  if (errors != 0U && ((cr3 & USART_CR3_EIE) || (cr1 & (USART_CR1_RXNEIE | USART_CR1_PEIE)))) {
    if ((sr & USART_SR_PE) && (cr1 & USART_CR1_PEIE)) h->ErrorCode |= HAL_UART_ERROR_PE;
    if ((sr & USART_SR_NE) && (cr3 & USART_CR3_EIE)) h->ErrorCode |= HAL_UART_ERROR_NE;
    if ((sr & USART_SR_FE) && (cr3 & USART_CR3_EIE)) h->ErrorCode |= HAL_UART_ERROR_FE;
    if ((sr & USART_SR_ORE) && ((cr1 & USART_CR1_RXNEIE) || (cr3 & USART_CR3_EIE)))
      h->ErrorCode |= HAL_UART_ERROR_ORE;
    if (h->ErrorCode != HAL_UART_ERROR_NONE) {
      // The error flags clear by the status read above followed by a data read.
      volatile uint32_t t = h->Instance->DR;
      (void)t;
      bool dma_rx = (h->Instance->CR3 & USART_CR3_DMAR) != 0U;
      // An overrun or an error during DMA reception ends the reception, as bytes may be lost. A
      // framing error with DMAR set, for example, goes through end_rx, the stream abort and
      // abort_on_error. Other errors are reported and reception goes on.
      if ((h->ErrorCode & HAL_UART_ERROR_ORE) || dma_rx) {
        end_rx(h);
        if (dma_rx) {
          CLEAR_BIT(h->Instance->CR3, USART_CR3_DMAR);
          if (h->hdmarx != nullptr) {
            h->hdmarx->XferAbortCallback = abort_on_error;
            // When the abort is refused, no stream interrupt will deliver the call-back, so it is
            // called directly and the error is still reported.
            if (HAL_DMA_Abort_IT(h->hdmarx) != HAL_OK) h->hdmarx->XferAbortCallback(h->hdmarx);
          } else {
            HAL_UART_ErrorCallback(h);
          }
        } else {
          HAL_UART_ErrorCallback(h);
        }
      } else {
        HAL_UART_ErrorCallback(h);
        // On this path the code is wiped after the call-back, so the application has to read it
        // inside the call-back.
        h->ErrorCode = HAL_UART_ERROR_NONE;
      }
    }
    return;
  }
  if ((sr & USART_SR_RXNE) && (cr1 & USART_CR1_RXNEIE))
    not_modelled("UART interrupt-mode reception");
  if ((sr & USART_SR_TXE) && (cr1 & USART_CR1_TXEIE))
    not_modelled("UART interrupt-mode transmission");
  if ((sr & USART_SR_TC) && (cr1 & USART_CR1_TCIE)) {
    // The handle is freed first, so the call-back can start the next transmission.
    end_tx(h);
    HAL_UART_TxCpltCallback(h);
  }
}

HAL_UART_StateTypeDef HAL_UART_GetState(UART_HandleTypeDef *h) {
  if (h == nullptr) return HAL_UART_STATE_RESET;
  // The library's state values are made to be combined: BUSY_TX 0x21 with BUSY_RX 0x22 gives 0x23,
  // BUSY_TX_RX, and READY 0x20 with BUSY_RX gives BUSY_RX.
  return static_cast<HAL_UART_StateTypeDef>(h->gState | h->RxState);
}
// A null handle reads as 0, the same as no error.
uint32_t HAL_UART_GetError(UART_HandleTypeDef *h) {
  return h ? h->ErrorCode : 0U;
}

}  // extern "C"
