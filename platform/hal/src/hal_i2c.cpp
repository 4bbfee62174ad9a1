// I2C master transfers on I2C3: set-up from the bus speed and PCLK1, blocking register reads and
// writes, and DMA transfers whose end arrives through the receive stream's interrupt.
#include <vector>

#include "hal_internal.h"

using namespace sim::hal;

namespace {
constexpr uint32_t kBusyTimeoutMs = 25U;

bool known(const I2C_HandleTypeDef *h) {
  return h != nullptr && h->Instance == I2C3;
}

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

// Runs one transaction to its end (or the time-out) with the caller polling the bus.
HAL_StatusTypeDef run(I2C_HandleTypeDef *h, sim::I2cTransaction t, uint32_t timeout,
                      uint32_t start) {
  sim::I2c &bus = m().i2c3();
  if (!wait_for([&] { return !bus.busy(); }, start, kBusyTimeoutMs)) {
    h->ErrorCode |= HAL_I2C_ERROR_TIMEOUT;
    return HAL_BUSY;
  }
  bool done = false;
  sim::I2cResult result = sim::I2cResult::kOk;
  // The peripheral only starts when it is clocked, enabled and has a clock set-up; otherwise the
  // start condition never comes and the wait runs into the time-out.
  bool started = bus.begin(std::move(t), [&done, &result](sim::I2cResult r) {
    result = r;
    done = true;
  });
  if (!wait_for([&] { return started && done; }, start, timeout)) {
    h->ErrorCode |= HAL_I2C_ERROR_TIMEOUT;
    if (started) {
      // Let the transaction finish on the wire before the handle is reused; the stack frame
      // holding the flags must outlive it.
      while (bus.busy() && sim::core_exists() && sim::core().ending() == sim::Ending::kRunning)
        enter();
    }
    return HAL_TIMEOUT;
  }
  if (result != sim::I2cResult::kOk) {
    h->ErrorCode |= HAL_I2C_ERROR_AF;
    return HAL_ERROR;
  }
  return HAL_OK;
}

HAL_StatusTypeDef begin_call(I2C_HandleTypeDef *h, HAL_I2C_ModeTypeDef mode,
                             HAL_I2C_StateTypeDef st) {
  if (h->State != HAL_I2C_STATE_READY) return HAL_BUSY;
  if (h->Lock == HAL_LOCKED) return HAL_BUSY;
  h->Lock = HAL_LOCKED;
  h->State = st;
  h->Mode = mode;
  h->ErrorCode = HAL_I2C_ERROR_NONE;
  return HAL_OK;
}

HAL_StatusTypeDef end_call(I2C_HandleTypeDef *h, HAL_StatusTypeDef s) {
  h->State = HAL_I2C_STATE_READY;
  h->Mode = HAL_I2C_MODE_NONE;
  h->Lock = HAL_UNLOCKED;
  return s;
}

std::vector<uint8_t> mem_address(uint16_t addr, uint16_t size) {
  if (size == I2C_MEMADD_SIZE_8BIT) return {static_cast<uint8_t>(addr)};
  return {static_cast<uint8_t>(addr >> 8), static_cast<uint8_t>(addr)};
}

bool valid_mem_size(uint16_t s) {
  return s == I2C_MEMADD_SIZE_8BIT || s == I2C_MEMADD_SIZE_16BIT;
}

I2C_HandleTypeDef *owner(DMA_HandleTypeDef *d) {
  return static_cast<I2C_HandleTypeDef *>(d->Parent);
}

void dma_cplt(DMA_HandleTypeDef *d) {
  I2C_HandleTypeDef *h = owner(d);
  CLEAR_BIT(h->Instance->CR2, I2C_CR2_DMAEN);
  HAL_I2C_ModeTypeDef mode = h->Mode;
  HAL_I2C_StateTypeDef state = h->State;
  h->XferCount = 0U;
  end_call(h, HAL_OK);
  if (mode == HAL_I2C_MODE_MEM)
    state == HAL_I2C_STATE_BUSY_RX ? HAL_I2C_MemRxCpltCallback(h) : HAL_I2C_MemTxCpltCallback(h);
  else
    state == HAL_I2C_STATE_BUSY_RX ? HAL_I2C_MasterRxCpltCallback(h)
                                   : HAL_I2C_MasterTxCpltCallback(h);
}

void dma_error(DMA_HandleTypeDef *d) {
  I2C_HandleTypeDef *h = owner(d);
  CLEAR_BIT(h->Instance->CR2, I2C_CR2_DMAEN);
  h->ErrorCode |= HAL_I2C_ERROR_DMA;
  end_call(h, HAL_ERROR);
  HAL_I2C_ErrorCallback(h);
}

// Reads: the address phase (and register address) runs synchronously, then the data comes by
// DMA. Writes: the register address and the data go out in one transaction whose data bytes the
// transmit stream supplies. Either way the stream's end interrupt completes the call.
HAL_StatusTypeDef start_dma(I2C_HandleTypeDef *h, uint16_t dev, const std::vector<uint8_t> &prefix,
                            uint8_t *data, uint16_t size, bool read) {
  DMA_HandleTypeDef *d = read ? h->hdmarx : h->hdmatx;
  if (d == nullptr) return end_call(h, HAL_ERROR);
  uint32_t start = HAL_GetTick();
  uint8_t addr = static_cast<uint8_t>(dev >> 1);
  if (read && !prefix.empty()) {
    sim::I2cTransaction t;
    t.address = addr;
    t.write = prefix;
    HAL_StatusTypeDef s = run(h, std::move(t), kBusyTimeoutMs, start);
    if (s != HAL_OK) return end_call(h, s);
  }
  d->XferCpltCallback = dma_cplt;
  d->XferErrorCallback = dma_error;
  d->XferHalfCpltCallback = nullptr;
  d->XferAbortCallback = nullptr;
  if (dma_start_it(d, h->Instance->DR, data, size) != HAL_OK) {
    h->ErrorCode |= HAL_I2C_ERROR_DMA;
    return end_call(h, HAL_ERROR);
  }
  SET_BIT(h->Instance->CR2, I2C_CR2_DMAEN);
  sim::I2cTransaction t;
  t.address = addr;
  if (read) {
    t.read_count = size;
    t.read_into = nullptr;  // to the stream
  } else {
    t.write = prefix;
    t.write_from_dma = size;
  }
  h->pBuffPtr = data;
  h->XferSize = h->XferCount = size;
  if (!m().i2c3().begin(std::move(t), nullptr)) {
    CLEAR_BIT(h->Instance->CR2, I2C_CR2_DMAEN);
    dma_abort(d);
    h->ErrorCode |= HAL_I2C_ERROR_TIMEOUT;
    return end_call(h, HAL_BUSY);
  }
  h->Lock = HAL_UNLOCKED;
  return HAL_OK;
}
}  // namespace

extern "C" {

__weak void HAL_I2C_MspInit(I2C_HandleTypeDef *hi2c) {
  UNUSED(hi2c);
}
__weak void HAL_I2C_MspDeInit(I2C_HandleTypeDef *hi2c) {
  UNUSED(hi2c);
}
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
  __HAL_I2C_DISABLE(h);
  h->Instance->CR1 |= I2C_CR1_SWRST;
  h->Instance->CR1 &= ~I2C_CR1_SWRST;
  uint32_t pclk1 = HAL_RCC_GetPCLK1Freq();
  bool fast = h->Init.ClockSpeed > 100000U;
  // The peripheral needs at least 2 MHz (standard) or 4 MHz (fast mode) on APB1.
  if (pclk1 < (fast ? 4000000U : 2000000U)) {
    h->State = HAL_I2C_STATE_RESET;
    return HAL_ERROR;
  }
  uint32_t mhz = pclk1 / 1000000U;
  MODIFY_REG(h->Instance->CR2, I2C_CR2_FREQ, mhz);
  h->Instance->TRISE = fast ? (mhz * 300U) / 1000U + 1U : mhz + 1U;
  // The divider rounds up, so that the bus never runs faster than the speed asked for.
  auto divider = [&](uint32_t clocks_per_bit) {
    return (pclk1 - 1U) / (h->Init.ClockSpeed * clocks_per_bit) + 1U;
  };
  uint32_t ccr;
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
  sim::I2cTransaction t;
  t.address = static_cast<uint8_t>(dev >> 1);
  t.write.assign(data, data + size);
  return end_call(h, run(h, std::move(t), timeout, HAL_GetTick()));
}

HAL_StatusTypeDef HAL_I2C_Master_Receive(I2C_HandleTypeDef *h, uint16_t dev, uint8_t *data,
                                         uint16_t size, uint32_t timeout) {
  enter();
  if (!known(h)) return HAL_ERROR;
  if (data == nullptr || size == 0U) return HAL_ERROR;
  if (HAL_StatusTypeDef s = begin_call(h, HAL_I2C_MODE_MASTER, HAL_I2C_STATE_BUSY_RX); s != HAL_OK)
    return s;
  sim::I2cTransaction t;
  t.address = static_cast<uint8_t>(dev >> 1);
  t.read_count = size;
  t.read_into = data;
  return end_call(h, run(h, std::move(t), timeout, HAL_GetTick()));
}

HAL_StatusTypeDef HAL_I2C_Mem_Write(I2C_HandleTypeDef *h, uint16_t dev, uint16_t mem,
                                    uint16_t mem_size, uint8_t *data, uint16_t size,
                                    uint32_t timeout) {
  enter();
  if (!known(h)) return HAL_ERROR;
  if (data == nullptr || size == 0U || !valid_mem_size(mem_size)) return HAL_ERROR;
  if (HAL_StatusTypeDef s = begin_call(h, HAL_I2C_MODE_MEM, HAL_I2C_STATE_BUSY_TX); s != HAL_OK)
    return s;
  sim::I2cTransaction t;
  t.address = static_cast<uint8_t>(dev >> 1);
  t.write = mem_address(mem, mem_size);
  t.write.insert(t.write.end(), data, data + size);
  h->Devaddress = dev;
  h->Memaddress = mem;
  h->MemaddSize = mem_size;
  return end_call(h, run(h, std::move(t), timeout, HAL_GetTick()));
}

HAL_StatusTypeDef HAL_I2C_Mem_Read(I2C_HandleTypeDef *h, uint16_t dev, uint16_t mem,
                                   uint16_t mem_size, uint8_t *data, uint16_t size,
                                   uint32_t timeout) {
  enter();
  if (!known(h)) return HAL_ERROR;
  if (data == nullptr || size == 0U || !valid_mem_size(mem_size)) return HAL_ERROR;
  if (HAL_StatusTypeDef s = begin_call(h, HAL_I2C_MODE_MEM, HAL_I2C_STATE_BUSY_RX); s != HAL_OK)
    return s;
  sim::I2cTransaction t;
  t.address = static_cast<uint8_t>(dev >> 1);
  t.write = mem_address(mem, mem_size);
  t.read_count = size;
  t.read_into = data;
  h->Devaddress = dev;
  h->Memaddress = mem;
  h->MemaddSize = mem_size;
  return end_call(h, run(h, std::move(t), timeout, HAL_GetTick()));
}

HAL_StatusTypeDef HAL_I2C_Master_Transmit_DMA(I2C_HandleTypeDef *h, uint16_t dev, uint8_t *data,
                                              uint16_t size) {
  enter();
  if (!known(h)) return HAL_ERROR;
  if (data == nullptr || size == 0U) return HAL_ERROR;
  if (HAL_StatusTypeDef s = begin_call(h, HAL_I2C_MODE_MASTER, HAL_I2C_STATE_BUSY_TX); s != HAL_OK)
    return s;
  return start_dma(h, dev, {}, data, size, false);
}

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
  for (uint32_t i = 0; i < trials; ++i) {
    sim::I2cTransaction t;
    t.address = static_cast<uint8_t>(dev >> 1);
    h->ErrorCode = HAL_I2C_ERROR_NONE;
    if (run(h, std::move(t), timeout, HAL_GetTick()) == HAL_OK) return end_call(h, HAL_OK);
  }
  return end_call(h, HAL_ERROR);
}

HAL_I2C_StateTypeDef HAL_I2C_GetState(I2C_HandleTypeDef *h) {
  return h ? h->State : HAL_I2C_STATE_RESET;
}
uint32_t HAL_I2C_GetError(I2C_HandleTypeDef *h) {
  return h ? h->ErrorCode : 0U;
}

}  // extern "C"
