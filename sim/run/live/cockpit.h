// Who holds the sticks. One page flies, any number watch: the first page that says hello while
// the sticks are free takes them (unless the host's joystick has them), a watching page may take
// them when they are free again. Only the pilot's sticks and stop reach the run; everything else
// a page sends is answered, and a message that is refused is answered with the reason, logged,
// and changes nothing.
//
// The pilot's page closing (a close frame) ends the run; a pilot's page that is lost (no close,
// no answer to pings) leaves the receiver in failsafe until a pilot takes the sticks again.
#pragma once

#include <atomic>
#include <functional>
#include <mutex>
#include <string>

#include "sim/run/live/input.h"

namespace sim::run::live {

class Cockpit {
 public:
  using Send = std::function<void(int page, std::string text)>;
  using Broadcast = std::function<void(std::string text)>;
  using Log = std::function<void(const std::string &line)>;
  // joystick_flies: the host's joystick has the sticks for the whole run; pages only watch.
  Cockpit(LiveInput &input, Send send, Broadcast broadcast, Log log, bool joystick_flies);

  void message(int page, const std::string &text);
  void refused(int page, const std::string &why);
  void closed(int page, bool clean);

  bool stop_requested() const { return stop_.load(); }
  std::string stop_reason() const;
  int pilot_page() const;  // 0: none
  std::uint64_t refusals() const;
  // Events for the page's list since the last call ("page 2 took the sticks").
  std::vector<std::string> take_events();

 private:
  void refuse(int page, const std::string &why);
  void grant(int page);
  void event(const std::string &text);

  LiveInput &input_;
  Send send_;
  Broadcast broadcast_;
  Log log_;
  bool joystick_;

  mutable std::mutex mu_;
  int pilot_ = 0;
  std::uint64_t last_seq_ = 0;
  bool seq_seen_ = false;
  std::uint64_t refusals_ = 0;
  std::string stop_reason_;
  std::vector<std::string> events_;
  std::atomic<bool> stop_{false};
};

// Refusals past this many are counted, not each logged.
inline constexpr std::uint64_t kLoggedRefusals = 20;

}  // namespace sim::run::live
