// USART3 and USART6: bytes at their wire times into a one-shot DMA reception, bytes lost with no
// reception armed or the receiver off, the idle flag and its SR-then-DR clearing, framing errors
// reported through the interrupt, DMA transmission, and the library's refusals.
#include <numeric>

#include "mcu_fixture.h"

using namespace fx;

namespace {

constexpr sim::UartFormat k8N1_100k{100000, 8, 'N', 1};

// 8 data bits, no parity, 1 stop bit, both directions, 16 times oversampling: both UARTs as the
// board has them, each at its own baud rate.
void uart_8n1(UART_HandleTypeDef &h, USART_TypeDef *usart, uint32_t baud) {
  h.Instance = usart;
  h.Init.BaudRate = baud;
  h.Init.WordLength = UART_WORDLENGTH_8B;
  h.Init.StopBits = UART_STOPBITS_1;
  h.Init.Parity = UART_PARITY_NONE;
  h.Init.Mode = UART_MODE_TX_RX;
  h.Init.OverSampling = UART_OVERSAMPLING_16;
  ASSERT_EQ(HAL_UART_Init(&h), HAL_OK);
}

void usart3_setup(bool dma = true) {
  boot();
  __HAL_RCC_USART3_CLK_ENABLE();
  __HAL_RCC_GPIOC_CLK_ENABLE();
  pins(GPIOC, GPIO_PIN_10 | GPIO_PIN_11, GPIO_MODE_AF_PP, GPIO_NOPULL, GPIO_AF7_USART3);
  if (dma) {
    __HAL_RCC_DMA1_CLK_ENABLE();
    dma_stream(hdma_usart3_rx, DMA1_Stream1, DMA_CHANNEL_4, DMA_PERIPH_TO_MEMORY);
    __HAL_LINKDMA(&huart3, hdmarx, hdma_usart3_rx);
    enable_irq(DMA1_Stream1_IRQn);
  }
  uart_8n1(huart3, USART3, 100000);
}

void usart6_setup() {
  boot();
  __HAL_RCC_USART6_CLK_ENABLE();
  __HAL_RCC_GPIOG_CLK_ENABLE();
  __HAL_RCC_DMA2_CLK_ENABLE();
  pins(GPIOG, GPIO_PIN_9 | GPIO_PIN_14, GPIO_MODE_AF_PP, GPIO_NOPULL, GPIO_AF8_USART6);
  dma_stream(hdma_usart6_rx, DMA2_Stream1, DMA_CHANNEL_5, DMA_PERIPH_TO_MEMORY);
  dma_stream(hdma_usart6_tx, DMA2_Stream6, DMA_CHANNEL_5, DMA_MEMORY_TO_PERIPH);
  __HAL_LINKDMA(&huart6, hdmarx, hdma_usart6_rx);
  __HAL_LINKDMA(&huart6, hdmatx, hdma_usart6_tx);
  enable_irq(DMA2_Stream1_IRQn);
  enable_irq(DMA2_Stream6_IRQn);
  uart_8n1(huart6, USART6, 115200);
  enable_irq(USART6_IRQn);
}

std::vector<uint8_t> frame(uint8_t first) {
  std::vector<uint8_t> f(25);
  std::iota(f.begin(), f.end(), first);
  return f;
}

uint8_t g_buf[25];

TEST(Usart3, TwentyFiveBytesAt100000BaudArriveIn2500usByDma) {
  McuBoard b([] {
    usart3_setup();
    ASSERT_EQ(HAL_UART_Receive_DMA(&huart3, g_buf, 25), HAL_OK);
  });
  b.run_ms(20);
  EXPECT_EQ(b.mcu().peek(USART3->BRR), 420u);  // 42 MHz / 100000
  uint64_t t0 = b.now_ns();
  std::vector<uint8_t> f = frame(0x0F);
  b.mcu().usart3().send_to_rx(f, k8N1_100k);
  b.run_ms(5);
  ASSERT_EQ(count("uart3_rx"), 1);
  uint64_t took = first("uart3_rx")->ns - t0;
  EXPECT_GE(took, 2500 * kUs);
  EXPECT_LT(took, 2500 * kUs + 2 * kUs);
  EXPECT_EQ(std::vector<uint8_t>(g_buf, g_buf + 25), f);
  EXPECT_EQ(huart3.RxState, HAL_UART_STATE_READY);
}

TEST(Usart3, BytesArrivingWithNoReceptionArmedAreLost) {
  McuBoard b([] {
    usart3_setup();
    HAL_Delay(30);  // early bytes arrive meanwhile
    ASSERT_EQ(HAL_UART_Receive_DMA(&huart3, g_buf, 25), HAL_OK);
  });
  std::vector<uint8_t> early = frame(0x80), f = frame(0x10);
  b.mcu().usart3().send_to_rx_at(15 * kMs, std::span(early).first(5), k8N1_100k);
  b.mcu().usart3().send_to_rx_at(50 * kMs, f, k8N1_100k);
  b.run_ms(60);
  ASSERT_EQ(count("uart3_rx"), 1);
  EXPECT_EQ(std::vector<uint8_t>(g_buf, g_buf + 25), f);
  EXPECT_EQ(b.mcu().usart3().bytes_lost(), 4u);  // the first waited in DR, the rest overran
}

TEST(Usart3, AReceiverThatIsOffLosesEveryByte) {
  McuBoard b([] {
    usart3_setup();
    ASSERT_EQ(HAL_UART_Receive_DMA(&huart3, g_buf, 25), HAL_OK);
    __HAL_UART_DISABLE(&huart3);
  });
  b.run_ms(10);
  b.mcu().usart3().send_to_rx(frame(0), k8N1_100k);
  b.run_ms(10);
  EXPECT_EQ(count("uart3_rx"), 0);
  EXPECT_EQ(b.mcu().usart3().bytes_lost(), 25u);
  EXPECT_EQ(b.mcu().dma().ndtr(0, 1), 25u);
}

TEST(Usart3, ABaudRateMismatchArrivesAsFramingErrors) {
  McuBoard b([] {
    usart3_setup();
    ASSERT_EQ(HAL_UART_Receive_DMA(&huart3, g_buf, 25), HAL_OK);
  });
  b.run_ms(10);
  std::vector<uint8_t> f = frame(0x40);
  b.mcu().usart3().send_to_rx(f, sim::UartFormat{115200, 8, 'N', 1});
  b.run_ms(10);
  EXPECT_NE(std::vector<uint8_t>(g_buf, g_buf + 25), f);
  EXPECT_NE(b.mcu().usart3().sr() & USART_SR_FE, 0u);
}

TEST(Usart6, IdleFlagSetsOneFrameAfterTheLastByteAndClearsBySrThenDr) {
  static uint32_t before = 1, after_idle = 0, after_sr_only = 0, after_clear = 1;
  McuBoard b([] {
    usart6_setup();
    HAL_Delay(20);  // two bytes arrive and the line goes idle
    before = 0;
    after_idle = USART6->SR & USART_SR_IDLE;
    after_sr_only = USART6->SR & USART_SR_IDLE;
    (void)static_cast<uint32_t>(USART6->DR);
    after_clear = USART6->SR & USART_SR_IDLE;
  });
  const uint8_t two[2] = {1, 2};
  b.mcu().usart6().send_to_rx_at(10 * kMs, two, sim::UartFormat{115200, 8, 'N', 1});
  uint64_t frame_ns = sim::UartFormat{115200, 8, 'N', 1}.frame_ns();
  b.board().run_for(10 * kMs + 2 * frame_ns + frame_ns / 2);
  EXPECT_EQ(b.mcu().usart6().sr() & USART_SR_IDLE, 0u);  // half a frame of idle line
  b.board().run_for(frame_ns);
  EXPECT_NE(b.mcu().usart6().sr() & USART_SR_IDLE, 0u);
  b.run_ms(30);
  EXPECT_EQ(before, 0u);
  EXPECT_NE(after_idle, 0u);
  EXPECT_NE(after_sr_only, 0u);
  EXPECT_EQ(after_clear, 0u);
}

// However many bytes a burst has, the idle line after it raises the idle interrupt once the
// receiver has seen one idle frame (a burst of three used to lose it).
class IdleInterrupt : public ::testing::TestWithParam<int> {};

TEST_P(IdleInterrupt, FollowsABurstOfAnyLength) {
  McuBoard b(nullptr);
  RCC->AHB1ENR |= RCC_AHB1ENR_GPIOCEN;
  RCC->APB2ENR |= RCC_APB2ENR_USART6EN;
  GPIOC->MODER = (GPIOC->MODER & ~(3U << 14)) | (2U << 14);  // PC7: USART6 RX
  GPIOC->AFR[0] = (GPIOC->AFR[0] & ~(0xFU << 28)) | (GPIO_AF8_USART6 << 28);
  USART6->BRR = 160;  // 100000 baud on the 16 MHz reset clock
  USART6->CR1 = USART_CR1_UE | USART_CR1_RE | USART_CR1_IDLEIE;
  std::vector<uint8_t> burst = frame(0x30);
  burst.resize(static_cast<std::size_t>(GetParam()));
  b.mcu().usart6().send_to_rx(burst, k8N1_100k);
  b.board().run_for(burst.size() * k8N1_100k.frame_ns() + k8N1_100k.frame_ns() / 2);
  EXPECT_FALSE(sim::core().is_pending(sim::exc::kFirstIrq + USART6_IRQn));
  b.board().run_for(k8N1_100k.frame_ns());
  EXPECT_TRUE(sim::core().is_pending(sim::exc::kFirstIrq + USART6_IRQn));
}

INSTANTIATE_TEST_SUITE_P(Bytes, IdleInterrupt, ::testing::Values(1, 2, 3, 4, 25));

TEST(Usart6, ParityMismatchDuringDmaReceptionEndsInTheErrorCallback) {
  McuBoard b([] {
    usart6_setup();
    ASSERT_EQ(HAL_UART_Receive_DMA(&huart6, g_buf, 25), HAL_OK);
  });
  b.run_ms(10);
  // 8 data bits, even parity, two stop bits into an 8N1 receiver: the parity bit sits where the
  // stop bit belongs, and 0x03 has even parity (parity bit 0).
  const uint8_t bytes[1] = {0x03};
  b.mcu().usart6().send_to_rx(bytes, sim::UartFormat{115200, 8, 'E', 2});
  b.run_ms(5);
  EXPECT_EQ(count("uart6_error"), 1);
  EXPECT_EQ(count("uart6_rx"), 0);
  EXPECT_NE(huart6.ErrorCode & HAL_UART_ERROR_FE, 0u);
  EXPECT_EQ(huart6.RxState, HAL_UART_STATE_READY);
  EXPECT_FALSE(b.mcu().dma().enabled(1, 1));
}

TEST(Usart6, DmaTransmissionSendsTheBytesAndReportsCompletion) {
  static const uint8_t msg[4] = {'v', 'o', 'f', 'a'};
  McuBoard b([] {
    usart6_setup();
    ASSERT_EQ(HAL_UART_Transmit_DMA(&huart6, msg, 4), HAL_OK);
  });
  std::vector<std::pair<uint8_t, uint64_t>> wire;
  b.mcu().usart6().on_transmit([&](uint8_t byte, uint64_t ns) { wire.push_back({byte, ns}); });
  b.run_ms(20);
  ASSERT_EQ(wire.size(), 4u);
  for (int i = 0; i < 4; ++i)
    EXPECT_EQ(wire[i].first, msg[i]);
  uint64_t frame_ns = 10ull * 1'000'000'000ull / (84000000ull / 729ull);
  EXPECT_NEAR(static_cast<double>(wire[3].second - wire[2].second), static_cast<double>(frame_ns),
              50.0);
  ASSERT_EQ(count("uart6_tx"), 1);
  EXPECT_GE(first("uart6_tx")->ns, wire[3].second);
}

// A transfer whose streams the firmware starts by their registers, with the bus address the
// board's linker gave the buffer, moves what the library's start moves: the same bytes in, the
// same bytes out, the same stream state at the end.
TEST(Usart6, StreamsStartedByTheirRegistersMoveWhatTheLibraryMoves) {
  struct Result {
    std::vector<uint8_t> received, wire;
    uint32_t ndtr_rx, ndtr_tx;
    bool still_enabled;
    bool operator==(const Result &) const = default;
  };
  static const uint8_t msg[5] = {'o', 'r', 'v', 'a', 'n'};
  static const uint8_t in[6] = {0x55, 0x00, 0xFF, 0x81, 0x7E, 0x18};
  static uint8_t rx[6];
  auto fly = [](bool by_registers) {
    static bool registers;
    registers = by_registers;
    std::fill(std::begin(rx), std::end(rx), 0);
    McuBoard b([] {
      usart6_setup();
      if (!registers) {
        ASSERT_EQ(HAL_UART_Receive_DMA(&huart6, rx, 6), HAL_OK);
        ASSERT_EQ(HAL_UART_Transmit_DMA(&huart6, msg, 5), HAL_OK);
        return;
      }
      // HAL_DMA_Init has set channel, direction and increment; the start is the firmware's own.
      auto start = [](DMA_Stream_TypeDef *st, const void *mem, uint32_t n) {
        st->PAR = USART6_BASE + 0x04U;  // USART6->DR on the board
        st->M0AR = sim::mcu().memory().place(mem, n);
        st->NDTR = n;
        st->CR |= DMA_SxCR_EN;
      };
      start(DMA2_Stream1, rx, 6);
      start(DMA2_Stream6, msg, 5);
      USART6->CR3 |= USART_CR3_DMAR | USART_CR3_DMAT;
    });
    Result r;
    b.mcu().usart6().on_transmit([&r](uint8_t byte, uint64_t) { r.wire.push_back(byte); });
    b.mcu().usart6().send_to_rx_at(10 * kMs, in, sim::UartFormat{115200, 8, 'N', 1});
    b.run_ms(20);
    r.received.assign(std::begin(rx), std::end(rx));
    r.ndtr_rx = b.mcu().dma().ndtr(1, 1);
    r.ndtr_tx = b.mcu().dma().ndtr(1, 6);
    r.still_enabled = b.mcu().dma().enabled(1, 1) || b.mcu().dma().enabled(1, 6);
    EXPECT_TRUE(b.mcu().diag().all().empty()) << b.mcu().diag().all().front().text;
    return r;
  };
  const Result library = fly(false), registers = fly(true);
  EXPECT_EQ(library.received, std::vector<uint8_t>(std::begin(in), std::end(in)));
  EXPECT_EQ(library.wire, std::vector<uint8_t>(std::begin(msg), std::end(msg)));
  EXPECT_EQ(library.ndtr_rx + library.ndtr_tx, 0u);
  EXPECT_FALSE(library.still_enabled);
  EXPECT_EQ(registers, library);
}

TEST(UartLibrary, ReceptionThatCannotStartReturnsAnError) {
  static HAL_StatusTypeDef busy, zero, null_buf, unknown, no_stream, bad_init;
  McuBoard b([] {
    usart3_setup();
    ASSERT_EQ(HAL_UART_Receive_DMA(&huart3, g_buf, 25), HAL_OK);
    busy = HAL_UART_Receive_DMA(&huart3, g_buf, 25);
    HAL_UART_AbortReceive(&huart3);
    zero = HAL_UART_Receive_DMA(&huart3, g_buf, 0);
    null_buf = HAL_UART_Receive_DMA(&huart3, nullptr, 25);
    static UART_HandleTypeDef other;
    other.Instance = reinterpret_cast<USART_TypeDef *>(&hspi1);
    unknown = HAL_UART_Receive_DMA(&other, g_buf, 25);
    static UART_HandleTypeDef no_dma;
    no_dma.Instance = USART3;
    no_dma.RxState = HAL_UART_STATE_READY;
    no_stream = HAL_UART_Receive_DMA(&no_dma, g_buf, 25);
    static UART_HandleTypeDef bad;
    bad.Instance = USART3;
    bad.Init = huart3.Init;
    bad.Init.StopBits = 0x1000;
    bad_init = HAL_UART_Init(&bad);
  });
  b.run_ms(10);
  EXPECT_EQ(busy, HAL_BUSY);
  EXPECT_EQ(zero, HAL_ERROR);
  EXPECT_EQ(null_buf, HAL_ERROR);
  EXPECT_EQ(unknown, HAL_ERROR);
  EXPECT_EQ(no_stream, HAL_ERROR);
  EXPECT_EQ(bad_init, HAL_ERROR);
  EXPECT_EQ(b.mcu().peek(USART3->BRR), 420u);  // the failed set-up left the running one alone
  EXPECT_FALSE(b.mcu().dma().enabled(0, 1));
}

}  // namespace
