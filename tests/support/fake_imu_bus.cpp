/*
 * Plays the board layer and the kernel on the host, with one static State behind the calls and a
 * private Bus that tracks the SPI transaction. Lowering a chip select picks a chip, the next byte
 * sent picks a register, and a receive is answered from that chip's byte map. Interrupts are
 * closures in a pending queue, run inside osThreadFlagsWait on the caller's own stack. State
 * carries over between cases until reset() is called.
 */
#include "fake_imu_bus.h"

#include <cstdio>
#include <cstring>
#include <string>

#include "bsp/pwm.h"
#include "bsp/spi.h"
#include "bsp/time.h"
#include "fake_bsp.h"

namespace fake_imu {

namespace {

struct Bus {
  int selected = -1;  // chip whose select is low, -1 for none
  int reg = -1;       // register addressed by the last address byte
};
Bus bus;

std::string hex(const uint8_t *data, uint16_t size) {
  std::string s;
  char b[4];
  for (uint16_t i = 0; i < size; ++i) {
    std::snprintf(b, sizeof b, " %02x", data[i]);
    s += b;
  }
  return s;
}

const char *chip_name(int chip) {
  return chip == 0 ? "accl" : "gyro";
}

// A read of `size` bytes from the addressed chip, as it puts them on MISO.
void answer(uint8_t *data, uint16_t size) {
  // Seven bytes from register 0x12 of chip 0 are 0xA5 and then registers 0x12 to 0x17: the dummy
  // byte takes a place in data but uses up no register. With no chip selected, or past register
  // 127, the bytes are 0xFF.
  State &s = state();
  const int chip = bus.selected;
  uint16_t i = 0;
  if (chip == 0 && i < size) data[i++] = kAcclDummy;
  for (int r = bus.reg; i < size; ++i, ++r)
    data[i] = (chip < 0 || r < 0 || r > 127) ? 0xFF : s.regs[chip][r];
}

// Low byte first: -2 is 0xFFFE, stored as 0xFE in reg and 0xFF in reg + 1.
void put16(int chip, int reg, int16_t v) {
  const auto u = static_cast<uint16_t>(v);
  state().regs[chip][reg] = static_cast<uint8_t>(u & 0xFFu);
  state().regs[chip][reg + 1] = static_cast<uint8_t>(u >> 8);
}

}  // namespace

State &state() {
  static State s;
  return s;
}

void reset() {
  state() = State{};
  bus = Bus{};
  fake_bsp::reset();
  fake_bsp::state().on_call = [](const char *call, BSP_PWM_Channel_t ch, float duty) {
    if (ch == BSP_PWM_IMU_HEAT_PWM && std::string(call) == "set")
      state().heater_duty.push_back(duty);
    state().log.push_back(std::string("pwm ") + call + " " + std::to_string(ch));
  };
  // Set directly and not through BSP_GPIO_WritePin, which would put chip-select lines into the
  // fresh log.
  state().level[BSP_GPIO_ACCL_CS] = true;
  state().level[BSP_GPIO_GYRO_CS] = true;
  state().regs[0][0x00] = 0x1E;
  state().regs[1][0x00] = 0x0F;
}

// The enable and the callback are checked on delivery, not when queueing, so a pulse that meets a
// disabled line is lost and does not return on enable.
void pulse(BSP_GPIO_t line) {
  state().pending.push_back([line] {
    State &s = state();
    if (s.irq_on[line] && s.gpio_cb[line] != nullptr) s.gpio_cb[line]();
  });
}

void then(std::function<void()> action) {
  state().pending.push_back(std::move(action));
}

// The handle is the queue's position plus one, so the first queue gets 1 and none is null; queue()
// and osMessageQueuePut subtract it again.
osMessageQueueId_t make_queue(const std::string &name, uint32_t item_size) {
  state().queues.push_back({name, item_size, {}});
  return reinterpret_cast<osMessageQueueId_t>(state().queues.size());
}

const Queue &queue(osMessageQueueId_t id) {
  return state().queues.at(reinterpret_cast<std::uintptr_t>(id) - 1u);
}

void set_accl_raw(int16_t x, int16_t y, int16_t z) {
  put16(0, 0x12, x);
  put16(0, 0x14, y);
  put16(0, 0x16, z);
}

void set_temp_regs(uint8_t msb, uint8_t lsb) {
  state().regs[0][0x22] = msb;
  state().regs[0][0x23] = lsb;
}

void set_gyro_raw(int16_t x, int16_t y, int16_t z) {
  put16(1, 0x02, x);
  put16(1, 0x04, y);
  put16(1, 0x06, z);
}

}  // namespace fake_imu

using fake_imu::state;

// ---- board layer: lines

int8_t BSP_GPIO_RegisterCallback(BSP_GPIO_t gpio, void (*callback)(void)) {
  if (callback == nullptr) return -2;
  if (static_cast<uint32_t>(gpio) >= BSP_GPIO_NUM) return -1;
  state().gpio_cb[gpio] = callback;
  state().log.push_back("register line " + std::to_string(gpio));
  return 0;
}

int8_t BSP_GPIO_EnableIRQ(BSP_GPIO_t gpio) {
  state().irq_on[gpio] = true;
  state().log.push_back("irq on " + std::to_string(gpio));
  return 0;
}

int8_t BSP_GPIO_DisableIRQ(BSP_GPIO_t gpio) {
  state().irq_on[gpio] = false;
  state().log.push_back("irq off " + std::to_string(gpio));
  return 0;
}

int8_t BSP_GPIO_WritePin(BSP_GPIO_t gpio, bool value) {
  if (static_cast<uint32_t>(gpio) >= BSP_GPIO_NUM) return -1;
  state().level[gpio] = value;
  if (gpio == BSP_GPIO_ACCL_CS || gpio == BSP_GPIO_GYRO_CS) {
    const int chip = gpio == BSP_GPIO_ACCL_CS ? 0 : 1;
    // A falling select forgets the old register, so the next byte sent is taken as an address.
    // Raising the select of a chip that is not the selected one leaves the bus alone.
    if (!value) {
      fake_imu::bus.selected = chip;
      fake_imu::bus.reg = -1;
    } else if (fake_imu::bus.selected == chip) {
      fake_imu::bus.selected = -1;
    }
    state().log.push_back(std::string(fake_imu::chip_name(chip)) + (value ? " high" : " low"));
  }
  return 0;
}

int8_t BSP_GPIO_TogglePin(BSP_GPIO_t gpio) {
  return BSP_GPIO_WritePin(gpio, !state().level[gpio]);
}

bool BSP_GPIO_ReadPin(BSP_GPIO_t gpio) {
  return state().level[gpio];
}

// ---- board layer: SPI

int8_t BSP_SPI_RegisterCallback(BSP_SPI_t spi, BSP_SPI_Callback_t type, void (*callback)(void)) {
  if (callback == nullptr) return -2;
  if (spi != BSP_SPI_BMI088) return -1;
  if (type == BSP_SPI_RX_CPLT_CB) state().spi_rx_cplt = callback;
  state().log.push_back("register spi " + std::to_string(type));
  return 0;
}

// The mask drops the top bit, so 0x92 addresses register 0x12. Later bytes are only logged: a
// register write leaves the byte map unchanged.
int8_t BSP_SPI_Transmit(BSP_SPI_t spi, uint8_t *data, uint16_t size, bool dma) {
  if (spi != BSP_SPI_BMI088) return -1;
  // The first byte after the chip select fell addresses a register.
  if (fake_imu::bus.reg < 0 && size > 0) fake_imu::bus.reg = data[0] & 0x7F;
  state().log.push_back(std::string(dma ? "tx dma" : "tx") + fake_imu::hex(data, size));
  return 0;
}

int8_t BSP_SPI_Receive(BSP_SPI_t spi, uint8_t *data, uint16_t size, bool dma) {
  if (spi != BSP_SPI_BMI088) return -1;
  fake_imu::answer(data, size);
  state().log.push_back(std::string(dma ? "rx dma " : "rx ") + std::to_string(size));
  if (dma) {
    // A burst takes tens of microseconds, far less than a sample period: it ends first.
    state().pending.push_front([] {
      if (state().spi_rx_cplt != nullptr) state().spi_rx_cplt();
    });
  }
  return 0;
}

// ---- board layer: time (the PWM outputs are fake_bsp's, heard through its on_call)

int8_t BSP_TIME_Delay(uint32_t ms) {
  state().ticks += ms;
  state().log.push_back("wait " + std::to_string(ms) + " ms");
  return 0;
}

int8_t BSP_TIME_Delay_ms(uint32_t ms) {
  return BSP_TIME_Delay(ms);
}

// ---- kernel

osThreadId_t osThreadGetId(void) {
  return state().thread;
}

uint32_t osThreadFlagsSet(osThreadId_t thread_id, uint32_t flags) {
  if (thread_id == nullptr || thread_id != state().thread) return osFlagsErrorParameter;
  state().flags |= flags;
  return state().flags;
}

// Runs pending interrupts one at a time and tests the flags before each, so those not needed stay
// queued for the next wait. The timeout only alters the log text: a limited wait also throws
// Blocked once the queue is empty.
uint32_t osThreadFlagsWait(uint32_t flags, uint32_t options, uint32_t timeout) {
  char b[48];
  std::snprintf(b, sizeof b, "wait flags %#x %s%s", flags,
                (options & osFlagsWaitAll) != 0u ? "all" : "any",
                timeout == osWaitForever ? "" : " limited");
  state().log.push_back(b);
  fake_imu::State &s = state();
  while (true) {
    const uint32_t have = s.flags & flags;
    const bool met = (options & osFlagsWaitAll) != 0u ? have == flags : have != 0u;
    if (met) {
      // Returned as it was before clearing: with 0x7 set, a wait for 0x1 returns 0x7 and leaves
      // 0x6.
      const uint32_t word = s.flags;
      if ((options & osFlagsNoClear) == 0u) s.flags &= ~flags;
      return word;
    }
    if (s.pending.empty()) throw fake_imu::Blocked{flags};
    // Taken off the queue before it runs, because it may push a DMA completion to the front, which
    // a later pop would discard instead.
    auto irq = std::move(s.pending.front());
    s.pending.pop_front();
    irq();
  }
}

uint32_t osKernelGetTickFreq(void) {
  return 1000u;
}

uint32_t osKernelGetTickCount(void) {
  return state().ticks;
}

osStatus_t osDelay(uint32_t ticks) {
  state().ticks += ticks;
  state().log.push_back("delay " + std::to_string(ticks));
  return osOK;
}

osStatus_t osDelayUntil(uint32_t ticks) {
  // The signed difference survives the 32-bit wrap: from 0xFFFFFFFE, a target of 2 is 4 ticks
  // ahead. A target already passed leaves the count alone.
  if (static_cast<int32_t>(ticks - state().ticks) > 0) state().ticks = ticks;
  state().log.push_back("delay until");
  return osOK;
}

int32_t osKernelLock(void) {
  state().log.push_back("lock");
  return 0;
}

int32_t osKernelUnlock(void) {
  state().log.push_back("unlock");
  return 1;
}

osStatus_t osMessageQueuePut(osMessageQueueId_t mq_id, const void *msg_ptr, uint8_t msg_prio,
                             uint32_t timeout) {
  fake_imu::Queue &q = state().queues.at(reinterpret_cast<std::uintptr_t>(mq_id) - 1u);
  const auto *p = static_cast<const uint8_t *>(msg_ptr);
  // Copies item_size bytes, so the caller may reuse its buffer. There is no capacity limit, so a
  // put never finds the queue full.
  q.items.emplace_back(p, p + q.item_size);
  state().log.push_back("put " + q.name + (msg_prio == 0 && timeout == 0 ? "" : " waiting"));
  return osOK;
}
