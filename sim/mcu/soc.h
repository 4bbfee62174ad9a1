// The SoC's wiring of the modelled peripheral instances, one row each, beside the pin table
// (pinmux.h) as a SoC description holds them: the instance's name, its bus address, its rows in
// the pin table, its clock gate (and so its bus), its interrupt numbers and its DMA requests; then
// the DMA controllers' streams and the request each stream's channel selects. A model takes its row
// and finds none of these elsewhere, so a second instance of a kind is one more row; the vendor
// library's binding checks the addresses and interrupt numbers against its own at compile time.
#pragma once

#include "sim/mcu/peripheral.h"
#include "sim/mcu/pinmux.h"

namespace sim {

struct SocWiring {
  const char *name;
  std::uint32_t base;  // its register block's bus address
  PeripheralId id;     // its rows in the pin table
  ClockGate gate;
  // Its interrupt (for I2C, the event interrupt; the error one follows it); -1 for none. Where a
  // model raises no interrupt (SPI, the timers) the number is the SoC's, kept for the check.
  int irqn;
  int irqn_error = -1;
  DmaRequest rx_request = DmaRequest::kNone, tx_request = DmaRequest::kNone;
  constexpr bool apb2() const { return gate.bus == Bus::kApb2; }
};

namespace soc {
using P = PeripheralId;
using R = DmaRequest;
// clang-format off
//                                   name      base        pins        clock gate     irq  error  DMA rx        DMA tx
inline constexpr SocWiring kSpi1  {"SPI1",   0x40013000, P::kSpi1,   gate::kSpi1,   35,  -1,    R::kSpi1Rx,   R::kSpi1Tx};
inline constexpr SocWiring kI2c3  {"I2C3",   0x40005C00, P::kI2c3,   gate::kI2c3,   72,  73,    R::kI2c3Rx,   R::kI2c3Tx};
inline constexpr SocWiring kUsart3{"USART3", 0x40004800, P::kUsart3, gate::kUsart3, 39,  -1,    R::kUsart3Rx, R::kUsart3Tx};
inline constexpr SocWiring kUsart6{"USART6", 0x40011400, P::kUsart6, gate::kUsart6, 71,  -1,    R::kUsart6Rx, R::kUsart6Tx};
// TIM1's update interrupt is the one it shares with TIM10 (its capture/compare one is 27).
inline constexpr SocWiring kTim1  {"TIM1",   0x40010000, P::kTim1,   gate::kTim1,   25};
inline constexpr SocWiring kTim4  {"TIM4",   0x40000800, P::kTim4,   gate::kTim4,   30};
inline constexpr SocWiring kTim5  {"TIM5",   0x40000C00, P::kTim5,   gate::kTim5,   50};
inline constexpr SocWiring kTim10 {"TIM10",  0x40014400, P::kTim10,  gate::kTim10,  25};
// clang-format on

// The two DMA controllers: clock gate and each stream's interrupt.
struct DmaControllerWiring {
  const char *name;
  ClockGate gate;
  int stream_irqn[8];
};
inline constexpr DmaControllerWiring kDma[2] = {
    {"DMA1", gate::kDma1, {11, 12, 13, 14, 15, 16, 17, 47}},
    {"DMA2", gate::kDma2, {56, 57, 58, 59, 60, 68, 69, 70}},
};

// The request each stream's channel selection serves, for the peripherals modelled here.
struct DmaRoute {
  int ctrl, stream;
  unsigned channel;
  DmaRequest request;
};
// clang-format off
inline constexpr DmaRoute kDmaRoutes[] = {
    {1, 0, 3, R::kSpi1Rx},   {1, 2, 3, R::kSpi1Rx},   {1, 3, 3, R::kSpi1Tx},   {1, 5, 3, R::kSpi1Tx},
    {0, 1, 4, R::kUsart3Rx}, {0, 3, 4, R::kUsart3Tx}, {0, 4, 7, R::kUsart3Tx},
    {1, 1, 5, R::kUsart6Rx}, {1, 2, 5, R::kUsart6Rx}, {1, 6, 5, R::kUsart6Tx}, {1, 7, 5, R::kUsart6Tx},
    {0, 2, 3, R::kI2c3Rx},   {0, 4, 3, R::kI2c3Tx},
};
// clang-format on
}  // namespace soc

}  // namespace sim
