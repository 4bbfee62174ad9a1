// DMA stream set-up and its refusals, a start on an unclocked controller, where host buffers
// are placed on the bus and what a stream does with addresses outside reachable memory, NVIC
// arguments, and diagnostics made fatal.
#include "mcu_fixture.h"
#include "sim/mcu/memory_map.h"

using namespace fx;

namespace {

struct InitCase {
  const char *what;
  // Called last on a handle that is already filled in, so the case differs from the others in one
  // field. A lambda without captures converts to this plain function pointer.
  void (*spoil)(DMA_HandleTypeDef &);
};
// Test listings show the case by its description, not by the bytes of its pointers.
void PrintTo(const InitCase &c, std::ostream *os) {
  *os << c.what;
}

class DmaInitRefusal : public ::testing::TestWithParam<InitCase> {};

TEST_P(DmaInitRefusal, ReturnsAnErrorAndLeavesTheStreamAlone) {
  static InitCase c;
  // The firmware body below captures nothing, so the case and the result pass through statics. The
  // assignment stands apart from the declaration because a static's initialiser runs only once,
  // and later parameters would then repeat the first case.
  c = GetParam();
  static HAL_StatusTypeDef r;
  McuBoard b([] {
    HAL_Init();
    __HAL_RCC_DMA2_CLK_ENABLE();
    DMA_HandleTypeDef h = {};
    h.Instance = DMA2_Stream2;
    h.Init.Channel = DMA_CHANNEL_3;
    h.Init.Direction = DMA_PERIPH_TO_MEMORY;
    h.Init.MemInc = DMA_MINC_ENABLE;
    c.spoil(h);
    r = HAL_DMA_Init(&h);
  });
  b.run_ms(2);
  EXPECT_EQ(r, HAL_ERROR) << c.what;
  // CR still at zero shows that the refusal came before any of the set-up reached the stream.
  EXPECT_EQ(b.mcu().peek(DMA2_Stream2->CR), 0u);
}

// The bad values miss the fields they are meant for: direction is bits 6 and 7 of CR with 0x00,
// 0x40 and 0x80 defined, so 0xC0 sets both. Memory size is bits 13 and 14, and 0x6000 again sets
// both.
INSTANTIATE_TEST_SUITE_P(
    Table, DmaInitRefusal,
    ::testing::Values(InitCase{"unknown instance",
                               [](DMA_HandleTypeDef &h) {
                                 h.Instance = reinterpret_cast<DMA_Stream_TypeDef *>(&hspi1);
                               }},
                      InitCase{"channel not on the channel field",
                               [](DMA_HandleTypeDef &h) { h.Init.Channel = 1; }},
                      InitCase{"direction 0xC0",
                               [](DMA_HandleTypeDef &h) { h.Init.Direction = 0xC0; }},
                      InitCase{"memory alignment 0x6000",
                               [](DMA_HandleTypeDef &h) { h.Init.MemDataAlignment = 0x6000; }},
                      InitCase{"mode 0x40", [](DMA_HandleTypeDef &h) { h.Init.Mode = 0x40; }}));

TEST(DmaInit, NullHandleIsRefused) {
  static HAL_StatusTypeDef r;
  McuBoard b([] { r = HAL_DMA_Init(nullptr); });
  b.run_ms(1);
  EXPECT_EQ(r, HAL_ERROR);
}

TEST(Dma, AStartOnAnUnclockedControllerFailsAndIsReportedAsMisuse) {
  static HAL_StatusTypeDef r;
  static uint8_t buf[4];
  McuBoard b([] {
    boot();
    __HAL_RCC_USART3_CLK_ENABLE();
    hdma_usart3_rx.Instance = DMA1_Stream1;
    hdma_usart3_rx.Init.Channel = DMA_CHANNEL_4;
    hdma_usart3_rx.Init.MemInc = DMA_MINC_ENABLE;
    hdma_usart3_rx.State = HAL_DMA_STATE_READY;  // as if set up, but the controller clock is off
    __HAL_LINKDMA(&huart3, hdmarx, hdma_usart3_rx);
    huart3.Instance = USART3;
    huart3.Init.BaudRate = 100000;
    huart3.Init.Mode = UART_MODE_TX_RX;
    ASSERT_EQ(HAL_UART_Init(&huart3), HAL_OK);
    r = HAL_UART_Receive_DMA(&huart3, buf, 4);
  });
  b.run_ms(10);
  EXPECT_EQ(r, HAL_ERROR);
  // The failed DMA start must hand the receiver back; left busy, it would refuse the next receive.
  EXPECT_EQ(huart3.RxState, HAL_UART_STATE_READY);
  EXPECT_TRUE(b.mcu().diag().contains(sim::DiagKind::kMisuse, "DMA1 with its clock off"));
}

// Buffers in order of first sight, as offsets into one host array: where each lands in SRAM.
struct Placing {
  unsigned offset, bytes;
  uint32_t bus;
};
constexpr Placing kPlacings[] = {
    {0, 16, 0x20000000},   // first sight: the window's start
    {32, 8, 0x20000010},   // the next free address
    {0, 16, 0x20000000},   // seen again
    {4, 4, 0x20000004},    // inside the first
    {35, 2, 0x20000013},   // inside the second
    {8, 32, 0x20000020},   // across both: placed anew over [0, 40), at 0x20000018
    {0, 16, 0x20000018},   // now found in the new one
    {67, 5, 0x20000043},   // the host's alignment within 8 bytes kept
    {200, 1, 0x20000048},  // past the last
};

TEST(MemoryMap, PlacesBuffersInOrderOfFirstSightWhateverTheirHostAddresses) {
  alignas(8) static uint8_t one[256], other[256 + 8];
  for (uint8_t *host : {one, other + 8}) {
    sim::Diagnostics d;
    sim::MemoryMap map(d);
    for (const Placing &p : kPlacings) {
      SCOPED_TRACE(testing::Message() << "offset " << p.offset << ", " << p.bytes << " bytes");
      EXPECT_EQ(map.place(host + p.offset, p.bytes), p.bus);
      auto back = map.resolve(p.bus, p.bytes, true);
      EXPECT_EQ(back.reach, sim::MemoryMap::Reach::kMemory);
      EXPECT_EQ(back.host, host + p.offset);
    }
    // The first buffer's first address still reaches the same host memory.
    EXPECT_EQ(map.resolve(0x20000000, 16, false).host, host);
    // The gap the alignment left holds no buffer, nor does a span across two placements.
    EXPECT_EQ(map.resolve(0x20000040, 1, false).reach, sim::MemoryMap::Reach::kUnbacked);
    EXPECT_EQ(map.resolve(0x20000010, 16, false).reach, sim::MemoryMap::Reach::kUnbacked);
    EXPECT_TRUE(d.all().empty());
  }
}

TEST(MemoryMap, BuffersBeyondTheSramWindowAreNotPlaced) {
  alignas(8) static uint8_t big[128 * 1024 + 1];
  sim::Diagnostics d;
  sim::MemoryMap map(d);
  EXPECT_EQ(map.place(big, 128 * 1024), 0x20000000u);
  EXPECT_EQ(map.place(big, sizeof big), 0u);
  EXPECT_TRUE(d.contains(sim::DiagKind::kNotModelled, "do not fit in 128 KB"));
  EXPECT_EQ(map.resolve(0x20000000 + 128 * 1024 - 1, 2, false).reach,
            sim::MemoryMap::Reach::kBusError);
}

// A USART3 reception on DMA1 stream 1 started by its registers, with M0AR and PAR as given.
struct AddressCase {
  const char *what;
  uint32_t m0ar, par;
  bool transfer_error;
  sim::DiagKind kind;
  const char *report;
};
void PrintTo(const AddressCase &c, std::ostream *os) {
  *os << c.what;
}
constexpr uint32_t kUsart3Dr = USART3_BASE + 0x04U;
constexpr AddressCase kAddressCases[] = {
    {"CCM RAM", 0x10000000, kUsart3Dr, true, sim::DiagKind::kMisuse, "bus error"},
    {"CCM RAM's last bytes", 0x1000FFF0, kUsart3Dr, true, sim::DiagKind::kMisuse, "bus error"},
    {"address 0", 0, kUsart3Dr, true, sim::DiagKind::kMisuse, "bus error"},
    {"past SRAM's end", 0x2001FFF0, kUsart3Dr, true, sim::DiagKind::kMisuse, "bus error"},
    {"between regions", 0x30000000, kUsart3Dr, true, sim::DiagKind::kMisuse, "bus error"},
    {"flash, written", 0x08000000, kUsart3Dr, true, sim::DiagKind::kMisuse, "to write flash"},
    {"PAR of USART6", 0, USART6_BASE + 0x04U, true, sim::DiagKind::kMisuse,
     "not the data register of USART3_RX (0x40004804)"},
    {"SRAM without a buffer", 0x20001000, kUsart3Dr, false, sim::DiagKind::kNotModelled,
     "holds no buffer"},
};

class DmaAddress : public ::testing::TestWithParam<AddressCase> {};

TEST_P(DmaAddress, OutsideReachableMemoryTheStreamStopsAtOnce) {
  const AddressCase &c = GetParam();
  McuBoard b(nullptr);
  RCC->AHB1ENR |= RCC_AHB1ENR_DMA1EN;
  DMA1_Stream1->PAR = c.par;
  DMA1_Stream1->M0AR = c.m0ar;
  DMA1_Stream1->NDTR = 25;
  DMA1_Stream1->CR = DMA_CHANNEL_4 | DMA_MINC_ENABLE | DMA_SxCR_TEIE | DMA_SxCR_TCIE | DMA_SxCR_EN;
  EXPECT_FALSE(b.mcu().dma().enabled(0, 1));
  const uint32_t teif1 = 1U << (3 + 6);
  EXPECT_EQ((DMA1->LISR & teif1) != 0, c.transfer_error);
  EXPECT_EQ(sim::core().is_pending(sim::exc::kFirstIrq + DMA1_Stream1_IRQn), c.transfer_error);
  EXPECT_EQ(b.mcu().diag().all().size(), 1u);
  EXPECT_TRUE(b.mcu().diag().contains(c.kind, c.report)) << b.mcu().diag().all().front().text;
}

INSTANTIATE_TEST_SUITE_P(Table, DmaAddress, ::testing::ValuesIn(kAddressCases));

TEST(Dma, ConstantsPlacedInFlashAreTransmittedFromThere) {
  alignas(8) static const uint8_t msg[3] = {0xC0, 0xFF, 0xEE};
  McuBoard b(nullptr);
  RCC->AHB1ENR |= RCC_AHB1ENR_DMA2EN;
  RCC->AHB1ENR |= RCC_AHB1ENR_GPIOCEN;
  RCC->APB2ENR |= RCC_APB2ENR_USART6EN;
  GPIOC->MODER = (GPIOC->MODER & ~(3U << 12)) | (2U << 12);  // PC6: USART6 TX
  GPIOC->AFR[0] = (GPIOC->AFR[0] & ~(0xFU << 24)) | (GPIO_AF8_USART6 << 24);
  USART6->BRR = 139;  // 115200 baud on the 16 MHz reset clock
  USART6->CR1 = USART_CR1_UE | USART_CR1_TE;
  std::vector<uint8_t> wire;
  b.mcu().usart6().on_transmit([&wire](uint8_t byte, uint64_t) { wire.push_back(byte); });
  const uint32_t at = b.mcu().memory().place_in_flash(msg, 3);
  EXPECT_EQ(at, 0x08000000u);
  DMA2_Stream6->PAR = USART6_BASE + 0x04U;
  DMA2_Stream6->M0AR = at;
  DMA2_Stream6->NDTR = 3;
  DMA2_Stream6->CR = DMA_CHANNEL_5 | DMA_MEMORY_TO_PERIPH | DMA_MINC_ENABLE | DMA_SxCR_EN;
  USART6->CR3 = USART_CR3_DMAT;
  b.run_ms(1);
  EXPECT_EQ(wire, std::vector<uint8_t>(std::begin(msg), std::end(msg)));
  EXPECT_TRUE(b.mcu().diag().all().empty());
}

// USART6_TX can be served by DMA2 stream 6 and stream 7 (both on channel 5): the second stream
// enabled on it is reported, and once the first is disabled it is free again.
TEST(Dma, TwoStreamsOnOneRequestAreReportedOnlyWhileBothAreEnabled) {
  alignas(8) static const uint8_t msg[2] = {0x12, 0x34};
  McuBoard b(nullptr);
  RCC->AHB1ENR |= RCC_AHB1ENR_DMA2EN;
  const uint32_t at = b.mcu().memory().place_in_flash(msg, 2);
  auto start = [at](DMA_Stream_TypeDef *s) {
    s->PAR = USART6_BASE + 0x04U;
    s->M0AR = at;
    s->NDTR = 2;
    s->CR = DMA_CHANNEL_5 | DMA_MEMORY_TO_PERIPH | DMA_MINC_ENABLE | DMA_SxCR_EN;
  };
  auto reports = [&b] { return b.mcu().diag().count(sim::DiagKind::kMisuse); };
  start(DMA2_Stream6);
  EXPECT_EQ(reports(), 0u);
  start(DMA2_Stream7);
  EXPECT_EQ(reports(), 1u);
  EXPECT_TRUE(b.mcu().diag().contains(sim::DiagKind::kMisuse, "serve the same request"));
  DMA2_Stream6->CR = 0;
  DMA2_Stream7->CR = 0;
  start(DMA2_Stream7);
  DMA2_Stream7->CR = 0;
  start(DMA2_Stream6);
  EXPECT_EQ(reports(), 1u);
}

TEST(Nvic, PrioritiesOutsideTheGroupingAreIgnoredAndReported) {
  McuBoard b([] {
    HAL_Init();
    HAL_NVIC_SetPriority(EXTI4_IRQn, 5, 0);
    HAL_NVIC_SetPriority(EXTI4_IRQn, 16, 0);
    HAL_NVIC_SetPriority(EXTI4_IRQn, 3, 1);  // no sub-priority bits with 4 pre-emption bits
    HAL_NVIC_EnableIRQ(static_cast<IRQn_Type>(90));
  });
  b.run_ms(1);
  // The four priority bits sit at the top of the byte, so 5 reads back as 5 << 4 = 0x50. Had the
  // later calls been applied, 3 would read as 0x30 and 16 would drop out of the byte as 0x00. The
  // three misuses are those two calls and interrupt number 90.
  EXPECT_EQ(sim::core().priority(sim::exc::kFirstIrq + EXTI4_IRQn), 0x50);
  EXPECT_EQ(b.mcu().diag().count(sim::DiagKind::kMisuse), 3u);
}

TEST(Diagnostics, AFatalKindEndsTheRunWithAHostError) {
  McuBoard b([] {
    HAL_Init();
    TIM4->ARR = 5;  // TIM4's clock is off
    for (;;)
      __NOP();
  });
  b.mcu().diag().set_fatal(sim::DiagKind::kMisuse, true);
  EXPECT_EQ(b.run_ms(10), sim::Ending::kHostError);
  EXPECT_NE(b.board().ending_detail().find("TIM4 with its clock off"), std::string::npos);
  // The body loops for ever, so an end well before the 10 ms budget shows that the diagnostic
  // itself stopped the run.
  EXPECT_LT(b.now_ns(), 1 * kMs);
}

TEST(Diagnostics, NotModelledAndMisuseAreKeptApart) {
  McuBoard b([] {
    HAL_Init();
    __HAL_RCC_TIM4_CLK_ENABLE();
    TIM4->DIER = TIM_DIER_UIE;  // update interrupts: not in the model
    TIM5->ARR = 5;              // clock off: misuse
  });
  b.run_ms(1);
  EXPECT_EQ(b.mcu().diag().count(sim::DiagKind::kNotModelled), 1u);
  EXPECT_EQ(b.mcu().diag().count(sim::DiagKind::kMisuse), 1u);
  EXPECT_TRUE(b.mcu().diag().contains(sim::DiagKind::kNotModelled, "timer interrupts"));
}

}  // namespace
