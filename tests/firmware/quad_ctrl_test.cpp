// The flight-control thread on the booted firmware: when it takes its first step, its pace and the
// order of its queue reads, and the whole arming sequence as the motor pins show it.
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "cmsis_os2.h"
#include "module/quad.h"
#include "sim/mcu/mcu.h"
#include "sim_rtos.h"
#include "task/user_task.h"
#include "tests/support/fw_board.h"

namespace {

using fwtest::kMs;

constexpr int kMotorChannels[4] = {1, 2, 3, 4};  // TIM1 CH1..CH4 drive motors 1..4

// No receiver on PC11: the command thread publishes the zero command every ten ticks.
sim::machine::MachineConfig without_receiver() {
  sim::machine::MachineConfig c;
  c.receiver.present = false;
  return c;
}

// Pulse widths of the four motor outputs, in microseconds (TIM1 counts at 1 MHz).
std::array<std::uint64_t, 4> motor_pulses_us(sim::Mcu &mcu) {
  std::array<std::uint64_t, 4> p{};
  for (int i = 0; i < 4; ++i)
    p[static_cast<size_t>(i)] = mcu.tim1().channel(kMotorChannels[i]).high_ns / 1000u;
  return p;
}

// The flight-control thread's kernel events, in order, from the trace.
std::vector<nlohmann::json> quad_ctrl_events() {
  const auto trace = nlohmann::json::parse(sim::rtos::trace_json());
  int tid = -1;
  for (const auto &e : trace["traceEvents"]) {
    if (e.value("ph", "") == "M" && e.value("name", "") == "thread_name" &&
        e["args"].value("name", "") == "quad_ctrl") {
      tid = e["tid"].get<int>();
    }
  }
  std::vector<nlohmann::json> out;
  for (const auto &e : trace["traceEvents"]) {
    if (e.value("ph", "") == "i" && e.value("tid", -2) == tid) out.push_back(e);
  }
  return out;
}

TEST(QuadCtrlThread, FirstStepAt3000TicksThenOneStepEveryTickOnTheZeroState) {
  fwtest::FirmwareBoard b(fwtest::imu_absent(without_receiver()));
  ASSERT_EQ(b.run_to_setup_done(), sim::Ending::kConditionMet);
  sim::rtos::trace_enable(true);

  // Nothing of the controller runs before its start delay: the motor outputs stay off.
  ASSERT_EQ(b.board().run_until([] { return sim::rtos::tick_count64() >= 2999; }, 4000 * kMs),
            sim::Ending::kConditionMet);
  for (int ch : kMotorChannels)
    EXPECT_FALSE(b.mcu().tim1().channel(ch).output_enabled) << ch;

  // The first step's first read of a queue comes inside tick 3000. The height thread reads and
  // fills queues of its own before that, so the flight-control thread's events are picked out.
  ASSERT_EQ(b.board().run_until([] { return sim::rtos::tick_count64() >= 3000; }, 100 * kMs),
            sim::Ending::kConditionMet);
  const double tick_3000_us = static_cast<double>(b.board().core().now_ns()) / 1000.0;
  ASSERT_EQ(b.run_for(60 * kMs), sim::Ending::kRanToEnd);
  for (int ch : kMotorChannels)
    EXPECT_TRUE(b.mcu().tim1().channel(ch).output_enabled) << ch;

  // Start delay, then per tick: the six reads in their order and the wait for the next tick. The
  // attitude queues have no producer with the IMU absent and stay empty; height and vertical
  // speed come from the height thread, which with no barometer publishes zeros; the command queue
  // holds what the command thread, with no receiver, publishes every ten ticks: all zero.
  const auto ev = quad_ctrl_events();
  ASSERT_GE(ev.size(), 3u);
  EXPECT_EQ(ev[0].value("name", ""), "thread created");
  EXPECT_EQ(ev[1].value("name", ""), "delay");
  EXPECT_EQ(ev[1]["args"].value("ticks", 0u), 3000u);
  EXPECT_GE(ev[2]["ts"].get<double>(), tick_3000_us);
  EXPECT_LT(ev[2]["ts"].get<double>(), tick_3000_us + 1000.0);
  const std::vector<std::string> queues = {"queue 2", "queue 3", "queue 4",
                                           "queue 5", "queue 6", "queue 7"};  // eulr .. cmd
  const std::string zero_cmd(2 * sizeof(Quad_CMD_t), '0');
  const std::vector<bool> fed_by_height = {false, false, false, true, true, false};
  std::vector<unsigned> cmd_got;  // the steps that found a command
  size_t i = 2;
  unsigned steps = 0;
  for (uint32_t target = 3001; i + queues.size() < ev.size(); ++target, ++steps) {
    for (size_t n = 0; n < queues.size(); ++n) {
      const std::string &q = queues[n];
      const std::string name = ev[i].value("name", "");
      EXPECT_EQ(ev[i]["args"].value("queue", ""), q) << "step " << steps;
      if (q == "queue 7" && name == "get") {
        EXPECT_EQ(ev[i]["args"].value("bytes", ""), zero_cmd) << "step " << steps;
        cmd_got.push_back(steps);
      } else if (fed_by_height[n]) {
        ASSERT_TRUE(name == "get" || name == "get (empty)") << "step " << steps << ": " << name;
      } else {
        ASSERT_EQ(name, "get (empty)") << "step " << steps << ", " << q;
      }
      ++i;
    }
    ASSERT_EQ(ev[i].value("name", ""), "delay until") << "step " << steps;
    EXPECT_EQ(ev[i]["args"].value("target", 0u), target) << "step " << steps;
    ++i;
  }
  EXPECT_GE(steps, 59u);
  // The first three steps take the three commands that filled the queue long before, and the next
  // command is the first put once they made room; after that, one arrives every ten steps.
  std::string got;
  for (unsigned g : cmd_got)
    got += std::to_string(g) + " ";
  SCOPED_TRACE("steps with a command: " + got);
  ASSERT_GE(cmd_got.size(), 3u);
  EXPECT_EQ(cmd_got[0], 0u);
  EXPECT_EQ(cmd_got[1], 1u);
  EXPECT_EQ(cmd_got[2], 2u);
  for (size_t n = 5; n < cmd_got.size(); ++n)
    EXPECT_EQ(cmd_got[n] - cmd_got[n - 1], 10u) << n;
  EXPECT_GE(cmd_got.size(), 3u + steps / 10u - 1u);
  EXPECT_LE(cmd_got.size(), 3u + steps / 10u + 1u);

  // The zero command while disarmed: every motor at the 1100 us idle pulse.
  for (std::uint64_t us : motor_pulses_us(b.mcu()))
    EXPECT_EQ(us, 1100u);
  EXPECT_EQ(b.mcu().diag().count(sim::DiagKind::kMisuse), 0u);
}

// ---- a pilot on the command queue

// What a test thread puts on the queues from its tick on, as the command thread (or, for a
// vertical speed, the height thread, which then falls silent) would. The command thread runs too
// but has no receiver and publishes the zero command every ten ticks; the pilot holds its own
// command instead, clearing the command queue and putting its current command on every tick,
// before the controller reads.
struct Scripted {
  uint32_t tick;
  Quad_CMD_t cmd;
  bool is_vertical_speed = false;
  float vertical_speed = 0.0f;
};
std::vector<Scripted> g_script;

void pilot_thread(void *) {
  Quad_CMD_t held{};
  bool holding = false;
  size_t n = 0;
  for (uint32_t tick = osKernelGetTickCount();; ++tick) {
    if (tick > osKernelGetTickCount()) osDelayUntil(tick);
    for (; n < g_script.size() && g_script[n].tick <= tick; ++n) {
      if (g_script[n].is_vertical_speed) {
        // The height thread falls silent first, so this reading is the last one the controller
        // gets.
        osThreadTerminate(task_runtime.thread.height_cal);
        osMessageQueuePut(task_runtime.msgq.quad.vel, &g_script[n].vertical_speed, 0u, 0u);
      } else {
        held = g_script[n].cmd;
        holding = true;
      }
    }
    if (holding) {
      osMessageQueueReset(task_runtime.msgq.quad.cmd);
      osMessageQueuePut(task_runtime.msgq.quad.cmd, &held, 0u, 0u);
    }
  }
}

// Added to the firmware's own start-up, after its threads exist and before the scheduler runs: at
// a priority above the working threads, so that a command put at a tick is read by the controller
// in that same tick.
int g_pilot_starts = 0;
void start_pilot() {
  ++g_pilot_starts;
  osThreadAttr_t attr = {};
  attr.name = "pilot";
  attr.stack_size = 1024;
  attr.priority = osPriorityHigh;
  ASSERT_NE(osThreadNew(pilot_thread, nullptr, &attr), nullptr);
}

Quad_CMD_t sticks(float throttle, float yaw, float pit, float rol) {
  Quad_CMD_t c{};
  c.online = true;
  c.throttle = throttle;
  c.yaw = yaw;
  c.pit = pit;
  c.rol = rol;
  return c;
}

struct Change {
  uint64_t tick;
  uint64_t us;
};

TEST(QuadCtrlThread, ArmingSequenceAtTheMotorPins) {
  constexpr uint32_t kGestureTick = 3500;
  g_script = {
      {3200, sticks(0.5f, 0, 0, 0)},                     // disarmed: throttle straight through
      {3400, sticks(0.0f, 0, 0, 0)},                     // back to zero
      {kGestureTick, sticks(0.0f, 1.0f, -1.0f, -1.0f)},  // the arming gesture, held
      {5000, sticks(0.5f, 0, 0, 0)},                     // during the spin-up: no effect
      // Running: one vertical-speed reading, then the height thread falls silent.
      {7300, Quad_CMD_t{}, true, 0.5f},
  };
  // Power-on through the firmware's vector table and Reset_Handler; osKernelStart adds the pilot.
  // No barometer: the height thread publishes zeros, so the vertical loop sees only the script;
  // the IMU does not answer, so the attitude path publishes nothing.
  fwtest::FirmwareBoard b(fwtest::imu_absent(fwtest::without_barometer(without_receiver())));
  sim::rtos::on_kernel_start(start_pilot);
  sim::Mcu &mcu = b.mcu();

  // The pulse widths of all four motors, sampled every millisecond, as a list of changes.
  std::vector<Change> changes;
  uint64_t last = ~0ull;
  while (sim::rtos::tick_count64() < 7200) {
    ASSERT_EQ(b.run_for(1 * kMs), sim::Ending::kRanToEnd);
    const auto p = motor_pulses_us(mcu);
    ASSERT_TRUE(p[0] == p[1] && p[1] == p[2] && p[2] == p[3])
        << "tick " << sim::rtos::tick_count64() << ": " << p[0] << " " << p[1] << " " << p[2] << " "
        << p[3];
    if (mcu.tim1().channel(1).output_enabled && p[0] != last) {
      changes.push_back({sim::rtos::tick_count64(), p[0]});
      last = p[0];
    }
  }

  EXPECT_EQ(g_pilot_starts, 1);

  // Running with no measurements and throttle 0.5: the vertical loop's first correction is the
  // proportional term k * p * (0.5 - 0); until it runs, the throttle is 0 and every mixer output
  // sits on its 0.1 floor.
  const float thrust = 0.08f * 0.5f * 2.2f;
  const auto pulse_us = [](double mix) {
    return static_cast<uint64_t>(static_cast<float>(0.21 * mix + 0.275) * 4000.0f);
  };
  const uint64_t floor_us = pulse_us(static_cast<double>(0.1f));
  const uint64_t running_us = pulse_us(static_cast<double>(0.3f + thrust));
  std::string seen;
  for (const Change &c : changes)
    seen += std::to_string(c.us) + " us at " + std::to_string(c.tick) + "; ";
  // The channels start with compare 0 and the first duty takes effect at the next period
  // boundary: the first period after start-up carries no pulse.
  ASSERT_EQ(changes.size(), 6u) << seen;
  const uint64_t want_us[] = {0, 1100, 1520, 1100, floor_us, running_us};
  for (size_t n = 0; n < changes.size(); ++n)
    EXPECT_EQ(changes[n].us, want_us[n]) << n;
  EXPECT_EQ(floor_us, 1184u);

  // A compare value takes effect at the next 4 ms period boundary.
  EXPECT_EQ(changes[0].tick, 3000u);
  EXPECT_LE(changes[1].tick, 3005u);
  EXPECT_GT(changes[2].tick, 3200u);
  EXPECT_LE(changes[2].tick, 3205u);
  EXPECT_GT(changes[3].tick, 3400u);
  EXPECT_LE(changes[3].tick, 3405u);
  // Armed 1000 ms into the gesture; the idle pulse holds through the spin-up, which ends two to
  // three seconds after arming.
  const uint64_t armed = kGestureTick + 1000;
  EXPECT_GT(changes[4].tick, armed + 2000);
  EXPECT_LE(changes[4].tick, armed + 3000 + 5);
  // The first vertical-loop run is the tenth running call.
  EXPECT_GE(changes[5].tick, changes[4].tick + 5);
  EXPECT_LE(changes[5].tick, changes[4].tick + 14);

  // A single vertical speed equal to the set-point: once the derivative kick has died away the
  // correction is zero, and it stays so because every later empty read leaves the reading in place
  // (a reading dropped back to zero would bring back the running pulse above).
  std::vector<uint64_t> after;
  while (sim::rtos::tick_count64() < 8000) {
    ASSERT_EQ(b.run_for(1 * kMs), sim::Ending::kRanToEnd);
    after.push_back(motor_pulses_us(mcu)[0]);
  }
  const uint64_t held_us = pulse_us(static_cast<double>(0.3f));
  ASSERT_GE(after.size(), 300u);
  for (size_t n = after.size() - 300; n < after.size(); ++n)
    EXPECT_EQ(after[n], held_us) << n;
  EXPECT_EQ(mcu.diag().count(sim::DiagKind::kMisuse), 0u);
}

}  // namespace
