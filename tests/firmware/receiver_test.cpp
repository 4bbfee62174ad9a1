// The booted firmware against the receiver model on PC11: the road of one frame from the wire to
// quad.cmd, frames that start in the middle of a reception or lose a byte, the link-loss rules,
// the pilot arming and locking the motors from the transmitter, and garbage on the line.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <nlohmann/json.hpp>
#include <ostream>
#include <string>
#include <vector>

#include "device/at9s_pro.h"
#include "module/quad.h"
#include "sim/mcu/mcu.h"
#include "sim_rtos.h"
#include "task/user_task.h"
#include "tests/support/fw_board.h"
#include "tests/support/receiver_frame.h"

extern uint8_t cmd_buffer[DEVICE_AT9S_FRAME_LEN];

namespace {

using fwtest::kMs;
using sim::ReceiverModel;
using sim::SwitchPosition;
using sim::Transmitter;
using sim::TxSwitch;

constexpr int kRxDmaCtrl = 0, kRxDmaStream = 1;  // DMA1 stream 1 serves USART3 reception

std::string hex(const void *p, std::size_t n) {
  static const char digits[] = "0123456789abcdef";
  std::string s;
  const auto *b = static_cast<const std::uint8_t *>(p);
  for (std::size_t i = 0; i < n; ++i) {
    s.push_back(digits[b[i] >> 4]);
    s.push_back(digits[b[i] & 15]);
  }
  return s;
}
std::string hex(const Quad_CMD_t &c) {
  return hex(&c, sizeof c);
}

struct Put {
  std::uint64_t ns;
  std::string bytes;
};

// The command thread's kernel events, in order, from the trace.
std::vector<nlohmann::json> cmd_events() {
  const auto trace = nlohmann::json::parse(sim::rtos::trace_json());
  int tid = -1;
  for (const auto &e : trace["traceEvents"])
    if (e.value("ph", "") == "M" && e.value("name", "") == "thread_name" &&
        e["args"].value("name", "") == "cmd")
      tid = e["tid"].get<int>();
  std::vector<nlohmann::json> out;
  for (const auto &e : trace["traceEvents"])
    if (e.value("ph", "") == "i" && e.value("tid", -2) == tid) out.push_back(e);
  return out;
}

// Every command the command thread put on quad.cmd (stored or dropped by a full queue).
std::vector<Put> cmd_puts() {
  std::vector<Put> out;
  for (const auto &e : cmd_events()) {
    const std::string n = e.value("name", "");
    if (n != "put" && n != "put (full, dropped)") continue;
    out.push_back({static_cast<std::uint64_t>(e["ts"].get<double>() * 1000.0 + 0.5),
                   e["args"].value("bytes", "")});
  }
  return out;
}

// The command a pilot's sticks at their end stops give, switch C up, link up.
Quad_CMD_t command(float rol, float pit, float throttle, float yaw) {
  Quad_CMD_t c{};
  c.online = true;
  c.throttle = throttle;
  c.yaw = yaw;
  c.rol = rol;
  c.pit = pit;
  return c;
}
// Two pilots' commands that differ in every stick; neither is the arming gesture.
const Quad_CMD_t kCmdA = command(1, -1, 0, -1);
const Quad_CMD_t kCmdB = command(-1, 1, 1, 1);
void hold_a(Transmitter &tx) {
  tx.set_sticks(1, -1, 0, -1);
}
void hold_b(Transmitter &tx) {
  tx.set_sticks(-1, 1, 1, 1);
}

// The firmware with the receiver fitted but not yet powered, booted up to the command thread's
// first reception (or the first one it arms).
struct Rig {
  explicit Rig(sim::ReceiverMode mode = sim::ReceiverMode::kNormal,
               sim::ReceiverFraming framing = sim::ReceiverFraming::k8N1)
      : board(config(mode, framing)), rx(*board.receiver()) {
    EXPECT_EQ(board.run_to_setup_done(), sim::Ending::kConditionMet);
    sim::rtos::trace_enable(true);
    EXPECT_EQ(
        board.run_until([this] { return board.mcu().dma().enabled(kRxDmaCtrl, kRxDmaStream); },
                        100 * kMs),
        sim::Ending::kConditionMet);
  }
  static sim::run::MachineConfig config(sim::ReceiverMode mode, sim::ReceiverFraming framing) {
    sim::run::MachineConfig c;
    c.receiver.powered = false;
    c.receiver.mode = mode;
    c.receiver.framing = framing;
    c.record.push_back({sim::PC(11), "rx"});
    return c;
  }
  // Runs in half-millisecond steps, noting when each frame started on the wire.
  void run_ms(unsigned ms) {
    for (unsigned i = 0; i < 2 * ms; ++i) {
      ASSERT_EQ(board.run_for(kMs / 2), sim::Ending::kRanToEnd);
      if (rx.frames_started() != frames_seen) {
        frames_seen = rx.frames_started();
        frame_starts.push_back(rx.last_frame_start_ns());
      }
    }
  }
  std::uint64_t now() { return board.board().core().now_ns(); }

  fwtest::FirmwareBoard board;
  ReceiverModel &rx;
  std::uint64_t frames_seen = 0;
  std::vector<std::uint64_t> frame_starts;
};

// ---- the road of one frame

TEST(ReceiverPath, OneFrameGoesFromThePinThroughTheDmaAndTheMappingOntoTheCommandQueue) {
  Rig rig;
  hold_a(rig.rx.transmitter());
  // The receiver comes up idle, 1 ms before its next frame.
  rig.rx.power_up_at_phase(rig.rx.frame_interval_ns() - kMs);
  const std::uint64_t t0 = rig.now() + kMs;
  rig.run_ms(10);

  // The 25 bytes on PC11, read back from the recorded waveform as an 8N1 line at 100000 baud: each
  // start bit where its byte belongs, 100 us apart, carrying the frame the sticks make.
  const auto want = testsupport::pack_receiver_frame(rig.rx.transmitter().channels());
  std::vector<sim::Waveforms::Change> ch;
  for (const auto &c : rig.board.mcu().waves().changes())
    if (rig.board.mcu().waves().signals()[c.signal].pin == sim::PC(11)) ch.push_back(c);
  auto level_at = [&](std::uint64_t t) {
    bool l = false;
    for (const auto &c : ch)
      if (c.ns <= t) l = c.level;
    return l;
  };
  std::vector<std::uint8_t> got;
  std::vector<std::uint64_t> start_ns;
  for (std::size_t i = 0; i < ch.size(); ++i) {
    if (ch[i].level || (!start_ns.empty() && ch[i].ns < start_ns.back() + 100'000)) continue;
    start_ns.push_back(ch[i].ns);
    std::uint8_t b = 0;
    for (unsigned bit = 0; bit < 8; ++bit)
      if (level_at(ch[i].ns + 15'000 + bit * 10'000)) b = static_cast<std::uint8_t>(b | 1u << bit);
    EXPECT_TRUE(level_at(ch[i].ns + 95'000)) << "stop bit of byte " << got.size();
    got.push_back(b);
  }
  ASSERT_EQ(got.size(), 25u);
  EXPECT_EQ(std::vector<std::uint8_t>(want.begin(), want.end()), got);
  for (std::size_t i = 0; i < start_ns.size(); ++i)
    EXPECT_EQ(start_ns[i], t0 + i * 100'000) << i;

  // The DMA completion wakes the command thread with its flag when the 25th stop bit is in; the
  // thread decodes the raw counts, maps them and puts the pilot's command.
  const auto ev = cmd_events();
  std::size_t woken = ev.size();
  for (std::size_t i = 0; i < ev.size() && woken == ev.size(); ++i)
    if (ev[i].value("name", "") == "flags woken") woken = i;
  ASSERT_LT(woken, ev.size());
  EXPECT_EQ(ev[woken]["args"].value("flags", 0u), 0x100000u);
  const double woken_us = ev[woken]["ts"].get<double>() - static_cast<double>(t0) / 1e3;
  EXPECT_GE(woken_us, 2500.0);
  EXPECT_LT(woken_us, 2550.0);
  std::size_t put = woken;
  while (put < ev.size() && ev[put].value("name", "").rfind("put", 0) != 0)
    ++put;
  ASSERT_LT(put, ev.size());
  EXPECT_EQ(ev[put]["args"].value("queue", ""), "queue 7");  // quad.cmd
  EXPECT_EQ(ev[put]["args"].value("bytes", ""), hex(kCmdA));
  const auto c = rig.rx.transmitter().channels();
  for (int k = 0; k < 4; ++k)
    EXPECT_EQ(r.ch[k], c[static_cast<std::size_t>(k)]) << "channel " << k + 1;
  for (int k = 0; k < 8; ++k)
    EXPECT_EQ(r.sw[k], c[static_cast<std::size_t>(4 + k)]) << "channel " << k + 5;
  // The next reception is armed into the same buffer, waiting for a whole frame.
  EXPECT_TRUE(rig.board.mcu().dma().enabled(kRxDmaCtrl, kRxDmaStream));
  EXPECT_EQ(rig.board.mcu().dma().ndtr(kRxDmaCtrl, kRxDmaStream), 25u);
  EXPECT_EQ(rig.board.mcu().diag().count(sim::DiagKind::kMisuse), 0u);
}

// ---- frames out of step with the reception

struct Misalignment {
  const char *name;
  sim::ReceiverMode mode;
  sim::ReceiverFraming framing;
  int power_up_byte;  // the receiver comes up this many byte times into a frame
  bool drop_byte;     // a running, aligned stream loses one byte
};

// Each case boots the firmware once, so each runs in its own test (its own process).
const Misalignment kMisalignments[] = {
    {"PowerUpOneByteIntoAFrame", sim::ReceiverMode::kNormal, sim::ReceiverFraming::k8N1, 1, false},
    {"PowerUpTwelveBytesIntoAFrame", sim::ReceiverMode::kNormal, sim::ReceiverFraming::k8N1, 12,
     false},
    {"PowerUpOnTheEndByte", sim::ReceiverMode::kNormal, sim::ReceiverFraming::k8N1, 24, false},
    {"PowerUpTwelveBytesIn7msFrames", sim::ReceiverMode::kHighSpeed, sim::ReceiverFraming::k8N1, 12,
     false},
    {"PowerUpTwelveBytesIn7msFramesIn8E2", sim::ReceiverMode::kHighSpeed,
     sim::ReceiverFraming::k8E2, 12, false},
    {"OneByteDroppedFromARunningStream", sim::ReceiverMode::kNormal, sim::ReceiverFraming::k8N1, 0,
     true},
    {"OneByteDroppedFrom7msFrames", sim::ReceiverMode::kHighSpeed, sim::ReceiverFraming::k8N1, 0,
     true},
};

void PrintTo(const Misalignment &m, std::ostream *os) {
  *os << m.name;
}

class FramesOutOfStep : public ::testing::TestWithParam<Misalignment> {};

// The firmware must publish nothing but the pilot's command (or the zero command before the first
// frame), and have the pilot's new command out within two frames of the event.
TEST_P(FramesOutOfStep, OnlyThePilotsCommandsArePublishedAndAlignmentComesBackWithinTwoFrames) {
  {
    const Misalignment &k = GetParam();
    SCOPED_TRACE(k.name);
    Rig rig(k.mode, k.framing);
    Transmitter &tx = rig.rx.transmitter();
    std::uint64_t event_ns = 0;
    if (k.drop_byte) {
      hold_a(tx);
      rig.rx.power_up_at_phase(0);  // aligned with the first reception
      rig.run_ms(100);
      // Mid-frame: byte 10 of the next frame is lost; the pilot moves the sticks at that moment.
      ASSERT_EQ(rig.board.run_to(rig.rx.next_frame_start_ns() + 9 * rig.rx.byte_ns() + 1000),
                sim::Ending::kRanToEnd);
      rig.rx.drop_next_byte();
      hold_b(tx);
    } else {
      hold_b(tx);
      rig.rx.power_up_at_phase(static_cast<std::uint64_t>(k.power_up_byte) * rig.rx.byte_ns());
    }
    event_ns = rig.now();
    rig.run_ms(300);

    const std::string a = hex(kCmdA), b = hex(kCmdB), zero = hex(Quad_CMD_t{});
    int foreign = 0;
    std::uint64_t first_b_ns = 0;
    for (const Put &p : cmd_puts()) {
      if (p.ns < event_ns) continue;
      if (p.bytes == b) {
        if (!first_b_ns) first_b_ns = p.ns;
      } else if (p.bytes != (k.drop_byte ? a : zero) || first_b_ns) {
        ++foreign;
      }
    }
    // Which frame since the event the first of the pilot's new commands came from (0: the one in
    // progress at the event).
    int frame = -1;
    const std::uint64_t frame_ns = 25 * rig.rx.byte_ns();
    for (std::size_t i = 0; i < rig.frame_starts.size(); ++i) {
      const std::uint64_t s = rig.frame_starts[i];
      if (s + frame_ns <= first_b_ns) frame = static_cast<int>(i);
    }
    int first_frame_after_event = 0;
    while (first_frame_after_event < static_cast<int>(rig.frame_starts.size()) &&
           rig.frame_starts[static_cast<std::size_t>(first_frame_after_event)] + frame_ns <
               event_ns)
      ++first_frame_after_event;
    std::printf("[ figures ] %s: %d commands not the pilot's; first pilot command from frame %d\n",
                k.name, foreign, first_b_ns ? frame - first_frame_after_event : -1);
    EXPECT_EQ(foreign, 0);
    ASSERT_NE(first_b_ns, 0u) << "the pilot's command was never published";
    EXPECT_LE(frame - first_frame_after_event, 2);
    EXPECT_EQ(rig.board.mcu().diag().count(sim::DiagKind::kMisuse), 0u);
  }
}

INSTANTIATE_TEST_SUITE_P(ReceiverPath, FramesOutOfStep, ::testing::ValuesIn(kMisalignments),
                         [](const auto &c) { return std::string(c.param.name); });

}  // namespace
