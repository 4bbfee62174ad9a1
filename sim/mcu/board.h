// The simulated board: owns the core and every model attached to it, powers on with the
// firmware's vector table, runs for a virtual duration or until a condition, and tears everything
// down cleanly even though the firmware's `main` never returns.
//
// Attaching models. A peripheral or device model that lives as long as the board derives from
// sim::BoardPart and is created with Board::emplace_part<T>(args...). Parts are created before or
// after power_on(), are reset by power_on() (BoardPart::power_on_reset, in creation order, before
// the reset context runs), and are destroyed in reverse creation order when the board goes away,
// after every execution context has been unwound, so no firmware frame outlives a model it uses.
// Board::part<T>() finds a part by type (null if absent). There is one Board per process at a time;
// sim::board() returns it.
//
//   sim::Board board;
//   auto &mcu = board.emplace_part<sim::Mcu>();   // the peripherals
//   board.power_on(g_pfnVectors);                 // reset context runs vector 1 (Reset_Handler)
//   sim::Ending e = board.run_for(2'000'000'000); // two virtual seconds
//
// How a run ends (sim::Ending): kRanToEnd when the duration elapsed, kConditionMet when the
// condition passed to run_until became true (checked at every platform entry),
// kStoppedInterruptsOff when the core has kept PRIMASK set for BoardOptions::stuck_masked_ns of
// virtual time without a break (the firmware's stop loop: `__disable_irq(); while (1) { __NOP();
// }`; only the code that set PRIMASK could clear it and it shows no sign of doing so),
// kFaultHandler when a fault exception (NMI, HardFault, MemManage, BusFault, UsageFault), a null
// vector or the firmware's default handler would be entered (the handler is not run: it would loop
// forever), or when Reset_Handler returns, and kHostError when the simulator itself failed (a C++
// exception escaped firmware or model code; ending_detail() says what). A run that ended with any
// verdict other than kRanToEnd / kConditionMet cannot be continued.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "sim/mcu/core.h"

namespace sim {

class BoardPart {
 public:
  virtual ~BoardPart() = default;
  // Called by Board::power_on before the reset context starts: return to the reset state.
  virtual void power_on_reset() {}
};

struct BoardOptions {
  // The handler the firmware's vector table uses for every unlisted interrupt (it loops forever);
  // entering it ends the run with kFaultHandler. Null: only null vectors and faults count.
  IsrHandler default_handler = nullptr;
  // PRIMASK held set this long (virtual) ends the run with kStoppedInterruptsOff.
  std::uint64_t stuck_masked_ns = 50'000'000;
  // Host stack of the reset context (runs Reset_Handler, main and, before the kernel starts,
  // every interrupt handler).
  std::size_t reset_stack_bytes = 256 * 1024;
};

class Board {
 public:
  explicit Board(BoardOptions options = {});
  ~Board();
  Board(const Board &) = delete;
  Board &operator=(const Board &) = delete;

  template <class T, class... Args>
  T &emplace_part(Args &&...args) {
    static_assert(std::is_base_of_v<BoardPart, T>, "board parts derive from sim::BoardPart");
    auto p = std::make_unique<T>(std::forward<Args>(args)...);
    T &ref = *p;
    parts_.push_back(std::move(p));
    return ref;
  }
  template <class T>
  T *part() const {
    for (const auto &p : parts_)
      if (auto *t = dynamic_cast<T *>(p.get())) return t;
    return nullptr;
  }
  template <class T>
  T &part_or_emplace() {
    if (T *t = part<T>()) return *t;
    return emplace_part<T>();
  }

  Core &core() { return *core_; }
  const BoardOptions &options() const { return options_; }

  // Resets every part, installs the vector table and creates the reset context (it runs vector
  // entry 1 when the board first runs). Call once.
  void power_on(VectorTable table);

  // Runs the firmware for `ns` more virtual nanoseconds (or until it ends by itself).
  Ending run_for(std::uint64_t ns);
  // Runs until `done()` holds (checked at every platform entry) or `max_ns` elapsed.
  Ending run_until(std::function<bool()> done, std::uint64_t max_ns);
  Ending ending() const;
  const std::string &ending_detail() const;

  // Unwinds every execution context (firmware stacks) now; the board can no longer run. The
  // destructor does this too.
  void shut_down();

 private:
  friend class Context;
  friend void switch_to(Context &to);
  Ending run(std::uint64_t end_ns, std::function<bool()> done);

  BoardOptions options_;
  std::unique_ptr<Core> core_;
  std::vector<std::unique_ptr<BoardPart>> parts_;
  std::unique_ptr<Context> reset_;
  std::vector<Context *> contexts_;  // every live context, for shut_down
  bool powered_ = false;
  bool shut_down_ = false;
};

Board &board();  // the board of this process (there must be one)
bool board_exists();

}  // namespace sim
