// Kernel start: the start-up thread runs first, creates the threads and the eight queues, and
// ends itself and the default thread, leaving the heap as the kernel accounts it.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "component/ahrs.h"
#include "module/quad.h"
#include "sim_rtos.h"
#include "task/user_task.h"
#include "tests/support/fw_board.h"

namespace {

using fwtest::FirmwareBoard;
using fwtest::kMs;

// The kernel's heap blocks: payload plus header, rounded up to the alignment.
std::size_t heap_block(std::size_t bytes) {
  // Adding a - 1 before the integer division rounds up to the next multiple of a. With a header of
  // 8 and an alignment of 8, a 100-byte payload gives (108 + 7) / 8 * 8 = 112, while a sum already
  // on a multiple stays unchanged.
  const std::size_t a = sim::rtos::kHeapAlignment;
  return (bytes + sim::rtos::kHeapBlockHeader + a - 1) / a * a;
}

// Depth counts items and item_size is in bytes, the units the kernel getters report.
struct ExpectedQueue {
  const char *name;
  osMessageQueueId_t id;
  uint32_t depth;
  uint32_t item_size;
};

// Reads the handles out of task_runtime on each call, so call it only after the start-up thread
// has run; a table built before boot would hold handles from before the queues existed.
std::vector<ExpectedQueue> expected_queues() {
  const auto &q = task_runtime.msgq;
  return {
      {"heightestimation.accl", q.heightestimation.accl, 5, sizeof(AHRS_Accl_t)},
      {"heightestimation.quaternion", q.heightestimation.quaternion, 5, sizeof(AHRS_Quaternion_t)},
      {"quad.eulr", q.quad.eulr, 3, sizeof(AHRS_Eulr_t)},
      {"quad.accl", q.quad.accl, 3, sizeof(AHRS_Accl_t)},
      {"quad.gyro", q.quad.gyro, 3, sizeof(AHRS_Gyro_t)},
      {"quad.alt", q.quad.alt, 3, sizeof(float)},
      {"quad.vel", q.quad.vel, 3, sizeof(float)},
      {"quad.cmd", q.quad.cmd, 3, sizeof(Quad_CMD_t)},
  };
}

struct WorkingThread {
  osThreadId_t id;
  const osThreadAttr_t *attr;
};

// The order of the entries matters: the creation-order test compares the trace against this list
// from front to back. A thread that was not created stays in the list with a null id, and callers
// skip it.
std::vector<WorkingThread> working_threads() {
  const auto &t = task_runtime.thread;
  return {{t.atti_esti, &attr_atti_esti},
          {t.blink, &attr_blink},
          {t.height_cal, &attr_height_cal},
          {t.quad_ctrl, &attr_quad_ctrl},
          {t.cmd, &attr_cmd}};
}

// Each test gets its own freshly booted board, stopped 2 ms after set-up. A failed assertion in
// SetUp keeps the test body from running on a half-started kernel.
class TaskInit : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(b.run_to_setup_done(), sim::Ending::kConditionMet);
    // Tracing has to be on before the run below, because two tests read the thread creations and
    // run slices of that stretch.
    sim::rtos::trace_enable(true);
    // Long enough for the start-up thread and the default thread; the working threads have
    // start delays or wait on their devices.
    ASSERT_EQ(b.run_for(2 * kMs), sim::Ending::kRanToEnd);
  }
  FirmwareBoard b;
};

TEST_F(TaskInit, CreatesTheEightQueuesWithTheirDepthsAndItemSizes) {
  // This handle has no entry in expected_queues(), so its null state is checked separately.
  EXPECT_EQ(task_runtime.msgq.user_msg, nullptr);
  for (const ExpectedQueue &q : expected_queues()) {
    ASSERT_NE(q.id, nullptr) << q.name;
    EXPECT_EQ(osMessageQueueGetCapacity(q.id), q.depth) << q.name;
    EXPECT_EQ(osMessageQueueGetMsgSize(q.id), q.item_size) << q.name;
    EXPECT_EQ(osMessageQueueGetCount(q.id), 0u) << q.name;
  }
}

TEST_F(TaskInit, EndsItselfAndTheDefaultThreadLeavingTheHeapAsTheKernelAccountsIt) {
  // The handle keeps its value after the thread ends, so this shows only that the thread was
  // created; that it is gone follows from the thread count below.
  EXPECT_NE(defaultTaskHandle, nullptr);

  std::size_t used = 0;
  // Being static, these two raise the thread count but add nothing to the heap sum.
  uint32_t threads = 2;  // idle and timer service, both static
  for (const ExpectedQueue &q : expected_queues()) {
    if (q.id == nullptr) continue;
    // A queue's control block and item storage share one heap block, so they are added before
    // rounding. For quad.alt the storage part is 3 * 4 = 12 bytes.
    used +=
        heap_block(sim::rtos::kQueueControlBlockBytes +
                   std::size_t{osMessageQueueGetCapacity(q.id)} * osMessageQueueGetMsgSize(q.id));
  }
  for (const WorkingThread &t : working_threads()) {
    if (t.id == nullptr) continue;
    ++threads;
    // Stack and control block are two separate blocks, each with its own header and rounding;
    // rounding their sum once would give a wrong total.
    used += heap_block(t.attr->stack_size) + heap_block(sim::rtos::kThreadControlBlockBytes);
  }
  EXPECT_EQ(sim::rtos::thread_count(), threads);
  // Exact equality also proves that the ended threads' stacks and control blocks were given back,
  // since neither is part of the sum.
  EXPECT_EQ(sim::rtos::heap_free(), sim::rtos::kHeapBytes - used);
}

TEST_F(TaskInit, CreatesTheWorkingThreadsInTheirFixedOrder) {
  const auto trace = nlohmann::json::parse(sim::rtos::trace_json());
  // Names are collected in a first pass, so the second can resolve a thread id wherever its naming
  // event sits in the trace.
  std::map<int, std::string> names;
  for (const auto &e : trace["traceEvents"])
    if (e.value("ph", "") == "M" && e.value("name", "") == "thread_name")
      names[e["tid"].get<int>()] = e["args"].value("name", "");
  std::vector<std::string> created;  // the trace lists events in time order
  for (const auto &e : trace["traceEvents"]) {
    if (e.value("ph", "") != "i" || e.value("name", "") != "thread created") continue;
    const std::string name = names[e["tid"].get<int>()];
    // Matching against the working threads drops the other creations, such as the start-up
    // thread's own.
    for (const WorkingThread &t : working_threads())
      if (name == t.attr->name) created.push_back(name);
  }
  std::vector<std::string> built;  // the fixed order, less the bodies not in this build yet
  for (const WorkingThread &t : working_threads())
    if (t.id != nullptr) built.push_back(t.attr->name);
  EXPECT_EQ(created, built);
  // Two empty lists would compare equal above, and front() needs at least one element.
  ASSERT_FALSE(created.empty());
  EXPECT_EQ(created.front(), "atti_esti");
}

TEST_F(TaskInit, RunsBeforeTheDefaultThreadAlthoughCreatedAfterIt) {
  const auto trace = nlohmann::json::parse(sim::rtos::trace_json());
  // Minus one marks a thread not yet seen, since zero is a valid timestamp.
  double init_first = -1, init_last_end = -1, default_first = -1;
  for (const auto &e : trace["traceEvents"]) {
    if (e.value("ph", "") != "X" || e.value("cat", "") != "run") continue;
    const std::string name = e.value("name", "");
    const double ts = e["ts"].get<double>();
    const double end = ts + e["dur"].get<double>();
    if (name == "Task_Init") {
      if (init_first < 0) init_first = ts;
      // The start-up thread may run in several slices, so the latest end is kept: the default
      // thread must wait for the last slice, not just the first.
      init_last_end = std::max(init_last_end, end);
    } else if (name == "defaultTask" && default_first < 0) {
      default_first = ts;
    }
  }
  ASSERT_GE(init_first, 0) << "the start-up thread never ran";
  ASSERT_GE(default_first, 0) << "the default thread never ran";
  // Equality is allowed because one thread's slice can end at the very moment the next begins.
  EXPECT_LE(init_last_end, default_first);
}

// Needs no booted board, as it only reads the attribute records themselves.
TEST(ThreadAttributes, EachRecordSetsNameStackAndPriorityAndLeavesTheRestZero) {
  struct Case {
    const osThreadAttr_t *attr;
    const char *name;
    uint32_t stack;
    osPriority_t priority;
  };
  const Case cases[] = {
      {&defaultTask_attributes, "defaultTask", 512, osPriorityNormal},
      {&attr_init, "Task_Init", 1024, osPriorityRealtime},
      {&attr_atti_esti, "atti_esti", 1024, osPriorityNormal},
      {&attr_blink, "blink", 1024, osPriorityNormal},
      {&attr_height_cal, "height_cal", 1024, osPriorityNormal},
      {&attr_quad_ctrl, "quad_ctrl", 2048, osPriorityNormal},
      {&attr_cmd, "cmd", 1024, osPriorityNormal},
  };
  // Pins the numeric values behind the names, so a renumbered enum cannot slip through the
  // symbolic comparisons below.
  EXPECT_EQ(osPriorityNormal, 24);
  EXPECT_EQ(osPriorityRealtime, 48);
  for (const Case &c : cases) {
    ASSERT_NE(c.attr->name, nullptr) << c.name;
    EXPECT_STREQ(c.attr->name, c.name);
    EXPECT_EQ(c.attr->stack_size, c.stack) << c.name;
    EXPECT_EQ(c.attr->priority, c.priority) << c.name;
    // Control block and stack come from the kernel heap.
    EXPECT_EQ(c.attr->attr_bits, 0u) << c.name;
    EXPECT_EQ(c.attr->cb_mem, nullptr) << c.name;
    EXPECT_EQ(c.attr->cb_size, 0u) << c.name;
    EXPECT_EQ(c.attr->stack_mem, nullptr) << c.name;
    EXPECT_EQ(c.attr->tz_module, 0u) << c.name;
  }
}

TEST_F(TaskInit, EveryCreatedWorkingThreadRunsWithItsOwnRecord) {
  int created = 0;
  for (const WorkingThread &t : working_threads()) {
    if (t.id == nullptr) continue;  // its body is not part of this build yet
    ++created;
    EXPECT_STREQ(osThreadGetName(t.id), t.attr->name);
    EXPECT_EQ(osThreadGetPriority(t.id), t.attr->priority) << t.attr->name;
    EXPECT_EQ(osThreadGetStackSize(t.id), t.attr->stack_size) << t.attr->name;
  }
  // The loop passes over null handles, so these checks are what makes a thread that failed to
  // start show up as a failure.
  EXPECT_NE(task_runtime.thread.atti_esti, nullptr);
  EXPECT_NE(task_runtime.thread.blink, nullptr);
  EXPECT_NE(task_runtime.thread.height_cal, nullptr);
  EXPECT_NE(task_runtime.thread.quad_ctrl, nullptr);
  EXPECT_NE(task_runtime.thread.cmd, nullptr);
  EXPECT_GE(created, 2);
}

}  // namespace
