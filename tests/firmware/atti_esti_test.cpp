// The attitude thread on the booted firmware with no IMU fitted (the machine's IMU left off the
// bus, listeners in its place): what goes over the wire, and that the thread then sleeps for good
// in its first wait while the heater stays off and every other thread runs on.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "cmsis_os2.h"
#include "sim/mcu/mcu.h"
#include "sim/mcu/spi.h"
#include "sim_rtos.h"
#include "task/user_task.h"
#include "tests/support/fw_board.h"

namespace {

using fwtest::kMs;

// Listens on one chip select without driving the data line: MISO reads as released (all ones),
// as with no chip fitted. Each selection that carries bytes is one transaction, logged as its
// bytes (a write) or as its address byte and the count of the bytes clocked after it (a read:
// what the master sends meanwhile is whatever its receive buffer held).
class BusListener : public sim::SpiSlave {
 public:
  BusListener(std::string name, std::vector<std::string> &log)
      : name_(std::move(name)), log_(log) {}
  void spi_select() override { bytes_.clear(); }
  void spi_deselect() override {
    if (bytes_.empty()) return;
    char b[32];
    if ((bytes_[0] & 0x80u) != 0u) {
      std::snprintf(b, sizeof b, "%s %02x +%zu", name_.c_str(), bytes_[0], bytes_.size() - 1);
    } else {
      std::snprintf(b, sizeof b, "%s %02x", name_.c_str(), bytes_[0]);
      for (std::size_t i = 1; i < bytes_.size() && i < 4; ++i)
        std::snprintf(b + std::strlen(b), sizeof b - std::strlen(b), " %02x", bytes_[i]);
    }
    log_.push_back(b);
  }
  std::uint8_t spi_exchange(std::uint8_t mosi) override {
    bytes_.push_back(mosi);
    return 0xFF;
  }

 private:
  std::string name_;
  std::vector<std::uint8_t> bytes_;
  std::vector<std::string> &log_;
};

// The attitude thread's kernel events, in order, from the trace.
std::vector<nlohmann::json> atti_esti_events() {
  const auto trace = nlohmann::json::parse(sim::rtos::trace_json());
  int tid = -1;
  for (const auto &e : trace["traceEvents"]) {
    if (e.value("ph", "") == "M" && e.value("name", "") == "thread_name" &&
        e["args"].value("name", "") == "atti_esti") {
      tid = e["tid"].get<int>();
    }
  }
  std::vector<nlohmann::json> out;
  for (const auto &e : trace["traceEvents"]) {
    if (e.value("ph", "") == "i" && e.value("tid", -2) == tid) out.push_back(e);
  }
  return out;
}

TEST(AttiEstiWithoutImu, ReadsTheAccelerometerIdentityOnceThenSleepsInItsFirstWaitForGood) {
  sim::machine::MachineConfig config;
  config.imu.present = false;
  fwtest::FirmwareBoard b(config);
  std::vector<std::string> wire;
  BusListener accl("PA4", wire), gyro("PB0", wire);
  b.mcu().spi1().attach(accl, sim::PA(4));
  b.mcu().spi1().attach(gyro, sim::PB(0));
  ASSERT_EQ(b.run_to_setup_done(), sim::Ending::kConditionMet);
  sim::rtos::trace_enable(true);
  ASSERT_EQ(b.run_for(3100 * kMs), sim::Ending::kRanToEnd);

  // Both soft resets, the throw-away read, then the accelerometer's identity reads 0xFF and the
  // driver gives up: nothing is configured and nothing more is sent.
  EXPECT_EQ(wire, (std::vector<std::string>{"PA4 7e b6", "PB0 14 b6", "PA4 9e +2", "PA4 80 +2"}));
  EXPECT_TRUE(b.mcu().level(sim::PA(4)));
  EXPECT_TRUE(b.mcu().level(sim::PB(0)));

  // Start delay 0, a millisecond before each register access, 30 ms after the resets, then the
  // wait for both data-ready flags, without a time-out and never ended.
  const auto ev = atti_esti_events();
  std::vector<std::string> steps;
  for (const auto &e : ev) {
    if (e.value("name", "") == "delay")
      steps.push_back("delay " + std::to_string(e["args"].value("ticks", 0u)));
    else if (e.value("name", "") == "flags wait")
      steps.push_back("flags wait " + std::to_string(e["args"].value("mask", 0u)) +
                      (e["args"].value("timeout", 0u) == osWaitForever ? " forever" : ""));
    else if (e.value("name", "") != "thread created")
      steps.push_back(e.value("name", ""));
  }
  EXPECT_EQ(steps, (std::vector<std::string>{"delay 0", "delay 1", "delay 1", "delay 30", "delay 1",
                                             "delay 1", "flags wait 12 forever"}));
  ASSERT_NE(task_runtime.thread.atti_esti, nullptr);
  EXPECT_EQ(osThreadGetState(task_runtime.thread.atti_esti), osThreadBlocked);

  // The heater output was started and is never driven; nothing was published.
  const sim::TimChannelView heater = b.mcu().tim10().channel(1);
  EXPECT_TRUE(heater.output_enabled);
  EXPECT_EQ(heater.high_ns, 0u);
  for (osMessageQueueId_t q :
       {task_runtime.msgq.heightestimation.accl, task_runtime.msgq.heightestimation.quaternion,
        task_runtime.msgq.quad.eulr, task_runtime.msgq.quad.accl, task_runtime.msgq.quad.gyro})
    EXPECT_EQ(osMessageQueueGetCount(q), 0u);

  // The flight-control thread, started at 3000 ticks, steps on the zero-initialised values (the
  // step list above shows the attitude thread itself never put anything).
  const auto stats = sim::rtos::queue_stats();
  EXPECT_GE(stats.get_empty, 5u * 90u);
  EXPECT_EQ(b.mcu().diag().count(sim::DiagKind::kMisuse), 0u);
  EXPECT_EQ(b.mcu().diag().count(sim::DiagKind::kNotModelled), 0u);
}

}  // namespace
