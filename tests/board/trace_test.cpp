// The kernel trace: what it records, that a run writes it byte for byte the same every time, and
// that recording does not change the run.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "bench/kernel_demo.h"
#include "kernel_fixture.h"

using namespace fixture;

namespace {
// Binary mode keeps the bytes as written, which the exact comparisons below depend on. A file that
// cannot be opened reads as an empty string, not as an error.
std::string slurp(const std::string &path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}
// The process id keeps test processes running side by side off each other's files; `name`
// separates the files within one process.
std::string temp_path(const char *name) {
  return ::testing::TempDir() + "orvane_" + name + "_" + std::to_string(::getpid()) + ".json";
}
}  // namespace

TEST(KernelTrace, OneProgramRunTwiceGivesByteIdenticalTracesAndTheSameRun) {
  const std::string a = temp_path("a"), b = temp_path("b");
  sim::bench::DemoOptions o;
  o.duration_ns = 4'000'000'000ull;  // past the control thread's start at 3000 ticks
  o.trace_path = a;
  const sim::bench::DemoResult ra = sim::bench::run_kernel_demo(o);
  o.trace_path = b;
  const sim::bench::DemoResult rb = sim::bench::run_kernel_demo(o);
  o.trace_path.clear();
  const sim::bench::DemoResult untraced = sim::bench::run_kernel_demo(o);

  const std::string ta = slurp(a), tb = slurp(b);
  // Two missing files would both read as empty and compare equal, so the size is checked first.
  ASSERT_GT(ta.size(), 1000u);
  // Comparing inside EXPECT_TRUE keeps a failure from printing both traces in full.
  EXPECT_TRUE(ta == tb) << "traces differ";
  // The first run is the baseline: `rb` tests repeatability, `untraced` tests that recording
  // leaves the counts and the virtual time alone.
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
  // Static storage lets the two thread lambdas share these handles without capturing anything.
  static osMessageQueueId_t q;
  static osThreadId_t consumer;
  TestBoard tb(kernel_main({{"producer", osPriorityNormal, 1024,
                             [] {
                               q = osMessageQueueNew(2, 4, nullptr);
                               // Stored little-endian, this word lies in memory as 01 02 03 04,
                               // which is the byte string expected in the trace.
                               const std::uint32_t word = 0x04030201;
                               // The delay lets the consumer run, store its id and block on its
                               // flags before the producer uses that id.
                               osDelay(2);
                               osMessageQueuePut(q, &word, 0, 0);
                               osThreadFlagsSet(consumer, 0x5);
                               for (;;)
                                 osDelay(100);
                             }},
                            {"consumer", osPriorityNormal, 1024, [] {
                               consumer = osThreadGetId();
                               // The producer puts the item before it sets the flags, so once this
                               // wait returns the get below finds it with a zero timeout. 0x5
                               // contains the awaited bit 0x1.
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
    // In the trace event format "X" is a complete event, a slice with its own duration; the other
    // kinds are told apart by name.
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
  // Each thread runs at least twice: the producer before and after its delay, the consumer before
  // and after its flag wait.
  EXPECT_GE(slices, 4);
  EXPECT_EQ(puts, 1);
  EXPECT_EQ(gets, 1);
  EXPECT_EQ(sets, 1);
  // One two-tick delay from the producer, then one 100-tick delay from each thread, neither of
  // which ends within the 10 ms run.
  EXPECT_GE(delays, 3);
  // The put happens after the two-tick delay, in microseconds of virtual time.
  EXPECT_GT(put_ts, 2000.0);
  EXPECT_LT(put_ts, 3000.0);
  // Both calls come from the producer, put first; equal timestamps are accepted.
  EXPECT_GE(set_ts, put_ts);
}

// Long runs: the file is streamed event by event (the same text as the whole document), the trace
// held in memory can be bounded with a closing note of what was left out, and a queue observer
// sees every item put without changing the run.
TEST(KernelTrace, ABoundedTraceStreamsTheSameTextAndSaysHowManyEventsItLeftOut) {
  static osMessageQueueId_t q;
  TestBoard tb(kernel_main({{"producer", osPriorityNormal, 1024, [] {
                               q = osMessageQueueNew(4, 4, nullptr);
                               std::uint32_t word = 0;
                               std::uint32_t got = 0;
                               for (;;) {
                                 // Incremented before the put, so the first item is 1 and item i
                                 // of `seen` must be i + 1.
                                 ++word;
                                 osMessageQueuePut(q, &word, 0, 0);
                                 // Taking each item straight back keeps the queue from filling, so
                                 // the zero-timeout put goes on succeeding.
                                 osMessageQueueGet(q, &got, nullptr, 0);
                                 osDelay(1);
                               }
                             }}}));
  std::vector<std::uint32_t> seen;
  sim::rtos::observe_queue_puts([&seen](osMessageQueueId_t id, const void *item, std::uint32_t n) {
    EXPECT_EQ(id, q);
    // Guards the four-byte copy below; a failure here leaves only the observer call, not the test.
    ASSERT_EQ(n, 4u);
    std::uint32_t v;
    std::memcpy(&v, item, 4);
    seen.push_back(v);
  });
  sim::rtos::trace_set_limit(50);
  sim::rtos::trace_enable(true);
  tb.run_ms(40);
  // Each round makes a put, a get and a delay, so about 40 rounds give some 120 events: 50 kept
  // and more than 50 left out.
  EXPECT_GT(sim::rtos::trace_dropped(), 50u);
  EXPECT_EQ(sim::rtos::trace_event_count(), 50u);
  // Fifty recorded events cover fewer than 30 rounds, so this many items shows that the observer
  // goes on past the trace limit.
  ASSERT_GE(seen.size(), 30u);
  for (std::size_t i = 0; i < seen.size(); ++i)
    EXPECT_EQ(seen[i], i + 1);

  const std::string path = temp_path("bounded");
  ASSERT_TRUE(sim::rtos::write_trace(path));
  const std::string written = slurp(path);
  EXPECT_EQ(written, sim::rtos::trace_json() + "\n");
  const nlohmann::json j = nlohmann::json::parse(written);
  const nlohmann::json &last = j["traceEvents"].back();
  EXPECT_EQ(last["name"], "trace truncated");
  EXPECT_EQ(last["args"]["events_not_recorded"], sim::rtos::trace_dropped());
  EXPECT_EQ(last["args"]["limit"], 50);
  std::remove(path.c_str());
  // Detaches the observer while `seen`, which it holds by reference, still exists.
  sim::rtos::observe_queue_puts(nullptr);
}
