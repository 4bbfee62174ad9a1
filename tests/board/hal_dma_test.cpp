// DMA stream set-up and its refusals, a start on an unclocked controller, NVIC arguments, and
// diagnostics made fatal.
#include "mcu_fixture.h"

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
