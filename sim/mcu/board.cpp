// The board: power-on, runs, and a teardown that unwinds every firmware stack.
#include "sim/mcu/board.h"

#include <cstdio>
#include <cstdlib>
#include <stdexcept>

#include "sim/mcu/core_state.h"
#include "sim/mcu/systick.h"

namespace sim {

namespace {
// Keeps the one live board in a process-wide pointer and moves control between the harness and
// firmware. A run needs power_on first: it arms an absolute deadline and a condition in the core
// state, hands over to the core, and disarms both once control is back. Teardown unwinds the
// contexts while the parts and the core their frames may use still exist.
Board *g_board = nullptr;
}

Board &board() {
  if (!g_board) {
    std::fprintf(stderr, "orvane: no board exists\n");
    std::abort();
  }
  return *g_board;
}
bool board_exists() {
  return g_board != nullptr;
}

Board::Board(BoardOptions options) : options_(options) {
  if (g_board) throw std::logic_error("only one sim::Board may exist at a time");
  g_board = this;
  core_.reset(new Core());
  core_->set_default_handler(options_.default_handler);
  core_->state().stuck_masked_ns = options_.stuck_masked_ns;
}

Board::~Board() {
  shut_down();
  // Popped one at a time because std::vector does not promise to destroy its elements last to
  // first.
  while (!parts_.empty())
    parts_.pop_back();
  // ~Context erases its own entry through board(), so g_board and contexts_ must both still be
  // valid here.
  reset_.reset();
  contexts_.clear();
  core_.reset();
  g_board = nullptr;
}

void Board::shut_down() {
  if (shut_down_) return;
  if (!core_detail_on_harness()) {
    std::fprintf(stderr, "orvane: Board::shut_down called from firmware code\n");
    std::abort();
  }
  shut_down_ = true;
  // Newest first: kernel threads before the reset context they were started from.
  const std::vector<Context *> list = contexts_;
  for (auto it = list.rbegin(); it != list.rend(); ++it)
    (*it)->unwind();
}

void Board::power_on(VectorTable table) {
  if (powered_) throw std::logic_error("the board is already powered on");
  powered_ = true;
  core_->set_vector_table(table);
  core_->systick().reset();
  for (auto &p : parts_)
    p->power_on_reset();
  reset_ = std::make_unique<Context>("reset", options_.reset_stack_bytes, [this, table] {
    Core::State &s = core_->state();
    const IsrHandler h = table ? table[exc::kReset] : nullptr;
    if (!h) s.fatal(Ending::kFaultHandler, "no reset vector");
    h();
    s.fatal(Ending::kFaultHandler, "Reset_Handler returned");
  });
}

Ending Board::run(std::uint64_t end_ns, std::function<bool()> done) {
  if (!powered_) throw std::logic_error("run before power_on");
  Core::State &s = core_->state();
  if (shut_down_) return s.ending;
  // The two resumable endings pass through; after any other, the old verdict is returned and no
  // firmware runs.
  if (s.ending != Ending::kRunning && s.ending != Ending::kRanToEnd &&
      s.ending != Ending::kConditionMet)
    return s.ending;
  s.ending = Ending::kRunning;
  s.end_ns = end_ns;
  s.end_cycle = s.cycle_at_ns(end_ns);
  s.done = std::move(done);
  core_->wake();
  core_detail_resume(s, reset_.get());
  // The condition may capture the caller's locals, so it must not outlive this run.
  s.done = nullptr;
  s.end_ns = kNeverNs;
  s.end_cycle = kNever;
  core_->wake();
  return s.ending;
}

Ending Board::run_for(std::uint64_t ns) {
  // Converts a duration to an absolute time: at 3 ms, asking for 2 ms more ends the run at 5 ms.
  return run(core_->now_ns() + ns, nullptr);
}

Ending Board::run_until(std::function<bool()> done, std::uint64_t max_ns) {
  return run(core_->now_ns() + max_ns, std::move(done));
}

Ending Board::ending() const {
  return core_->ending();
}
const std::string &Board::ending_detail() const {
  return core_->ending_detail();
}

}  // namespace sim
