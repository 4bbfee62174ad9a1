// The command thread on the booted firmware: with no receiver on PC11 it republishes the zero
// command after every 10-tick wait, and a frame on the receive pin reaches quad.cmd as its mapped
// command, with the reception armed again.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "module/quad.h"
#include "sim/mcu/mcu.h"
#include "sim_rtos.h"
#include "task/user_task.h"
#include "tests/support/fw_board.h"
#include "tests/support/hex.h"
#include "tests/support/receiver_frame.h"

namespace {

using fwtest::kMs;

constexpr sim::UartFormat k8N1{100000, 8, 'N', 1};
constexpr int kRxDmaCtrl = 0, kRxDmaStream = 1;  // DMA1 stream 1 serves USART3 reception

// The firmware with nothing on PC11 but what a test sends itself.
sim::machine::MachineConfig without_receiver() {
  sim::machine::MachineConfig c;
  c.receiver.present = false;
  return c;
}

using simtest::hex;

// The kernel events of the thread named `name`, in order.
std::vector<nlohmann::json> thread_events(const std::string &name) {
  const auto trace = nlohmann::json::parse(sim::rtos::trace_json());
  int tid = -1;
  for (const auto &e : trace["traceEvents"]) {
    if (e.value("ph", "") == "M" && e.value("name", "") == "thread_name" &&
        e["args"].value("name", "") == name) {
      tid = e["tid"].get<int>();
    }
  }
  std::vector<nlohmann::json> out;
  for (const auto &e : trace["traceEvents"]) {
    if (e.value("ph", "") == "i" && e.value("tid", -2) == tid) out.push_back(e);
  }
  return out;
}

bool is_put(const nlohmann::json &e) {
  const std::string n = e.value("name", "");
  return n == "put" || n == "put (full, dropped)";
}

TEST(CommandThread, WithoutAReceiverTheZeroCommandIsPutAfterEveryTenTickWait) {
  fwtest::FirmwareBoard b(without_receiver());
  ASSERT_EQ(b.run_to_setup_done(), sim::Ending::kConditionMet);
  sim::rtos::trace_enable(true);
  ASSERT_EQ(b.run_for(200 * kMs), sim::Ending::kRanToEnd);

  // Nothing on the receive line, and the first reception still waiting for its 25 bytes.
  EXPECT_EQ(b.mcu().usart3().bytes_received(), 0u);
  EXPECT_EQ(b.mcu().usart3().bytes_lost(), 0u);
  EXPECT_TRUE(b.mcu().dma().enabled(kRxDmaCtrl, kRxDmaStream));
  EXPECT_EQ(b.mcu().dma().ndtr(kRxDmaCtrl, kRxDmaStream), 25u);

  const auto ev = thread_events("cmd");
  const Quad_CMD_t zero{};
  const std::string zero_bytes = hex(&zero, sizeof zero);
  std::vector<double> put_us;
  for (size_t i = 0; i < ev.size(); ++i) {
    if (!is_put(ev[i])) continue;
    // Each put follows a wait for the frame flag that timed out after 10 ticks.
    ASSERT_GE(i, 2u);
    EXPECT_EQ(ev[i - 1].value("name", ""), "flags timeout") << i;
    EXPECT_EQ(ev[i - 2].value("name", ""), "flags wait") << i;
    EXPECT_EQ(ev[i - 2]["args"].value("mask", 0u), 0x100000u) << i;
    EXPECT_EQ(ev[i - 2]["args"].value("timeout", 0u), 10u) << i;
    EXPECT_EQ(ev[i]["args"].value("queue", ""), "queue 7") << i;  // quad.cmd
    EXPECT_EQ(ev[i]["args"].value("bytes", ""), zero_bytes) << i;
    put_us.push_back(ev[i]["ts"].get<double>());
  }
  // 200 ms: about twenty puts, ten ticks apart. The flight-control thread does not read yet, so
  // the first three fill the queue and the rest are dropped.
  ASSERT_GE(put_us.size(), 19u);
  ASSERT_LE(put_us.size(), 20u);
  for (size_t n = 1; n < put_us.size(); ++n)
    EXPECT_NEAR(put_us[n] - put_us[n - 1], 10000.0, 50.0) << n;
  int stored = 0;
  for (const auto &e : ev)
    if (e.value("name", "") == "put") ++stored;
  EXPECT_EQ(stored, 3);
  EXPECT_EQ(b.mcu().diag().count(sim::DiagKind::kMisuse), 0u);
}

TEST(CommandThread, AFrameOnTheReceivePinIsPublishedAsItsMappedCommand) {
  fwtest::FirmwareBoard b(without_receiver());
  ASSERT_EQ(b.run_to_setup_done(), sim::Ending::kConditionMet);
  ASSERT_EQ(b.run_for(50 * kMs), sim::Ending::kRanToEnd);
  sim::rtos::trace_enable(true);

  // Sticks at end points and centre, switch C up, online.
  std::array<std::uint16_t, 16> ch{};
  ch.fill(1002);
  ch[0] = 903;   // right x: 0
  ch[1] = 221;   // right y: -1
  ch[2] = 1555;  // left y (throttle): 1
  ch[3] = 1596;  // left x: +1
  ch[6] = 400;   // switch C up
  const auto frame = testsupport::pack_receiver_frame(ch);
  const std::uint64_t sent_ns = b.board().core().now_ns();
  b.mcu().usart3().send_to_rx(frame, k8N1);
  ASSERT_EQ(b.run_for(20 * kMs), sim::Ending::kRanToEnd);

  Quad_CMD_t want{};
  want.online = true;
  want.throttle = 1.0f;
  want.yaw = 1.0f;
  want.rol = 0.0f;
  want.pit = -1.0f;
  const std::string want_bytes = hex(&want, sizeof want);

  const auto ev = thread_events("cmd");
  size_t woken = ev.size(), put = ev.size();
  for (size_t i = 0; i < ev.size(); ++i) {
    if (woken == ev.size() && ev[i].value("name", "") == "flags woken") woken = i;
    if (woken != ev.size() && is_put(ev[i])) {
      put = i;
      break;
    }
  }
  ASSERT_LT(woken, ev.size()) << "the frame never woke the command thread";
  ASSERT_LT(put, ev.size());
  EXPECT_EQ(ev[woken]["args"].value("flags", 0u), 0x100000u);
  EXPECT_EQ(ev[put]["args"].value("queue", ""), "queue 7");
  EXPECT_EQ(ev[put]["args"].value("bytes", ""), want_bytes);
  // The thread wakes when the 25th byte is in: 2.5 ms of wire time after the first start bit.
  const double woken_after_us = ev[woken]["ts"].get<double>() - static_cast<double>(sent_ns) / 1e3;
  EXPECT_GE(woken_after_us, 2500.0);
  EXPECT_LT(woken_after_us, 2600.0);

  // The next reception is armed and waiting for a whole frame.
  EXPECT_TRUE(b.mcu().dma().enabled(kRxDmaCtrl, kRxDmaStream));
  EXPECT_EQ(b.mcu().dma().ndtr(kRxDmaCtrl, kRxDmaStream), 25u);

  // With no further frame, the same command is republished every ten ticks.
  int republished = 0;
  for (size_t i = put + 1; i < ev.size(); ++i) {
    if (!is_put(ev[i])) continue;
    EXPECT_EQ(ev[i]["args"].value("bytes", ""), want_bytes) << i;
    ++republished;
  }
  EXPECT_GE(republished, 1);
  EXPECT_EQ(b.mcu().diag().count(sim::DiagKind::kMisuse), 0u);
}

}  // namespace
