// DMA1 and DMA2: eight streams each, normal (one-shot) mode, byte transfers between a peripheral
// data register and memory. A stream serves the request its channel selects (SPI1 RX/TX, USART3
// and USART6 RX/TX, I2C3 RX/TX on this board); the peripheral hands bytes to the stream or takes
// them from it as its data register fills or empties. At the end of the transfer the stream sets
// its transfer-complete flag, disables itself and raises its interrupt if enabled.
#pragma once

#include <cstdint>

#include "sim/mcu/peripheral.h"
#include "sim/mcu/reg.h"

namespace sim {

class Mcu;

const char *dma_request_name(DmaRequest r);

class Dma final : public Peripheral {
 public:
  // Register ids: controller c (0, 1) flags at c*64 + 0..3, stream s registers at c*64 + 8 + s*6.
  explicit Dma(Mcu &mcu);
  void reset() override;
  std::uint32_t read_register(unsigned id) override;
  void write_register(unsigned id, std::uint32_t value) override;

  // The library gives the host memory of a transfer here before it enables the stream (the
  // 32-bit address registers cannot hold a host pointer).
  void set_memory(int ctrl, int stream, void *memory);

  // ---- peripheral side
  bool active(DmaRequest r) const;              // an enabled stream serves the request
  bool push(DmaRequest r, std::uint8_t byte);   // peripheral-to-memory: false if none took it
  bool pull(DmaRequest r, std::uint8_t &byte);  // memory-to-peripheral: false if none gave one

  // ---- fault switch for tests and scenarios: a stalled stream stays enabled but moves no more
  // data (its requests go unserved), so the transfer it is on never completes.
  void set_stalled(int ctrl, int stream, bool stalled) { s_[ctrl][stream].stalled = stalled; }
  bool stalled(int ctrl, int stream) const { return s_[ctrl][stream].stalled; }

  // ---- observation
  std::uint32_t ndtr(int ctrl, int stream) const { return s_[ctrl][stream].ndtr; }
  bool enabled(int ctrl, int stream) const { return (s_[ctrl][stream].cr & 1u) != 0; }
  static int irq(int ctrl, int stream);
  static DmaRequest mapping(int ctrl, int stream, unsigned channel);

 private:
  struct Stream {
    std::uint32_t cr = 0, ndtr = 0, par = 0, m0ar = 0, m1ar = 0, fcr = 0x21;
    std::uint8_t *mem = nullptr;
    std::uint32_t total = 0;  // items at enable
    DmaRequest request = DmaRequest::kNone;
    bool stalled = false;  // kept across reset(): a switch of the test, not of the chip
  };
  int find(DmaRequest r) const;  // ctrl*8+stream or -1
  // Works out the stream's bit in serving_ again; called wherever its EN bit or request changes.
  void update_serving(int c, int s);
  void enable(int c, int s);
  void advance(int c, int s);
  void set_flag(int c, int s, unsigned bit);

  Mcu &mcu_;
  Stream s_[2][8];
  std::uint32_t isr_[2][2] = {};  // LISR, HISR per controller
  // For each request, the enabled streams that serve it (bit ctrl*8+stream): a peripheral asks for
  // its stream with every byte, the streams change only when one is enabled or ends.
  std::uint16_t serving_[static_cast<int>(DmaRequest::kI2c3Tx) + 1] = {};
};

}  // namespace sim
