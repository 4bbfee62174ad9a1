// I2C master transfers on I2C3, written as the peripheral's register sequences: set-up from the
// bus speed and PCLK1; blocking transfers that poll SR1/SR2 against the call's time-out (start,
// address, ADDR cleared by reading SR1 then SR2, bytes through DR on TXE and RXNE, the
// acknowledge handling of one, two or more received bytes, the stop); DMA transfers whose address
// phase is polled and whose data moves by the streams, ending in the stream's interrupt.
#include <vector>

#include "hal_internal.h"

using namespace sim::hal;

namespace {
// Limit in milliseconds of the library tick for the bus to fall idle in run. start_dma also passes
// it as the whole time-out for sending a register address before a DMA read.
constexpr uint32_t kBusyTimeoutMs = 25U;

// Accepts a non-null handle bound to I2C3. The transfer calls test this before anything else,
// because begin_call and run dereference the handle without a check of their own.
bool known(const I2C_HandleTypeDef *h) {
  return h != nullptr && h->Instance == I2C3;
}

// Checks the whole record before HAL_I2C_Init writes a register. A speed of 0 must be refused
// here, since the speed is part of the divisor when the clock divider is computed; 400000 Hz is
// still accepted, 400001 Hz is not.
bool valid_init(const I2C_InitTypeDef &in) {
  return in.ClockSpeed > 0U && in.ClockSpeed <= 400000U &&
         (in.DutyCycle == I2C_DUTYCYCLE_2 || in.DutyCycle == I2C_DUTYCYCLE_16_9) &&
         in.OwnAddress1 <= 0x3FFU &&
         (in.AddressingMode == I2C_ADDRESSINGMODE_7BIT ||
          in.AddressingMode == I2C_ADDRESSINGMODE_10BIT) &&
         (in.DualAddressMode == I2C_DUALADDRESS_DISABLE ||
          in.DualAddressMode == I2C_DUALADDRESS_ENABLE) &&
         in.OwnAddress2 <= 0xFFU &&
         (in.GeneralCallMode == I2C_GENERALCALL_DISABLE ||
          in.GeneralCallMode == I2C_GENERALCALL_ENABLE) &&
         (in.NoStretchMode == I2C_NOSTRETCH_DISABLE || in.NoStretchMode == I2C_NOSTRETCH_ENABLE);
}

// ---- register steps; every wait polls the status registers against the call's time-out

// Gives up a wait that ran out of time; a master still holding the bus lets it go with a stop.
HAL_StatusTypeDef timed_out(I2C_HandleTypeDef *h) {
  if ((h->Instance->SR2 & I2C_SR2_MSL) != 0U) SET_BIT(h->Instance->CR1, I2C_CR1_STOP);
  h->ErrorCode |= HAL_I2C_ERROR_TIMEOUT;
  return HAL_TIMEOUT;
}

// Waits until the stop condition has gone out (the peripheral clears CR1 STOP).
bool stop_sent(I2C_HandleTypeDef *h, uint32_t timeout, uint32_t start) {
  return wait_for([h] { return (h->Instance->CR1 & I2C_CR1_STOP) == 0U; }, start, timeout);
}

// The slave did not acknowledge: a stop ends the transfer and the failure stays in the error code.
HAL_StatusTypeDef not_acknowledged(I2C_HandleTypeDef *h, uint32_t timeout, uint32_t start) {
  SET_BIT(h->Instance->CR1, I2C_CR1_STOP);
  h->Instance->SR1 = 0xFFFFU & ~I2C_SR1_AF;  // the flag clears where 0 is written
  h->ErrorCode |= HAL_I2C_ERROR_AF;
  stop_sent(h, timeout, start);
  return HAL_ERROR;
}

// Waits for an SR1 flag; with `watch_af` an acknowledge failure ends the wait as an error.
HAL_StatusTypeDef wait_flag(I2C_HandleTypeDef *h, uint32_t flag, bool watch_af, uint32_t timeout,
                            uint32_t start) {
  uint32_t sr1 = 0;
  const uint32_t stop_on = flag | (watch_af ? I2C_SR1_AF : 0U);
  if (!wait_for([&] { return ((sr1 = h->Instance->SR1) & stop_on) != 0U; }, start, timeout))
    return timed_out(h);
  if ((sr1 & flag) != 0U) return HAL_OK;
  return not_acknowledged(h, timeout, start);
}

void clear_addr(I2C_HandleTypeDef *h) {
  volatile uint32_t t = h->Instance->SR1;
  t = h->Instance->SR2;
  (void)t;
}

// A start (or repeated start) and the address byte, up to ADDR (left set).
HAL_StatusTypeDef address(I2C_HandleTypeDef *h, uint16_t dev, bool read, uint32_t timeout,
                          uint32_t start) {
  SET_BIT(h->Instance->CR1, I2C_CR1_START);
  if (HAL_StatusTypeDef s = wait_flag(h, I2C_SR1_SB, false, timeout, start); s != HAL_OK) return s;
  h->Instance->DR = read ? (dev | 1U) & 0xFFU : dev & 0xFEU;
  return wait_flag(h, I2C_SR1_ADDR, true, timeout, start);
}

HAL_StatusTypeDef send(I2C_HandleTypeDef *h, const uint8_t *p, uint16_t n, uint32_t timeout,
                       uint32_t start) {
  for (uint16_t i = 0; i < n; ++i) {
    if (HAL_StatusTypeDef s = wait_flag(h, I2C_SR1_TXE, true, timeout, start); s != HAL_OK)
      return s;
    h->Instance->DR = p[i];
  }
  return HAL_OK;
}

// The address phase of a transfer: for a write, the address and then `prefix` (the register
// address) handed to DR; for a read, after the prefix if any, a (repeated) start and the read
// address, ending with ADDR still set for the reception to choose its acknowledge handling.
HAL_StatusTypeDef request(I2C_HandleTypeDef *h, uint16_t dev, const std::vector<uint8_t> &prefix,
                          bool read, uint32_t timeout, uint32_t start) {
  if (!read || !prefix.empty()) {
    if (HAL_StatusTypeDef s = address(h, dev, false, timeout, start); s != HAL_OK) return s;
    clear_addr(h);
    if (HAL_StatusTypeDef s =
            send(h, prefix.data(), static_cast<uint16_t>(prefix.size()), timeout, start);
        s != HAL_OK)
      return s;
    if (!read) return HAL_OK;
    // The register address has left DR: the repeated start follows it on the wire.
    if (HAL_StatusTypeDef s = wait_flag(h, I2C_SR1_TXE, true, timeout, start); s != HAL_OK)
      return s;
  }
  return address(h, dev, true, timeout, start);
}

// The end of a write: the last byte acknowledged, then the stop on the wire.
HAL_StatusTypeDef finish_write(I2C_HandleTypeDef *h, uint32_t timeout, uint32_t start) {
  if (HAL_StatusTypeDef s = wait_flag(h, I2C_SR1_BTF, true, timeout, start); s != HAL_OK) return s;
  SET_BIT(h->Instance->CR1, I2C_CR1_STOP);
  return stop_sent(h, timeout, start) ? HAL_OK : timed_out(h);
}

HAL_StatusTypeDef wait_rxne(I2C_HandleTypeDef *h, uint32_t timeout, uint32_t start) {
  return wait_flag(h, I2C_SR1_RXNE, false, timeout, start);
}

// The reception after the read address (ADDR set, ACK set): the last byte not acknowledged and the
// stop asked for while the last bytes are still held, one, two or more bytes each their own way.
HAL_StatusTypeDef receive(I2C_HandleTypeDef *h, uint8_t *p, uint16_t n, uint32_t timeout,
                          uint32_t start) {
  I2C_TypeDef *i2c = h->Instance;
  HAL_StatusTypeDef s = HAL_OK;
  if (n == 1U) {
    CLEAR_BIT(i2c->CR1, I2C_CR1_ACK);
    clear_addr(h);
    SET_BIT(i2c->CR1, I2C_CR1_STOP);
    if ((s = wait_rxne(h, timeout, start)) != HAL_OK) return s;
    p[0] = static_cast<uint8_t>(i2c->DR);
  } else if (n == 2U) {
    // POS: the acknowledge bit chosen now is the second byte's.
    SET_BIT(i2c->CR1, I2C_CR1_POS);
    clear_addr(h);
    CLEAR_BIT(i2c->CR1, I2C_CR1_ACK);
    if ((s = wait_flag(h, I2C_SR1_BTF, false, timeout, start)) != HAL_OK) return s;
    SET_BIT(i2c->CR1, I2C_CR1_STOP);
    p[0] = static_cast<uint8_t>(i2c->DR);
    p[1] = static_cast<uint8_t>(i2c->DR);
    CLEAR_BIT(i2c->CR1, I2C_CR1_POS);
  } else {
    clear_addr(h);
    uint16_t i = 0;
    for (; static_cast<uint16_t>(n - i) > 3U; ++i) {
      if ((s = wait_rxne(h, timeout, start)) != HAL_OK) return s;
      p[i] = static_cast<uint8_t>(i2c->DR);
      --h->XferCount;
    }
    // Three to go: the third-last in DR, the second-last held in the shift register.
    if ((s = wait_flag(h, I2C_SR1_BTF, false, timeout, start)) != HAL_OK) return s;
    CLEAR_BIT(i2c->CR1, I2C_CR1_ACK);
    p[i++] = static_cast<uint8_t>(i2c->DR);
    if ((s = wait_flag(h, I2C_SR1_BTF, false, timeout, start)) != HAL_OK) return s;
    SET_BIT(i2c->CR1, I2C_CR1_STOP);
    p[i++] = static_cast<uint8_t>(i2c->DR);
    p[i] = static_cast<uint8_t>(i2c->DR);
  }
  h->XferCount = 0U;
  return stop_sent(h, timeout, start) ? HAL_OK : timed_out(h);
}

// Before a transfer: the bus free (within its own time-out), the peripheral on, POS off.
HAL_StatusTypeDef prepare(I2C_HandleTypeDef *h, uint32_t start) {
  if (!wait_for([h] { return (h->Instance->SR2 & I2C_SR2_BUSY) == 0U; }, start, kBusyTimeoutMs)) {
    h->ErrorCode |= HAL_I2C_ERROR_TIMEOUT;
    return HAL_BUSY;
  }
  if ((h->Instance->CR1 & I2C_CR1_PE) == 0U) __HAL_I2C_ENABLE(h);
  CLEAR_BIT(h->Instance->CR1, I2C_CR1_POS);
  return HAL_OK;
}

// A blocking transfer: `data` written after `prefix`, or read after it.
HAL_StatusTypeDef transfer(I2C_HandleTypeDef *h, uint16_t dev, const std::vector<uint8_t> &prefix,
                           uint8_t *data, uint16_t size, bool read, uint32_t timeout) {
  const uint32_t start = HAL_GetTick();
  if (HAL_StatusTypeDef s = prepare(h, start); s != HAL_OK) return s;
  h->pBuffPtr = data;
  h->XferSize = h->XferCount = size;
  if (read) SET_BIT(h->Instance->CR1, I2C_CR1_ACK);
  if (HAL_StatusTypeDef s = request(h, dev, prefix, read, timeout, start); s != HAL_OK) return s;
  if (read) return receive(h, data, size, timeout, start);
  if (HAL_StatusTypeDef s = send(h, data, size, timeout, start); s != HAL_OK) return s;
  h->XferCount = 0U;
  return finish_write(h, timeout, start);
}

// Claims the handle for one call. A refusal changes nothing, so the transfer in progress keeps its
// mode, state and error code. After HAL_OK, each path must lead to end_call, either directly or
// through the DMA completion or error handler, or the handle stays busy.
HAL_StatusTypeDef begin_call(I2C_HandleTypeDef *h, HAL_I2C_ModeTypeDef mode,
                             HAL_I2C_StateTypeDef st) {
  // The state guards against a handle that is not initialised and against a running DMA transfer,
  // whose lock has already been released; the lock guards the set-up phase.
  if (h->State != HAL_I2C_STATE_READY) return HAL_BUSY;
  if (h->Lock == HAL_LOCKED) return HAL_BUSY;
  h->Lock = HAL_LOCKED;
  h->State = st;
  h->Mode = mode;
  h->ErrorCode = HAL_I2C_ERROR_NONE;
  return HAL_OK;
}

// Undoes begin_call and hands the status back unchanged, so that callers can release the handle
// and return in one statement. ErrorCode is kept for HAL_I2C_GetError.
HAL_StatusTypeDef end_call(I2C_HandleTypeDef *h, HAL_StatusTypeDef s) {
  h->State = HAL_I2C_STATE_READY;
  h->Mode = HAL_I2C_MODE_NONE;
  h->Lock = HAL_UNLOCKED;
  return s;
}

// Builds the register address as it goes out on the wire, high byte first: 0x1234 becomes 0x12,
// 0x34 in 16-bit size, and just 0x34 in 8-bit size. Any size other than 8-bit is treated as
// 16-bit, so callers check it with valid_mem_size first.
std::vector<uint8_t> mem_address(uint16_t addr, uint16_t size) {
  if (size == I2C_MEMADD_SIZE_8BIT) return {static_cast<uint8_t>(addr)};
  return {static_cast<uint8_t>(addr >> 8), static_cast<uint8_t>(addr)};
}

bool valid_mem_size(uint16_t s) {
  return s == I2C_MEMADD_SIZE_8BIT || s == I2C_MEMADD_SIZE_16BIT;
}

// Parent is an untyped pointer, so the stream must have been linked to an I2C handle before a
// transfer starts; the cast cannot detect a wrong link.
I2C_HandleTypeDef *owner(DMA_HandleTypeDef *d) {
  return static_cast<I2C_HandleTypeDef *>(d->Parent);
}

// The stream has moved the last byte: a read's last byte came unacknowledged, a write's last
// byte still has to go out; then the stop, and the call-back once the bus is free.
void dma_cplt(DMA_HandleTypeDef *d) {
  I2C_HandleTypeDef *h = owner(d);
  I2C_TypeDef *i2c = h->Instance;
  const HAL_I2C_ModeTypeDef mode = h->Mode;
  const HAL_I2C_StateTypeDef state = h->State;
  const uint32_t start = HAL_GetTick();
  CLEAR_BIT(i2c->CR2, I2C_CR2_DMAEN | I2C_CR2_LAST);
  HAL_StatusTypeDef s = HAL_OK;
  if (state == HAL_I2C_STATE_BUSY_RX) {
    CLEAR_BIT(i2c->CR1, I2C_CR1_ACK);
    SET_BIT(i2c->CR1, I2C_CR1_STOP);
    if (!stop_sent(h, kBusyTimeoutMs, start)) s = timed_out(h);
  } else {
    s = finish_write(h, kBusyTimeoutMs, start);
  }
  h->XferCount = 0U;
  end_call(h, s);
  if (s != HAL_OK)
    HAL_I2C_ErrorCallback(h);
  else if (mode == HAL_I2C_MODE_MEM)
    state == HAL_I2C_STATE_BUSY_RX ? HAL_I2C_MemRxCpltCallback(h) : HAL_I2C_MemTxCpltCallback(h);
  else
    state == HAL_I2C_STATE_BUSY_RX ? HAL_I2C_MasterRxCpltCallback(h)
                                   : HAL_I2C_MasterTxCpltCallback(h);
}

void dma_error(DMA_HandleTypeDef *d) {
  I2C_HandleTypeDef *h = owner(d);
  CLEAR_BIT(h->Instance->CR2, I2C_CR2_DMAEN | I2C_CR2_LAST);
  SET_BIT(h->Instance->CR1, I2C_CR1_STOP);
  h->ErrorCode |= HAL_I2C_ERROR_DMA;
  end_call(h, HAL_ERROR);
  HAL_I2C_ErrorCallback(h);
}

// The stream is armed first, then the address phase runs with the caller polling; the data
// moves by DMA, and the stream's end interrupt completes the call.
HAL_StatusTypeDef start_dma(I2C_HandleTypeDef *h, uint16_t dev, const std::vector<uint8_t> &prefix,
                            uint8_t *data, uint16_t size, bool read) {
  DMA_HandleTypeDef *d = read ? h->hdmarx : h->hdmatx;
  if (d == nullptr) return end_call(h, HAL_ERROR);
  const uint32_t start = HAL_GetTick();
  if (HAL_StatusTypeDef s = prepare(h, start); s != HAL_OK) return end_call(h, s);
  d->XferCpltCallback = dma_cplt;
  d->XferErrorCallback = dma_error;
  d->XferHalfCpltCallback = nullptr;
  d->XferAbortCallback = nullptr;
  if (dma_start_it(d, h->Instance->DR, data, size) != HAL_OK) {
    h->ErrorCode |= HAL_I2C_ERROR_DMA;
    return end_call(h, HAL_ERROR);
  }
  h->pBuffPtr = data;
  h->XferSize = h->XferCount = size;
  I2C_TypeDef *i2c = h->Instance;
  if (read) SET_BIT(i2c->CR1, I2C_CR1_ACK);
  if (HAL_StatusTypeDef s = request(h, dev, prefix, read, kBusyTimeoutMs, start); s != HAL_OK) {
    dma_abort(d);
    return end_call(h, s);
  }
  if (read) {
    // One byte: no acknowledge at all; more: LAST leaves the final one unacknowledged.
    if (size == 1U)
      CLEAR_BIT(i2c->CR1, I2C_CR1_ACK);
    else
      SET_BIT(i2c->CR2, I2C_CR2_LAST);
    SET_BIT(i2c->CR2, I2C_CR2_DMAEN);
    clear_addr(h);
  } else {
    SET_BIT(i2c->CR2, I2C_CR2_DMAEN);
  }
  h->Lock = HAL_UNLOCKED;
  return HAL_OK;
}
}  // namespace

extern "C" {

// Weak default that does nothing; a strong definition in the application replaces it to set up
// pins, clocks and streams. HAL_I2C_Init calls it only when the handle is in the reset state.
__weak void HAL_I2C_MspInit(I2C_HandleTypeDef *hi2c) {
  UNUSED(hi2c);
}
__weak void HAL_I2C_MspDeInit(I2C_HandleTypeDef *hi2c) {
  UNUSED(hi2c);
}
// This and the three completion call-backs below run from the stream's interrupt after a DMA
// transfer. The blocking calls report through their return value instead.
__weak void HAL_I2C_MasterTxCpltCallback(I2C_HandleTypeDef *hi2c) {
  UNUSED(hi2c);
}
__weak void HAL_I2C_MasterRxCpltCallback(I2C_HandleTypeDef *hi2c) {
  UNUSED(hi2c);
}
__weak void HAL_I2C_MemTxCpltCallback(I2C_HandleTypeDef *hi2c) {
  UNUSED(hi2c);
}
__weak void HAL_I2C_MemRxCpltCallback(I2C_HandleTypeDef *hi2c) {
  UNUSED(hi2c);
}
__weak void HAL_I2C_ErrorCallback(I2C_HandleTypeDef *hi2c) {
  UNUSED(hi2c);
}

// Programs the peripheral from h->Init and leaves the handle ready. A new handle must start with
// State equal to HAL_I2C_STATE_RESET, otherwise HAL_I2C_MspInit is not called and the lock is not
// initialised.
HAL_StatusTypeDef HAL_I2C_Init(I2C_HandleTypeDef *h) {
  enter();
  if (!known(h) || !valid_init(h->Init)) return HAL_ERROR;
  if (h->Init.AddressingMode == I2C_ADDRESSINGMODE_10BIT || h->Init.DualAddressMode)
    not_modelled("I2C 10-bit and dual own addresses");
  if (h->State == HAL_I2C_STATE_RESET) {
    h->Lock = HAL_UNLOCKED;
    HAL_I2C_MspInit(h);
  }
  h->State = HAL_I2C_STATE_BUSY;
  // The peripheral is switched off and reset first, because the clock and rise-time registers may
  // only be written while it is disabled.
  __HAL_I2C_DISABLE(h);
  h->Instance->CR1 |= I2C_CR1_SWRST;
  h->Instance->CR1 &= ~I2C_CR1_SWRST;
  uint32_t pclk1 = HAL_RCC_GetPCLK1Freq();
  bool fast = h->Init.ClockSpeed > 100000U;
  // The peripheral needs at least 2 MHz (standard) or 4 MHz (fast mode) on APB1.
  if (pclk1 < (fast ? 4000000U : 2000000U)) {
    // Going back to the reset state makes the next HAL_I2C_Init run HAL_I2C_MspInit again.
    h->State = HAL_I2C_STATE_RESET;
    return HAL_ERROR;
  }
  uint32_t mhz = pclk1 / 1000000U;
  MODIFY_REG(h->Instance->CR2, I2C_CR2_FREQ, mhz);
  // Longest rise time in PCLK1 cycles plus one: 1000 ns in standard mode, 300 ns in fast mode. At
  // 42 MHz this gives 43 and 12 + 1 = 13.
  h->Instance->TRISE = fast ? (mhz * 300U) / 1000U + 1U : mhz + 1U;
  // The divider rounds up, so that the bus never runs faster than the speed asked for.
  auto divider = [&](uint32_t clocks_per_bit) {
    return (pclk1 - 1U) / (h->Init.ClockSpeed * clocks_per_bit) + 1U;
  };
  uint32_t ccr;
  // The argument is the number of PCLK1 cycles per bit for each divider step. At 42 MHz, 100 kHz
  // gives 210 and 400 kHz with duty 2 gives 35, both exact; 400 kHz with duty 16/9 gives 5, so the
  // bus runs at 336 kHz.
  if (!fast) {
    ccr = divider(2U);
    if (ccr < 4U) ccr = 4U;
  } else if (h->Init.DutyCycle == I2C_DUTYCYCLE_2) {
    ccr = divider(3U);
    if (ccr < 1U) ccr = 1U;
    ccr |= I2C_CCR_FS;
  } else {
    ccr = divider(25U);
    if (ccr < 1U) ccr = 1U;
    ccr |= I2C_CCR_FS | I2C_CCR_DUTY;
  }
  h->Instance->CCR = ccr;
  // Plain assignment clears the other CR1 bits, so the enable has to come after it.
  h->Instance->CR1 = h->Init.GeneralCallMode | h->Init.NoStretchMode;
  h->Instance->OAR1 = h->Init.AddressingMode | h->Init.OwnAddress1;
  h->Instance->OAR2 = h->Init.DualAddressMode | h->Init.OwnAddress2;
  __HAL_I2C_ENABLE(h);
  h->ErrorCode = HAL_I2C_ERROR_NONE;
  h->State = HAL_I2C_STATE_READY;
  h->PreviousState = 0U;
  h->Mode = HAL_I2C_MODE_NONE;
  return HAL_OK;
}

// Returns the handle to the reset state, so a later HAL_I2C_Init calls HAL_I2C_MspInit again. The
// peripheral is disabled before HAL_I2C_MspDeInit may take its clock and pins away.
HAL_StatusTypeDef HAL_I2C_DeInit(I2C_HandleTypeDef *h) {
  enter();
  if (!known(h)) return HAL_ERROR;
  h->State = HAL_I2C_STATE_BUSY;
  __HAL_I2C_DISABLE(h);
  HAL_I2C_MspDeInit(h);
  h->ErrorCode = HAL_I2C_ERROR_NONE;
  h->State = HAL_I2C_STATE_RESET;
  h->Mode = HAL_I2C_MODE_NONE;
  h->Lock = HAL_UNLOCKED;
  return HAL_OK;
}

HAL_StatusTypeDef HAL_I2C_Master_Transmit(I2C_HandleTypeDef *h, uint16_t dev, uint8_t *data,
                                          uint16_t size, uint32_t timeout) {
  enter();
  if (!known(h)) return HAL_ERROR;
  if (data == nullptr || size == 0U) return HAL_ERROR;
  if (HAL_StatusTypeDef s = begin_call(h, HAL_I2C_MODE_MASTER, HAL_I2C_STATE_BUSY_TX); s != HAL_OK)
    return s;
  return end_call(h, transfer(h, dev, {}, data, size, false, timeout));
}

HAL_StatusTypeDef HAL_I2C_Master_Receive(I2C_HandleTypeDef *h, uint16_t dev, uint8_t *data,
                                         uint16_t size, uint32_t timeout) {
  enter();
  if (!known(h)) return HAL_ERROR;
  if (data == nullptr || size == 0U) return HAL_ERROR;
  if (HAL_StatusTypeDef s = begin_call(h, HAL_I2C_MODE_MASTER, HAL_I2C_STATE_BUSY_RX); s != HAL_OK)
    return s;
  return end_call(h, transfer(h, dev, {}, data, size, true, timeout));
}

HAL_StatusTypeDef HAL_I2C_Mem_Write(I2C_HandleTypeDef *h, uint16_t dev, uint16_t mem,
                                    uint16_t mem_size, uint8_t *data, uint16_t size,
                                    uint32_t timeout) {
  enter();
  if (!known(h)) return HAL_ERROR;
  if (data == nullptr || size == 0U || !valid_mem_size(mem_size)) return HAL_ERROR;
  if (HAL_StatusTypeDef s = begin_call(h, HAL_I2C_MODE_MEM, HAL_I2C_STATE_BUSY_TX); s != HAL_OK)
    return s;
  h->Devaddress = dev;
  h->Memaddress = mem;
  h->MemaddSize = mem_size;
  return end_call(h, transfer(h, dev, mem_address(mem, mem_size), data, size, false, timeout));
}

HAL_StatusTypeDef HAL_I2C_Mem_Read(I2C_HandleTypeDef *h, uint16_t dev, uint16_t mem,
                                   uint16_t mem_size, uint8_t *data, uint16_t size,
                                   uint32_t timeout) {
  enter();
  if (!known(h)) return HAL_ERROR;
  if (data == nullptr || size == 0U || !valid_mem_size(mem_size)) return HAL_ERROR;
  if (HAL_StatusTypeDef s = begin_call(h, HAL_I2C_MODE_MEM, HAL_I2C_STATE_BUSY_RX); s != HAL_OK)
    return s;
  h->Devaddress = dev;
  h->Memaddress = mem;
  h->MemaddSize = mem_size;
  return end_call(h, transfer(h, dev, mem_address(mem, mem_size), data, size, true, timeout));
}

// Returns once the transfer is running. The data is not copied here, so the buffer must stay valid
// and unchanged until the completion or error call-back.
HAL_StatusTypeDef HAL_I2C_Master_Transmit_DMA(I2C_HandleTypeDef *h, uint16_t dev, uint8_t *data,
                                              uint16_t size) {
  enter();
  if (!known(h)) return HAL_ERROR;
  if (data == nullptr || size == 0U) return HAL_ERROR;
  if (HAL_StatusTypeDef s = begin_call(h, HAL_I2C_MODE_MASTER, HAL_I2C_STATE_BUSY_TX); s != HAL_OK)
    return s;
  return start_dma(h, dev, {}, data, size, false);
}

// The buffer is filled after this call has returned and may be read once
// HAL_I2C_MasterRxCpltCallback runs.
HAL_StatusTypeDef HAL_I2C_Master_Receive_DMA(I2C_HandleTypeDef *h, uint16_t dev, uint8_t *data,
                                             uint16_t size) {
  enter();
  if (!known(h)) return HAL_ERROR;
  if (data == nullptr || size == 0U) return HAL_ERROR;
  if (HAL_StatusTypeDef s = begin_call(h, HAL_I2C_MODE_MASTER, HAL_I2C_STATE_BUSY_RX); s != HAL_OK)
    return s;
  return start_dma(h, dev, {}, data, size, true);
}

HAL_StatusTypeDef HAL_I2C_Mem_Write_DMA(I2C_HandleTypeDef *h, uint16_t dev, uint16_t mem,
                                        uint16_t mem_size, uint8_t *data, uint16_t size) {
  enter();
  if (!known(h)) return HAL_ERROR;
  if (data == nullptr || size == 0U || !valid_mem_size(mem_size)) return HAL_ERROR;
  if (HAL_StatusTypeDef s = begin_call(h, HAL_I2C_MODE_MEM, HAL_I2C_STATE_BUSY_TX); s != HAL_OK)
    return s;
  return start_dma(h, dev, mem_address(mem, mem_size), data, size, false);
}

// The call blocks while the register address is sent, for at most about 25 ms by the tick unless
// the bus needs longer to finish; only the data phase runs in the background.
HAL_StatusTypeDef HAL_I2C_Mem_Read_DMA(I2C_HandleTypeDef *h, uint16_t dev, uint16_t mem,
                                       uint16_t mem_size, uint8_t *data, uint16_t size) {
  enter();
  if (!known(h)) return HAL_ERROR;
  if (data == nullptr || size == 0U || !valid_mem_size(mem_size)) return HAL_ERROR;
  if (HAL_StatusTypeDef s = begin_call(h, HAL_I2C_MODE_MEM, HAL_I2C_STATE_BUSY_RX); s != HAL_OK)
    return s;
  h->Devaddress = dev;
  h->Memaddress = mem;
  h->MemaddSize = mem_size;
  return start_dma(h, dev, mem_address(mem, mem_size), data, size, true);
}

HAL_StatusTypeDef HAL_I2C_IsDeviceReady(I2C_HandleTypeDef *h, uint16_t dev, uint32_t trials,
                                        uint32_t timeout) {
  enter();
  if (!known(h)) return HAL_ERROR;
  if (HAL_StatusTypeDef s = begin_call(h, HAL_I2C_MODE_MASTER, HAL_I2C_STATE_BUSY); s != HAL_OK)
    return s;
  // Each trial: a start and the write address alone, then a stop either way.
  for (uint32_t i = 0; i < trials; ++i) {
    h->ErrorCode = HAL_I2C_ERROR_NONE;
    const uint32_t start = HAL_GetTick();
    HAL_StatusTypeDef s = prepare(h, start);
    if (s == HAL_OK) s = address(h, dev, false, timeout, start);
    if (s != HAL_OK) continue;
    SET_BIT(h->Instance->CR1, I2C_CR1_STOP);
    clear_addr(h);
    if (stop_sent(h, timeout, start)) return end_call(h, HAL_OK);
    timed_out(h);
  }
  return end_call(h, HAL_ERROR);
}

HAL_I2C_StateTypeDef HAL_I2C_GetState(I2C_HandleTypeDef *h) {
  return h ? h->State : HAL_I2C_STATE_RESET;
}
// A null handle gives 0, the same as no error. The bits stay until the next accepted transfer or a
// new initialisation.
uint32_t HAL_I2C_GetError(I2C_HandleTypeDef *h) {
  return h ? h->ErrorCode : 0U;
}

}  // extern "C"
