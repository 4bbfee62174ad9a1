// The kernel trace: what it records, that a run writes it byte for byte the same every time, and
// that recording does not change the run.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <nlohmann/json.hpp>
#include <string>

#include "kernel_fixture.h"
#include "sim/run/kernel_demo.h"

using namespace fixture;

namespace {
std::string slurp(const std::string &path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}
std::string temp_path(const char *name) {
  return ::testing::TempDir() + "orvane_" + name + "_" + std::to_string(::getpid()) + ".json";
}
}  // namespace

TEST(KernelTrace, OneProgramRunTwiceGivesByteIdenticalTracesAndTheSameRun) {
  const std::string a = temp_path("a"), b = temp_path("b");
  sim::run::DemoOptions o;
  o.duration_ns = 4'000'000'000ull;  // past the control thread's start at 3000 ticks
  o.trace_path = a;
  const sim::run::DemoResult ra = sim::run::run_kernel_demo(o);
  o.trace_path = b;
  const sim::run::DemoResult rb = sim::run::run_kernel_demo(o);
  o.trace_path.clear();
  const sim::run::DemoResult untraced = sim::run::run_kernel_demo(o);

  const std::string ta = slurp(a), tb = slurp(b);
  ASSERT_GT(ta.size(), 1000u);
  EXPECT_TRUE(ta == tb) << "traces differ";
  for (const auto *r : {&rb, &untraced}) {
    EXPECT_EQ(r->switches, ra.switches);
    EXPECT_EQ(r->entries, ra.entries);
    EXPECT_EQ(r->puts, ra.puts);
    EXPECT_EQ(r->virtual_ns, ra.virtual_ns);
  }
  EXPECT_EQ(ra.ending, sim::Ending::kRanToEnd);
  EXPECT_GT(ra.loops_control, 900u);
  std::remove(a.c_str());
  std::remove(b.c_str());
}

TEST(KernelTrace, RecordsSwitchesQueueBytesFlagsAndDelaysWithVirtualTimes) {
  static osMessageQueueId_t q;
  static osThreadId_t consumer;
  TestBoard tb(kernel_main({{"producer", osPriorityNormal, 1024,
                             [] {
                               q = osMessageQueueNew(2, 4, nullptr);
                               const std::uint32_t word = 0x04030201;
                               osDelay(2);
                               osMessageQueuePut(q, &word, 0, 0);
                               osThreadFlagsSet(consumer, 0x5);
                               for (;;)
                                 osDelay(100);
                             }},
                            {"consumer", osPriorityNormal, 1024, [] {
                               consumer = osThreadGetId();
                               osThreadFlagsWait(0x1, osFlagsWaitAny, osWaitForever);
                               std::uint32_t got = 0;
                               osMessageQueueGet(q, &got, nullptr, 0);
                               for (;;)
                                 osDelay(100);
                             }}}));
  sim::rtos::trace_enable(true);
  tb.run_ms(10);
  const nlohmann::json j = nlohmann::json::parse(sim::rtos::trace_json());
  int slices = 0, puts = 0, gets = 0, sets = 0, delays = 0;
  double put_ts = -1, set_ts = -1;
  for (const auto &e : j["traceEvents"]) {
    const std::string ph = e["ph"], name = e.value("name", "");
    if (ph == "X") {
      ++slices;
      EXPECT_GE(e["dur"].get<double>(), 0.0);
    } else if (name == "put") {
      ++puts;
      EXPECT_EQ(e["args"]["bytes"], "01020304");
      put_ts = e["ts"];
    } else if (name == "get") {
      ++gets;
      EXPECT_EQ(e["args"]["bytes"], "01020304");
      EXPECT_GE(e["ts"].get<double>(), put_ts);
    } else if (name == "flags set") {
      ++sets;
      EXPECT_EQ(e["args"]["flags"], 5);
      EXPECT_EQ(e["args"]["thread"], "consumer");
      set_ts = e["ts"];
    } else if (name == "delay") {
      ++delays;
    }
  }
  EXPECT_GE(slices, 4);
  EXPECT_EQ(puts, 1);
  EXPECT_EQ(gets, 1);
  EXPECT_EQ(sets, 1);
  EXPECT_GE(delays, 3);
  // The put happens after the two-tick delay, in microseconds of virtual time.
  EXPECT_GT(put_ts, 2000.0);
  EXPECT_LT(put_ts, 3000.0);
  EXPECT_GE(set_ts, put_ts);
}
