// DMA streams: set-up, the interrupt-mode start used by the peripherals, abort and the stream
// interrupt that ends in the owning peripheral's call-backs.
#include "hal_internal.h"

using namespace sim::hal;

namespace {
// Flag bits of stream s in its LISR/HISR word, and the interrupt enables in CR.
constexpr uint32_t kOffset[4] = {0, 6, 16, 22};
// Positions within one stream's group of flags, before the shift; bit 1 is skipped because the
// hardware reserves it.
constexpr uint32_t kFe = 1U << 0, kDme = 1U << 2, kTe = 1U << 3, kHt = 1U << 4, kTc = 1U << 5;
constexpr uint32_t kAllFlags = kFe | kDme | kTe | kHt | kTc;

// A stream as controller c and stream s; a negative c marks a handle that names none, so ok() must
// hold before the accessors index with them. Stream 5, for example, uses HISR and HIFCR with shift
// kOffset[1] = 6, which puts its kTc at bit 11.
struct Ids {
  int c = -1, s = -1;
  bool ok() const { return c >= 0; }
  sim::Reg &isr() const { return s < 4 ? sim::regs::dma[c].LISR : sim::regs::dma[c].HISR; }
  sim::Reg &ifcr() const { return s < 4 ? sim::regs::dma[c].LIFCR : sim::regs::dma[c].HIFCR; }
  uint32_t shift() const { return kOffset[s % 4]; }
};

// A null handle and an unknown Instance both end with c at -1, so one ok() test lets callers
// dereference the handle.
Ids ids_of(const DMA_HandleTypeDef *h) {
  Ids i;
  if (h != nullptr && !stream_ids(h->Instance, i.c, i.s)) i.c = -1;
  return i;
}

// HAL_DMA_Init ORs these values straight into CR and FCR, so a bit outside its own field would
// change a neighbouring setting.
bool valid_init(const DMA_InitTypeDef &in) {
  return (in.Channel & ~DMA_SxCR_CHSEL) == 0U &&
         (in.Direction == DMA_PERIPH_TO_MEMORY || in.Direction == DMA_MEMORY_TO_PERIPH ||
          in.Direction == DMA_MEMORY_TO_MEMORY) &&
         (in.PeriphInc == DMA_PINC_ENABLE || in.PeriphInc == DMA_PINC_DISABLE) &&
         (in.MemInc == DMA_MINC_ENABLE || in.MemInc == DMA_MINC_DISABLE) &&
         (in.PeriphDataAlignment == DMA_PDATAALIGN_BYTE ||
          in.PeriphDataAlignment == DMA_PDATAALIGN_HALFWORD ||
          in.PeriphDataAlignment == DMA_PDATAALIGN_WORD) &&
         (in.MemDataAlignment == DMA_MDATAALIGN_BYTE ||
          in.MemDataAlignment == DMA_MDATAALIGN_HALFWORD ||
          in.MemDataAlignment == DMA_MDATAALIGN_WORD) &&
         (in.Mode == DMA_NORMAL || in.Mode == DMA_CIRCULAR || in.Mode == DMA_PFCTRL) &&
         (in.Priority & ~DMA_SxCR_PL) == 0U &&
         (in.FIFOMode == DMA_FIFOMODE_DISABLE || in.FIFOMode == DMA_FIFOMODE_ENABLE) &&
         in.FIFOThreshold <= DMA_FIFO_THRESHOLD_FULL && (in.MemBurst & ~(3U << 23)) == 0U &&
         (in.PeriphBurst & ~(3U << 21)) == 0U;
}
}  // namespace

namespace sim::hal {

// Claims the handle and starts one transfer. On HAL_OK the handle stays BUSY and locked until the
// interrupt handler or dma_abort releases it. Call-backs have to be in place beforehand, since the
// half-transfer one decides an interrupt enable.
HAL_StatusTypeDef dma_start_it(DMA_HandleTypeDef *hdma, const Reg &data_register, void *memory,
                               std::uint16_t count) {
  Ids i = ids_of(hdma);
  if (!i.ok() || memory == nullptr || count == 0U) return HAL_ERROR;
  if (hdma->Lock == HAL_LOCKED) return HAL_BUSY;
  if (hdma->State != HAL_DMA_STATE_READY) return HAL_BUSY;
  hdma->Lock = HAL_LOCKED;
  hdma->State = HAL_DMA_STATE_BUSY;
  hdma->ErrorCode = HAL_DMA_ERROR_NONE;
  DMA_Stream_TypeDef *st = hdma->Instance;
  // Double-buffer mode is switched off because only M0AR is loaded below.
  const uint32_t cr = st->CR & ~DMA_SxCR_DBM;
  st->CR = cr;
  st->NDTR = count;
  st->PAR = register_address(data_register);
  // What the board's linker did for the buffer: it gets its place in SRAM, the stream its address.
  const uint32_t align = hdma->Init.MemDataAlignment;
  const uint32_t item = align == DMA_MDATAALIGN_WORD       ? 4U
                        : align == DMA_MDATAALIGN_HALFWORD ? 2U
                                                           : 1U;
  // With a fixed memory address every item uses the same place, so one item is enough: 10
  // halfwords take 20 bytes when incrementing, 2 when not.
  const uint32_t bytes = (hdma->Init.MemInc == DMA_MINC_ENABLE ? count : 1U) * item;
  st->M0AR = m().memory().place(memory, bytes);
  // Flags left from an earlier transfer would otherwise be taken for this one's as soon as the
  // interrupts are enabled.
  i.ifcr() = kAllFlags << i.shift();
  uint32_t it = DMA_SxCR_TCIE | DMA_SxCR_TEIE | DMA_SxCR_DMEIE;
  if (hdma->XferHalfCpltCallback != nullptr) it |= DMA_SxCR_HTIE;
  // A disabled stream's CR changes only when written: the enables go in on the value read above.
  st->CR = cr | it;
  // EN goes in last, once addresses, count and enables are set; reading it back shows whether the
  // stream accepted them.
  st->CR |= DMA_SxCR_EN;
  if ((st->CR & DMA_SxCR_EN) == 0U) {
    // The stream refused to start (no clock, or the model rejected the set-up).
    hdma->ErrorCode = HAL_DMA_ERROR_TE;
    // Releasing the handle lets the caller try again; ErrorCode keeps the reason.
    hdma->State = HAL_DMA_STATE_READY;
    hdma->Lock = HAL_UNLOCKED;
    return HAL_ERROR;
  }
  return HAL_OK;
}

// Stops a running transfer and waits for the stream to go quiet. It runs no call-back itself;
// HAL_DMA_Abort_IT adds that.
HAL_StatusTypeDef dma_abort(DMA_HandleTypeDef *hdma) {
  Ids i = ids_of(hdma);
  if (!i.ok()) return HAL_ERROR;
  if (hdma->State != HAL_DMA_STATE_BUSY) {
    hdma->ErrorCode = HAL_DMA_ERROR_NO_XFER;
    hdma->Lock = HAL_UNLOCKED;
    return HAL_ERROR;
  }
  DMA_Stream_TypeDef *st = hdma->Instance;
  // Interrupts go off before EN, because stopping a stream in mid-transfer raises its
  // transfer-complete flag, which would look like a normal end.
  st->CR &= ~(DMA_SxCR_TCIE | DMA_SxCR_TEIE | DMA_SxCR_DMEIE | DMA_SxCR_HTIE);
  st->CR &= ~DMA_SxCR_EN;
  uint32_t start = HAL_GetTick();
  // EN can stay set until the access in progress has finished, hence the bounded wait.
  if (!wait_for([&] { return (st->CR & DMA_SxCR_EN) == 0U; }, start, 5U)) {
    hdma->ErrorCode = HAL_DMA_ERROR_TIMEOUT;
    // dma_start_it accepts only READY, so after a time-out the handle needs HAL_DMA_Init before
    // its next transfer.
    hdma->State = HAL_DMA_STATE_TIMEOUT;
    hdma->Lock = HAL_UNLOCKED;
    return HAL_TIMEOUT;
  }
  i.ifcr() = kAllFlags << i.shift();
  hdma->State = HAL_DMA_STATE_READY;
  hdma->Lock = HAL_UNLOCKED;
  return HAL_OK;
}

}  // namespace sim::hal

extern "C" {

// Ignores the handle's previous State and Lock, and leaves its call-backs untouched.
HAL_StatusTypeDef HAL_DMA_Init(DMA_HandleTypeDef *hdma) {
  enter();
  Ids i = ids_of(hdma);
  if (!i.ok() || !valid_init(hdma->Init)) return HAL_ERROR;
  hdma->Lock = HAL_UNLOCKED;
  hdma->State = HAL_DMA_STATE_BUSY;
  DMA_Stream_TypeDef *st = hdma->Instance;
  // The stream's configuration is write-protected while EN is set, so it must be off before CR and
  // FCR are written.
  st->CR &= ~DMA_SxCR_EN;
  uint32_t start = HAL_GetTick();
  if (!wait_for([&] { return (st->CR & DMA_SxCR_EN) == 0U; }, start, 5U)) {
    hdma->ErrorCode = HAL_DMA_ERROR_TIMEOUT;
    hdma->State = HAL_DMA_STATE_TIMEOUT;
    return HAL_TIMEOUT;
  }
  const DMA_InitTypeDef &in = hdma->Init;
  uint32_t cr = in.Channel | in.Direction | in.PeriphInc | in.MemInc | in.PeriphDataAlignment |
                in.MemDataAlignment | in.Mode | in.Priority;
  // Bursts need the FIFO; in direct mode the burst settings are dropped.
  if (in.FIFOMode == DMA_FIFOMODE_ENABLE) cr |= in.MemBurst | in.PeriphBurst;
  st->CR = cr;
  st->FCR = in.FIFOMode | (in.FIFOMode == DMA_FIFOMODE_ENABLE ? in.FIFOThreshold : 0U);
  // Holds the flag shift, not the stream number.
  hdma->StreamIndex = static_cast<uint32_t>(i.shift());
  // A running number rather than an address: c = 1, s = 3 gives 11.
  hdma->StreamBaseAddress = static_cast<uint32_t>(i.c * 8 + i.s);
  i.ifcr() = kAllFlags << i.shift();
  hdma->ErrorCode = HAL_DMA_ERROR_NONE;
  hdma->State = HAL_DMA_STATE_READY;
  return HAL_OK;
}

// A busy stream must be aborted first. The call-backs are cleared too, so they have to be set
// again after a new HAL_DMA_Init.
HAL_StatusTypeDef HAL_DMA_DeInit(DMA_HandleTypeDef *hdma) {
  enter();
  Ids i = ids_of(hdma);
  if (!i.ok()) return HAL_ERROR;
  if (hdma->State == HAL_DMA_STATE_BUSY) return HAL_BUSY;
  DMA_Stream_TypeDef *st = hdma->Instance;
  st->CR &= ~DMA_SxCR_EN;
  st->CR = 0U;
  st->NDTR = 0U;
  st->PAR = 0U;
  st->M0AR = 0U;
  st->M1AR = 0U;
  st->FCR = 0x21U;
  i.ifcr() = kAllFlags << i.shift();
  hdma->XferCpltCallback = hdma->XferHalfCpltCallback = nullptr;
  hdma->XferM1CpltCallback = hdma->XferM1HalfCpltCallback = nullptr;
  hdma->XferErrorCallback = hdma->XferAbortCallback = nullptr;
  hdma->ErrorCode = HAL_DMA_ERROR_NONE;
  hdma->State = HAL_DMA_STATE_RESET;
  hdma->Lock = HAL_UNLOCKED;
  return HAL_OK;
}

HAL_StatusTypeDef HAL_DMA_Abort(DMA_HandleTypeDef *hdma) {
  enter();
  return dma_abort(hdma);
}

// The abort completes within this call: XferAbortCallback runs in the caller's context before the
// return, and only if the stream really stopped.
HAL_StatusTypeDef HAL_DMA_Abort_IT(DMA_HandleTypeDef *hdma) {
  enter();
  if (hdma == nullptr) return HAL_ERROR;
  if (hdma->State != HAL_DMA_STATE_BUSY) {
    hdma->ErrorCode = HAL_DMA_ERROR_NO_XFER;
    return HAL_ERROR;
  }
  HAL_StatusTypeDef s = dma_abort(hdma);
  if (s == HAL_OK && hdma->XferAbortCallback != nullptr) hdma->XferAbortCallback(hdma);
  return s;
}

void HAL_DMA_IRQHandler(DMA_HandleTypeDef *hdma) {
  enter();
  Ids i = ids_of(hdma);
  if (!i.ok()) {
    misuse("HAL_DMA_IRQHandler with a handle that names no DMA stream");
    return;
  }
  DMA_Stream_TypeDef *st = hdma->Instance;
  uint32_t flags = (i.isr() >> i.shift()) & kAllFlags;
  // The tests below use the enables as they stood on entry, unaffected by the bits cleared along
  // the way.
  uint32_t cr = st->CR;
  if ((flags & kTe) && (cr & DMA_SxCR_TEIE)) {
    st->CR &= ~DMA_SxCR_TEIE;
    i.ifcr() = kTe << i.shift();
    hdma->ErrorCode |= HAL_DMA_ERROR_TE;
  }
  if ((flags & kDme) && (cr & DMA_SxCR_DMEIE)) {
    i.ifcr() = kDme << i.shift();
    hdma->ErrorCode |= HAL_DMA_ERROR_DME;
  }
  // A FIFO error is only acknowledged; it does not reach ErrorCode.
  if (flags & kFe) i.ifcr() = kFe << i.shift();
  if ((flags & kHt) && (cr & DMA_SxCR_HTIE)) {
    i.ifcr() = kHt << i.shift();
    // A circular stream keeps this interrupt, as it passes the half-way point on every lap.
    if ((cr & DMA_SxCR_CIRC) == 0U) st->CR &= ~DMA_SxCR_HTIE;
    if (hdma->XferHalfCpltCallback != nullptr) hdma->XferHalfCpltCallback(hdma);
  }
  if ((flags & kTc) && (cr & DMA_SxCR_TCIE)) {
    i.ifcr() = kTc << i.shift();
    // A normal transfer is released before its call-back, so the call-back can start the next one
    // on the same handle. A circular one stays BUSY and locked.
    if ((cr & DMA_SxCR_CIRC) == 0U) {
      st->CR &= ~(DMA_SxCR_TCIE | DMA_SxCR_TEIE | DMA_SxCR_DMEIE | DMA_SxCR_HTIE);
      hdma->State = HAL_DMA_STATE_READY;
      hdma->Lock = HAL_UNLOCKED;
    }
    if (hdma->XferCpltCallback != nullptr) hdma->XferCpltCallback(hdma);
  }
  // Only a transfer error stops the stream here; a direct-mode error alone is recorded without a
  // call-back.
  if (hdma->ErrorCode != HAL_DMA_ERROR_NONE && (hdma->ErrorCode & HAL_DMA_ERROR_TE)) {
    st->CR &= ~DMA_SxCR_EN;
    hdma->State = HAL_DMA_STATE_READY;
    hdma->Lock = HAL_UNLOCKED;
    if (hdma->XferErrorCallback != nullptr) hdma->XferErrorCallback(hdma);
  }
}

HAL_DMA_StateTypeDef HAL_DMA_GetState(DMA_HandleTypeDef *hdma) {
  return hdma ? hdma->State : HAL_DMA_STATE_RESET;
}
// The code outlives the transfer and a successful abort; the next start clears it.
uint32_t HAL_DMA_GetError(DMA_HandleTypeDef *hdma) {
  return hdma ? hdma->ErrorCode : 0U;
}

}  // extern "C"
