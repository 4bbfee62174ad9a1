// Receiver frame driver: the channel layout, the switch table for normal and reversed switches, the
// online rule, the bytes it must ignore, and the reception handshake on the board's USART3 and DMA.
#include "device/at9s_pro.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <cstring>
#include <random>

#include "bsp/uart.h"
#include "cmsis_os2.h"
#include "sim/mcu/mcu.h"
#include "tests/support/fw_board.h"
#include "tests/support/receiver_frame.h"

namespace {

using testsupport::pack_receiver_frame;
using testsupport::ReceiverFrame;
using Channels = std::array<std::uint16_t, 16>;

// Every channel at a centre-ish count that is neither an offline value nor a switch boundary.
Channels centred() {
  Channels c{};
  c.fill(1000 + 2);
  return c;
}

DEVICE_AT9S_t decode(const ReceiverFrame &f) {
  DEVICE_AT9S_t out{};
  DEVICE_AT9S_ParseRaw(f.data(), &out);
  return out;
}

void expect_same(const DEVICE_AT9S_t &a, const DEVICE_AT9S_t &b, int what) {
  EXPECT_EQ(a.online, b.online) << what;
  EXPECT_EQ(a.data.ch_l_x, b.data.ch_l_x) << what;
  EXPECT_EQ(a.data.ch_l_y, b.data.ch_l_y) << what;
  EXPECT_EQ(a.data.ch_r_x, b.data.ch_r_x) << what;
  EXPECT_EQ(a.data.ch_r_y, b.data.ch_r_y) << what;
  const COMP_AT9S_CMD_SwitchPos_t ka[] = {a.data.key_A, a.data.key_B, a.data.key_C, a.data.key_D,
                                          a.data.key_E, a.data.key_F, a.data.key_G, a.data.key_H};
  const COMP_AT9S_CMD_SwitchPos_t kb[] = {b.data.key_A, b.data.key_B, b.data.key_C, b.data.key_D,
                                          b.data.key_E, b.data.key_F, b.data.key_G, b.data.key_H};
  for (int i = 0; i < 8; ++i)
    EXPECT_EQ(ka[i], kb[i]) << what << " switch " << i;
}

TEST(ReceiverDecoding, TheSwitchPositionsHaveTheirFixedByteValues) {
  EXPECT_EQ(sizeof(COMP_AT9S_CMD_SwitchPos_t), 1u);
  EXPECT_EQ(AT9S_CMD_SW_ERR, 0);
  EXPECT_EQ(AT9S_CMD_SW_UP, 1);
  EXPECT_EQ(AT9S_CMD_SW_DOWN, 2);
  EXPECT_EQ(AT9S_CMD_SW_MID, 3);
}

TEST(ReceiverDecoding, EveryChannelLandsInItsOwnRawSlotAcrossRandomFrames) {
  std::mt19937 rng(11);
  std::uniform_int_distribution<int> count(0, 2047);
  for (int n = 0; n < 500; ++n) {
    Channels c{};
    for (auto &v : c)
      v = static_cast<std::uint16_t>(count(rng));
    const DEVICE_AT9S_t out = decode(pack_receiver_frame(c));
    for (int k = 0; k < 4; ++k)
      ASSERT_EQ(r.ch[k], c[static_cast<size_t>(k)]) << "frame " << n << " channel " << k + 1;
    for (int k = 0; k < 8; ++k)
      ASSERT_EQ(r.sw[k], c[static_cast<size_t>(k + 4)]) << "frame " << n << " channel " << k + 5;
    // Sticks as exact counts: right x, right y, left y, left x are channels 1, 2, 3, 4.
    ASSERT_EQ(out.data.ch_r_x, static_cast<float>(c[0])) << n;
    ASSERT_EQ(out.data.ch_r_y, static_cast<float>(c[1])) << n;
    ASSERT_EQ(out.data.ch_l_y, static_cast<float>(c[2])) << n;
    ASSERT_EQ(out.data.ch_l_x, static_cast<float>(c[3])) << n;
  }
}

TEST(ReceiverDecoding, SwitchBoundariesForNormalAndReversedSwitches) {
  struct Case {
    std::uint16_t count;
    COMP_AT9S_CMD_SwitchPos_t normal, reversed;
  };
  const Case cases[] = {
      {0, AT9S_CMD_SW_ERR, AT9S_CMD_SW_ERR},    {300, AT9S_CMD_SW_ERR, AT9S_CMD_SW_ERR},
      {301, AT9S_CMD_SW_UP, AT9S_CMD_SW_DOWN},  {499, AT9S_CMD_SW_UP, AT9S_CMD_SW_DOWN},
      {500, AT9S_CMD_SW_MID, AT9S_CMD_SW_MID},  {1499, AT9S_CMD_SW_MID, AT9S_CMD_SW_MID},
      {1500, AT9S_CMD_SW_DOWN, AT9S_CMD_SW_UP}, {1699, AT9S_CMD_SW_DOWN, AT9S_CMD_SW_UP},
      {1700, AT9S_CMD_SW_ERR, AT9S_CMD_SW_ERR}, {2047, AT9S_CMD_SW_ERR, AT9S_CMD_SW_ERR},
  };
  for (const Case &k : cases) {
    // One switch at a time, the others parked in the middle, so a count read from the wrong
    // channel shows.
    for (int sw = 0; sw < 8; ++sw) {
      Channels c = centred();
      c[static_cast<size_t>(4 + sw)] = k.count;
      const DEVICE_AT9S_t out = decode(pack_receiver_frame(c));
      const COMP_AT9S_CMD_SwitchPos_t keys[] = {out.data.key_A, out.data.key_B, out.data.key_C,
                                                out.data.key_D, out.data.key_E, out.data.key_F,
                                                out.data.key_G, out.data.key_H};
      const bool reversed = sw == 3 || sw == 4 || sw == 5 || sw == 7;  // D, E, F, H
      for (int other = 0; other < 8; ++other) {
        const COMP_AT9S_CMD_SwitchPos_t want =
            other != sw ? AT9S_CMD_SW_MID : (reversed ? k.reversed : k.normal);
        EXPECT_EQ(keys[other], want) << "count " << k.count << " on switch " << char('A' + sw)
                                     << ", reading " << char('A' + other);
      }
    }
  }
}

TEST(ReceiverDecoding, OnlineUnlessChannelOneIs1000OrChannelTwelveIs300) {
  struct Case {
    std::uint16_t ch1, ch12;
    bool online;
  };
  const Case cases[] = {
      {999, 1002, true},  {1000, 1002, false}, {1001, 1002, true},
      {1002, 300, false}, {1002, 299, true},   {1002, 301, true},
      {1000, 300, false}, {0, 0, true},        {2047, 2047, true},
  };
  for (const Case &k : cases) {
    Channels c = centred();
    c[0] = k.ch1;
    c[11] = k.ch12;
    EXPECT_EQ(decode(pack_receiver_frame(c)).online, k.online) << k.ch1 << " / " << k.ch12;
  }

  // Channel 1 at 1000 marks the link lost whatever the rest of the frame holds.
  Channels full{};
  full.fill(2047);
  full[0] = 1000;
  EXPECT_FALSE(decode(pack_receiver_frame(full)).online);
}

TEST(ReceiverDecoding, StartByteChannelsThirteenOnFlagsAndEndByteAreIgnored) {
  std::mt19937 rng(7);
  Channels c{};
  for (auto &v : c)
    v = static_cast<std::uint16_t>(rng() % 2048);
  c[0] = 1500;  // online
  const ReceiverFrame base = pack_receiver_frame(c);
  const DEVICE_AT9S_t want = decode(base);

  for (int byte : {0, 18, 19, 20, 21, 22, 23, 24}) {
    for (std::uint8_t pattern : {std::uint8_t{0x00}, std::uint8_t{0xFF}, std::uint8_t{0xA5}}) {
      ReceiverFrame f = base;
      f[static_cast<size_t>(byte)] = pattern;
      expect_same(decode(f), want, byte);
    }
  }
  // The top four bits of byte 17 belong to channel 13.
  ReceiverFrame f = base;
  f[17] = static_cast<std::uint8_t>(f[17] ^ 0xF0);
  expect_same(decode(f), want, 17);
}

TEST(ReceiverDecoding, TheZeroFrameIsOnlineWithZeroSticksAndEveryKnobStaysZero) {
  ReceiverFrame full{};
  full.fill(0xFF);
  ReceiverFrame zero{};

  DEVICE_AT9S_t out{};
  for (int n = 0; n < 3; ++n) {
    DEVICE_AT9S_ParseRaw(full.data(), &out);
    DEVICE_AT9S_ParseRaw(zero.data(), &out);
  }
  EXPECT_TRUE(out.online);
  EXPECT_EQ(out.data.ch_l_x, 0.0f);
  EXPECT_EQ(out.data.ch_l_y, 0.0f);
  EXPECT_EQ(out.data.ch_r_x, 0.0f);
  EXPECT_EQ(out.data.ch_r_y, 0.0f);
  for (COMP_AT9S_CMD_SwitchPos_t k :
       {out.data.key_A, out.data.key_B, out.data.key_C, out.data.key_D, out.data.key_E,
        out.data.key_F, out.data.key_G, out.data.key_H})
    EXPECT_EQ(k, AT9S_CMD_SW_ERR);
  EXPECT_EQ(out.data.knob_left, 0.0f);
  EXPECT_EQ(out.data.knob_right, 0.0f);
  EXPECT_EQ(out.data.back_left, 0.0f);
  EXPECT_EQ(out.data.back_right, 0.0f);
}

// ---- the handshake on the board's USART3 and its DMA stream

constexpr sim::UartFormat k8N1{100000, 8, 'N', 1};

TEST(ReceiverHandshake, InitialisesOnceAndRefusesANullRecord) {
  fwtest::ThreadBoard b;
  DEVICE_AT9S_t rec{};
  rec.online = true;
  int8_t null_rec = 0, first = 0, second = 0;
  ASSERT_TRUE(b.run([&] {
    null_rec = DEVICE_AT9S_Init(nullptr);
    first = DEVICE_AT9S_Init(&rec);
    second = DEVICE_AT9S_Init(&rec);
  }));
  EXPECT_EQ(null_rec, -2);
  EXPECT_EQ(first, 0);
  EXPECT_EQ(second, -3);
  EXPECT_TRUE(rec.online);  // the record is not touched
}

TEST(ReceiverHandshake, OneReceptionTakesExactlyTwentyFiveBytesAndWakesTheThread) {
  fwtest::ThreadBoard b;
  static uint8_t buffer[26];
  std::memset(buffer, 0xEE, sizeof buffer);
  Channels c = centred();
  c[0] = 321;
  const ReceiverFrame frame = pack_receiver_frame(c);
  std::array<std::uint8_t, 30> wire{};
  wire.fill(0x55);
  std::copy(frame.begin(), frame.end(), wire.begin());

  DEVICE_AT9S_t rec{};
  int8_t start = -9, busy = -9;
  bool early = true, woken = false, after = true;
  ASSERT_TRUE(b.run([&] {
    DEVICE_AT9S_Init(&rec);
    start = DEVICE_AT9S_StartDmaRecv(buffer);
    busy = DEVICE_AT9S_StartDmaRecv(buffer);  // still receiving
    b.mcu().usart3().send_to_rx(wire, k8N1);  // 25 bytes take 2.5 ms at 100000 baud
    early = DEVICE_AT9S_WaitDmaCplt(2);
    woken = DEVICE_AT9S_WaitDmaCplt(10);
    after = DEVICE_AT9S_WaitDmaCplt(5);  // the flag was taken; the five extra bytes go nowhere
    DEVICE_AT9S_ParseRaw(buffer, &rec);
  }));
  EXPECT_EQ(start, 0);
  EXPECT_EQ(busy, -1);
  EXPECT_FALSE(early);
  EXPECT_TRUE(woken);
  EXPECT_FALSE(after);
  EXPECT_EQ(0, std::memcmp(buffer, frame.data(), frame.size()));
  EXPECT_EQ(buffer[25], 0xEE);  // nothing written past the block
  EXPECT_EQ(r.ch[0], 321);
  EXPECT_FALSE(b.mcu().dma().enabled(0, 1));  // one-shot: the stream stopped after its block
  EXPECT_EQ(b.mcu().diag().count(sim::DiagKind::kMisuse), 0u);
}

TEST(ReceiverHandshake, AFlagSetBeforeTheWaitIsTakenAtOnce) {
  fwtest::ThreadBoard b;
  DEVICE_AT9S_t rec{};
  bool taken = false, again = true;
  uint32_t waited = 99;
  ASSERT_TRUE(b.run([&] {
    DEVICE_AT9S_Init(&rec);
    DEVICE_AT9S_RxCpltCallback();
    const uint32_t t0 = osKernelGetTickCount();
    taken = DEVICE_AT9S_WaitDmaCplt(10);
    waited = osKernelGetTickCount() - t0;
    again = DEVICE_AT9S_WaitDmaCplt(3);
  }));
  EXPECT_TRUE(taken);
  EXPECT_EQ(waited, 0u);
  EXPECT_FALSE(again);
}

TEST(ReceiverHandshake, AReceptionStartsInTheGapAfterAByteStreamNeverInsideIt) {
  fwtest::ThreadBoard b;
  static uint8_t buffer[DEVICE_AT9S_FRAME_LEN];
  std::array<std::uint8_t, 60> stream{};  // 6 ms of bytes, one every 100 us
  stream.fill(0x55);
  DEVICE_AT9S_t rec{};
  UART_HandleTypeDef *huart = BSP_UART_GetHandle(BSP_UART_AT9S_PRO);
  auto now = [&b] { return b.core().now_ns(); };
  int8_t inside = 9, after = 9;
  std::uint64_t stream_end = 0, started = 0;
  ASSERT_TRUE(b.run([&] {
    DEVICE_AT9S_Init(&rec);
    osDelay(1u);
    const std::uint64_t tick = now();
    // A byte lands every 100 us, 50 us off the ticks: one 50 us before the next tick, one after.
    b.mcu().usart3().send_to_rx_at(tick + 50'000, stream, k8N1);
    stream_end = tick + 50'000 + stream.size() * 100'000;
    // Take the bytes as a reception does, up to just after the one before the next tick: the
    // receiver is empty then, and the next byte of the stream comes after the tick.
    while (now() < tick + 960'000)
      if (__HAL_UART_GET_FLAG(huart, UART_FLAG_RXNE)) __HAL_UART_CLEAR_OREFLAG(huart);
    inside = DEVICE_AT9S_StartDmaRecvInGap(buffer, 3u);  // every look falls inside the stream
    after = DEVICE_AT9S_StartDmaRecvInGap(buffer, 10u);
    started = now();
  }));
  EXPECT_EQ(inside, -1);
  EXPECT_EQ(after, 0);
  // Two quiet looks a tick apart after the stream's last byte.
  EXPECT_GE(started, stream_end + 1'000'000);
  EXPECT_TRUE(b.mcu().dma().enabled(0, 1));
  EXPECT_EQ(b.mcu().dma().ndtr(0, 1), DEVICE_AT9S_FRAME_LEN);  // not a byte of the stream in it
}

}  // namespace
