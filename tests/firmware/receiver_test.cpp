// The booted firmware against the receiver model on PC11: the road of one frame from the wire to
// quad.cmd, frames that start in the middle of a reception or lose a byte, the link-loss rules,
// the pilot arming and locking the motors from the transmitter, and garbage on the line.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <nlohmann/json.hpp>
#include <ostream>
#include <random>
#include <string>
#include <vector>

#include "device/at9s_pro.h"
#include "main.h"
#include "module/quad.h"
#include "sim/mcu/mcu.h"
#include "sim_rtos.h"
#include "task/user_task.h"
#include "tests/support/fw_board.h"
#include "tests/support/hex.h"
#include "tests/support/receiver_frame.h"

extern uint8_t cmd_buffer[DEVICE_AT9S_FRAME_LEN];

namespace {

using fwtest::kMs;
using sim::ReceiverModel;
using sim::SwitchPosition;
using sim::Transmitter;
using sim::TxSwitch;

constexpr int kRxDmaCtrl = 0, kRxDmaStream = 1;  // DMA1 stream 1 serves USART3 reception

using simtest::hex;
std::string hex(const Quad_CMD_t &c) {
  return hex(&c, sizeof c);
}

Quad_CMD_t unhex(const std::string &h) {
  Quad_CMD_t c{};
  auto *b = reinterpret_cast<std::uint8_t *>(&c);
  for (std::size_t i = 0; i < sizeof c && 2 * i + 1 < h.size(); ++i)
    b[i] = static_cast<std::uint8_t>(std::stoul(h.substr(2 * i, 2), nullptr, 16));
  return c;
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
      : board(config(mode, framing)), rx(*board.part<sim::ReceiverModel>()) {
    EXPECT_EQ(board.run_to_setup_done(), sim::Ending::kConditionMet);
    sim::rtos::trace_enable(true);
    EXPECT_EQ(
        board.run_until([this] { return board.mcu().dma().enabled(kRxDmaCtrl, kRxDmaStream); },
                        100 * kMs),
        sim::Ending::kConditionMet);
  }
  static sim::machine::MachineConfig config(sim::ReceiverMode mode, sim::ReceiverFraming framing) {
    sim::machine::MachineConfig c;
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

// A real serial-bus receiver sends 8E2; the board's USART3 takes 8N1 and reads the parity bit as
// its stop bit: bytes with an even number of ones (parity bit 0) raise a framing error, nothing
// handles it, and the data bits still arrive. The frame takes 3 ms instead of 2.5 ms.
TEST(ReceiverPath, An8E2ReceiverOnThe8N1LineRaisesFramingErrorsYetItsFramesDecode) {
  Rig rig(sim::ReceiverMode::kNormal, sim::ReceiverFraming::k8E2);
  hold_a(rig.rx.transmitter());
  rig.rx.power_up_at_phase(rig.rx.frame_interval_ns() - kMs);
  const std::uint64_t t0 = rig.now() + kMs;
  // The flag shows while a frame comes in; the next start of a reception clears it.
  std::uint32_t seen = 0;
  for (int i = 0; i < 400; ++i) {
    ASSERT_EQ(rig.board.run_for(kMs / 10), sim::Ending::kRanToEnd);
    seen |= rig.board.mcu().usart3().sr();
  }
  EXPECT_NE(seen & USART_SR_FE, 0u);
  const auto ev = cmd_events();
  std::uint64_t woken_ns = 0;
  for (const auto &e : ev)
    if (!woken_ns && e.value("name", "") == "flags woken")
      woken_ns = static_cast<std::uint64_t>(e["ts"].get<double>() * 1000.0);
  EXPECT_GE(woken_ns, t0 + 3000 * 1000);
  EXPECT_LT(woken_ns, t0 + 3050 * 1000);
  EXPECT_EQ(cmd_puts().back().bytes, hex(kCmdA));
}

// ---- the failure rules that stay: offline frames lock, silence republishes the last command

TEST(ReceiverPath, AFailsafeFrameLocksTheOutputsAndASilentLinkLeavesTheLastCommandRepublished) {
  Rig rig;
  Transmitter &tx = rig.rx.transmitter();
  hold_a(tx);
  rig.rx.power_up_at_phase(0);
  rig.run_ms(100);
  ASSERT_FALSE(cmd_puts().empty());
  EXPECT_EQ(cmd_puts().back().bytes, hex(kCmdA));

  // Failsafe frames (channel 1 at 1000, channel 12 at 300, switch C centred): offline, locked.
  rig.rx.link_lost_failsafe();
  rig.run_ms(50);
  const Quad_CMD_t failsafe = unhex(cmd_puts().back().bytes);
  EXPECT_FALSE(failsafe.online);
  EXPECT_TRUE(failsafe.lockoutput);
  EXPECT_FALSE(failsafe.stop);
  EXPECT_FLOAT_EQ(failsafe.throttle, 0.0f);

  // The link comes back with switch C up: the lock is released by the first such frame.
  rig.rx.link_regained();
  rig.run_ms(50);
  EXPECT_EQ(cmd_puts().back().bytes, hex(kCmdA));

  // The receiver falls silent: the last command, online included, goes out after every 10-tick
  // wait.
  rig.rx.link_lost_silent();
  const std::uint64_t silent_ns = rig.now() + 3 * kMs;  // after the frame in progress
  rig.run_ms(200);
  std::vector<std::uint64_t> at;
  for (const Put &p : cmd_puts()) {
    if (p.ns < silent_ns) continue;
    EXPECT_EQ(p.bytes, hex(kCmdA));
    at.push_back(p.ns);
  }
  ASSERT_GE(at.size(), 18u);
  for (std::size_t i = 1; i < at.size(); ++i)
    EXPECT_NEAR(static_cast<double>(at[i] - at[i - 1]), 10e6, 0.1e6) << i;
}

// ---- the pilot at the transmitter

// Pulse width of motor 1 (TIM1 CH1, 1 MHz) in microseconds; every motor gets the same here.
std::uint64_t motor_us(sim::Mcu &mcu) {
  return mcu.tim1().channel(1).high_ns / 1000u;
}

TEST(ReceiverPath, TheArmingGestureOnTheSticksArmsAndSwitchCAndFailsafeLockTheMotors) {
  // The machine as it comes: the receiver powered from power-on, sending every 14 ms.
  fwtest::FirmwareBoard b;
  ReceiverModel &rx = *b.part<sim::ReceiverModel>();
  Transmitter &tx = rx.transmitter();
  auto tick = [] { return sim::rtos::tick_count64(); };
  auto run_to_tick = [&](std::uint64_t t) {
    ASSERT_EQ(b.board().run_until([&] { return tick() >= t; }, 10'000 * kMs),
              sim::Ending::kConditionMet);
  };

  // The gesture from before the flight controller's first step (tick 3000) to tick 4200.
  tx.hold_arming_gesture();
  std::uint64_t armed = 0;
  while (tick() < 4200) {
    ASSERT_EQ(b.run_for(kMs), sim::Ending::kRanToEnd);
    if (!armed && arm_flag) armed = tick();
    if (tick() > 3010) {
      ASSERT_EQ(motor_us(b.mcu()), 1100u) << tick();  // disarmed, throttle 0
    }
  }
  EXPECT_GE(armed, 4000u);
  EXPECT_LE(armed, 4020u);  // the hold is seen at the frames' pace
  tx.centre_sticks();

  // The idle pulse through the spin-up, then the control cycle's own outputs.
  std::uint64_t left = 0;
  while (!left && tick() < armed + 3100) {
    ASSERT_EQ(b.run_for(kMs), sim::Ending::kRanToEnd);
    if (motor_us(b.mcu()) != 1100u) left = tick();
  }
  EXPECT_GT(left, armed + 2000);
  EXPECT_LE(left, armed + 3010);
  run_to_tick(left + 100);
  const std::uint64_t running_us = motor_us(b.mcu());
  EXPECT_GE(running_us, 1184u);
  std::printf(
      "[ figures ] armed at tick %llu, motors left 1100 us at tick %llu, running at %llu us\n",
      static_cast<unsigned long long>(armed), static_cast<unsigned long long>(left),
      static_cast<unsigned long long>(running_us));

  // Switch C in the middle: outputs locked at duty 0 within a frame and a PWM period; up again:
  // released.
  tx.set_switch(TxSwitch::kC, SwitchPosition::kMid);
  run_to_tick(tick() + 25);
  EXPECT_EQ(motor_us(b.mcu()), 0u);
  tx.set_switch(TxSwitch::kC, SwitchPosition::kUp);
  run_to_tick(tick() + 25);
  EXPECT_GE(motor_us(b.mcu()), 1184u);

  // The link lost with the receiver sending its failsafe values: locked.
  rx.link_lost_failsafe();
  run_to_tick(tick() + 25);
  EXPECT_EQ(motor_us(b.mcu()), 0u);
  EXPECT_EQ(b.mcu().diag().count(sim::DiagKind::kMisuse), 0u);
}

// ---- bad input

// Random bytes, bursts, wrong rates and framing (framing errors), corrupted and lost bytes over
// and between the pilot's frames, from a fixed seed; one stretch of garbage with no gap at all.
TEST(ReceiverPath, GarbageOnTheReceivePinNeitherStallsNorOverrunsTheBufferNorArms) {
  fwtest::FirmwareBoard b;
  ReceiverModel &rx = *b.part<sim::ReceiverModel>();
  std::mt19937_64 rng(11);
  std::uniform_int_distribution<int> action(0, 5), value(0, 255), burst(1, 60);
  auto check_reception = [&] {
    if (!b.mcu().dma().enabled(kRxDmaCtrl, kRxDmaStream)) return;
    ASSERT_EQ(huart3.pRxBuffPtr, cmd_buffer);
    ASSERT_EQ(huart3.RxXferSize, DEVICE_AT9S_FRAME_LEN);
    ASSERT_LE(b.mcu().dma().ndtr(kRxDmaCtrl, kRxDmaStream), DEVICE_AT9S_FRAME_LEN);
  };
  std::uint64_t trace_from = 0;
  for (unsigned ms = 0; ms < 5000; ++ms) {
    ASSERT_EQ(b.run_for(kMs), sim::Ending::kRanToEnd) << ms;
    ASSERT_NO_FATAL_FAILURE(check_reception()) << ms;
    ASSERT_FALSE(arm_flag) << ms;
    if (ms == 3500) {
      sim::rtos::trace_enable(true);
      trace_from = b.board().core().now_ns();
      rx.noise_burst(3000);  // about 350 ms of the line never falling quiet
    }
    if (ms % 7 != 0 || (ms >= 3500 && ms < 3900)) continue;
    switch (action(rng)) {
      case 0:
        rx.noise_burst(static_cast<std::size_t>(burst(rng)));
        break;
      case 1:
        rx.corrupt_next_byte(static_cast<std::uint8_t>(value(rng)));
        break;
      case 2:
        rx.drop_next_byte();
        break;
      case 3: {
        // Something that looks like frame edges: end and start bytes among random ones.
        const std::uint8_t fake[] = {0x00, 0x0F, static_cast<std::uint8_t>(value(rng)), 0x00, 0x0F};
        rx.send_raw(fake, rx.format());
        break;
      }
      default:
        break;  // the pilot's frames alone
    }
  }
  // The command thread never stopped publishing: at most one hunt for a quiet line (up to ten
  // ticks) and one wait (ten ticks) between two commands.
  std::uint64_t last = trace_from, worst = 0;
  for (const Put &p : cmd_puts()) {
    worst = std::max(worst, p.ns - last);
    last = p.ns;
  }
  EXPECT_LE(worst, 22 * kMs);
  EXPECT_GT(b.mcu().usart3().bytes_received(), 10'000u);
  EXPECT_EQ(b.mcu().diag().count(sim::DiagKind::kMisuse), 0u);
}

// The re-arm after a whole frame can be refused (here the UART's handle is held locked for 40 ms,
// longer than two frames); the reception must start again once the handle is free.
TEST(ReceiverPath, AReceptionWhoseReArmIsRefusedStartsAgainOnceItCan) {
  Rig rig;
  Transmitter &tx = rig.rx.transmitter();
  hold_a(tx);
  rig.rx.power_up_at_phase(0);
  rig.run_ms(100);
  huart3.Lock = HAL_LOCKED;
  rig.run_ms(40);
  huart3.Lock = HAL_UNLOCKED;
  hold_b(tx);
  const std::uint64_t freed = rig.now();
  rig.run_ms(100);
  std::uint64_t first_b = 0;
  for (const Put &p : cmd_puts())
    if (p.ns >= freed && p.bytes == hex(kCmdB) && !first_b) first_b = p.ns;
  ASSERT_NE(first_b, 0u) << "no frame was received after the refused re-arm";
  EXPECT_LE(first_b - freed, 3 * rig.rx.frame_interval_ns());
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
