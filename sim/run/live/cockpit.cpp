/*
 * Turns what pages send into calls on LiveInput, replies through send_ and broadcasts to the rest.
 * message() parses the text first, then decides under mu_, with pilot_ (0 for nobody) settling
 * whose sticks and stop count. Since refuse() locks mu_ itself and the mutex is not recursive, the
 * branches that refuse release the lock first. Stop requests and queued events are not pushed to
 * the run; it collects them through the getters and take_events().
 */
#include "sim/run/live/cockpit.h"

#include <fmt/core.h>

#include <nlohmann/json.hpp>

#include "sim/run/live/protocol.h"

namespace sim::run::live {

namespace {

nlohmann::json pilot_json(int pilot, bool joystick) {
  // The joystick is tested first because pilot stays 0 while it flies, which would otherwise read
  // as null, nobody.
  if (joystick) return "joystick";
  return pilot ? nlohmann::json(pilot) : nlohmann::json(nullptr);
}

// A page's own role, and who has the sticks.
std::string role_message(int page, int pilot, bool joystick) {
  nlohmann::json j;
  j["type"] = "role";
  j["page"] = page;
  j["role"] = page == pilot ? "pilot" : "watcher";
  j["pilot"] = pilot_json(pilot, joystick);
  return j.dump();
}

// Who has the sticks now, for every page.
std::string pilot_message(int pilot, bool joystick) {
  nlohmann::json j;
  j["type"] = "pilot";
  j["pilot"] = pilot_json(pilot, joystick);
  return j.dump();
}

}  // namespace

Cockpit::Cockpit(LiveInput &input, Send send, Broadcast broadcast, Log log, bool joystick_flies)
    : input_(input),
      send_(std::move(send)),
      broadcast_(std::move(broadcast)),
      log_(std::move(log)),
      joystick_(joystick_flies) {}

std::string Cockpit::stop_reason() const {
  std::lock_guard<std::mutex> lock(mu_);
  return stop_reason_;
}

int Cockpit::pilot_page() const {
  std::lock_guard<std::mutex> lock(mu_);
  return pilot_;
}

std::uint64_t Cockpit::refusals() const {
  std::lock_guard<std::mutex> lock(mu_);
  return refusals_;
}

std::vector<std::string> Cockpit::take_events() {
  std::lock_guard<std::mutex> lock(mu_);
  std::vector<std::string> e;
  e.swap(events_);
  return e;
}

// Does not lock: grant() and closed() both hold mu_ when they call it.
void Cockpit::event(const std::string &text) {
  events_.push_back(text);
}

void Cockpit::refuse(int page, const std::string &why) {
  std::uint64_t n;
  {
    std::lock_guard<std::mutex> lock(mu_);
    n = ++refusals_;
  }
  // Refusals 1 to 20 are logged, the 21st logs the notice and later ones nothing, but each is
  // still answered below.
  if (n <= kLoggedRefusals)
    log_(fmt::format("page {}: refused: {}", page, why));
  else if (n == kLoggedRefusals + 1)
    log_("further refusals are counted, not logged");
  nlohmann::json j;
  j["type"] = "refused";
  j["reason"] = why;
  send_(page, j.dump());
}

void Cockpit::refused(int page, const std::string &why) {
  refuse(page, why);
}

// Called with mu_ held.
void Cockpit::grant(int page) {
  pilot_ = page;
  // A new pilot's numbering starts over: after a page that ended at 500, a first seq of 1 must
  // pass.
  seq_seen_ = false;
  event(fmt::format("page {} has the sticks", page));
  // Both callbacks run with mu_ held, so neither may call back into this Cockpit on the same
  // thread.
  send_(page, role_message(page, pilot_, joystick_));
  broadcast_(pilot_message(pilot_, joystick_));
}

void Cockpit::message(int page, const std::string &text) {
  auto parsed = parse_page_message(text);
  if (auto *r = std::get_if<Refusal>(&parsed)) return refuse(page, r->reason);
  const PageMessage &m = std::get<PageMessage>(parsed);
  std::unique_lock<std::mutex> lock(mu_);
  switch (m.kind) {
    case MessageKind::kHello:
    case MessageKind::kTakeControl:
      if (!joystick_ && pilot_ == 0) {
        grant(page);
        return;
      }
      // A late hello just learns that it watches, and a pilot asking again is told its role again.
      if (m.kind == MessageKind::kHello || pilot_ == page) {
        send_(page, role_message(page, pilot_, joystick_));
        return;
      }
      lock.unlock();
      return refuse(page, joystick_ ? "the host's joystick has the sticks"
                                    : fmt::format("page {} has the sticks", pilot_));
    case MessageKind::kSticks:
      // Also turns away every page while the joystick flies, since pilot_ is then never set.
      if (page != pilot_) {
        const std::string who = joystick_ ? std::string("the host's joystick")
                                : pilot_  ? fmt::format("page {}", pilot_)
                                          : std::string("nobody (take them first)");
        lock.unlock();
        return refuse(page, "this page watches; the sticks are with " + who);
      }
      if (seq_seen_ && m.seq <= last_seq_) {
        const std::uint64_t last = last_seq_;
        lock.unlock();
        return refuse(page, fmt::format("'seq' = {} does not follow {}", m.seq, last));
      }
      seq_seen_ = true;
      last_seq_ = m.seq;
      // Takes LiveInput's own mutex inside mu_; LiveInput never calls back here, so the two are
      // not locked in the opposite order.
      input_.set_hands(m.sticks, m.switches, m.seq, m.key_ms);
      return;
    case MessageKind::kStop:
      if (page != pilot_) {
        lock.unlock();
        return refuse(page, "only the pilot's page stops the run");
      }
      // The reason goes in before the flag, because stop_requested() reads stop_ without mu_.
      stop_reason_ = fmt::format("stopped from page {}", page);
      stop_ = true;
      return;
  }
}

void Cockpit::closed(int page, bool clean) {
  std::lock_guard<std::mutex> lock(mu_);
  if (page != pilot_) return;
  pilot_ = 0;
  if (clean) {
    stop_reason_ = fmt::format("the pilot's page {} closed", page);
    stop_ = true;
    return;
  }
  input_.pilot_lost();
  event(fmt::format("page {} lost: the receiver is in failsafe until a pilot takes the sticks",
                    page));
  log_(fmt::format("page {} lost its connection: receiver failsafe", page));
  broadcast_(pilot_message(0, joystick_));
}

}  // namespace sim::run::live
