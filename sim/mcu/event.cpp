// Owned events and the core's event queue.
#include "sim/mcu/event.h"

#include <algorithm>
#include <utility>

#include "sim/mcu/core_state.h"
#include "sim/mcu/event_queue.h"

namespace sim {

Event::Event(std::string name, std::function<void()> action, Clock clock)
    : name_(std::move(name)), action_(std::move(action)), clock_(clock) {}

Event::~Event() {
  // A scheduled event is always in the live core's queue: a core that goes away first leaves its
  // events idle.
  if (scheduled() && core_exists()) core().state().queue.remove(*this);
}

void Event::at_ns(std::uint64_t when_ns) {
  if (clock_ != Clock::kWire) throw std::logic_error("event " + name_ + " is timed in core cycles");
  auto &s = core().state();
  due_ns_ = when_ns;
  const Cycles when = s.wire_cycle(when_ns);
  s.queue.schedule(*this, when);
  s.self.wake_by(when);
}

void Event::in_ns(std::uint64_t delay_ns) {
  at_ns(core().now_ns() + delay_ns);
}

void Event::at_cycle(Cycles when) {
  if (clock_ != Clock::kCore) throw std::logic_error("event " + name_ + " is timed in nanoseconds");
  core().state().queue.schedule(*this, when);
  core().wake_by(when);
}

void Event::in_cycles(Cycles delay) {
  at_cycle(core().now() + delay);
}

void Event::cancel() {
  if (scheduled()) core().state().queue.remove(*this);
}

std::uint64_t Event::due_ns() const {
  return clock_ == Clock::kWire ? due_ns_ : core().ns_at(when_);
}

// ---- the queue

void EventQueue::schedule(Event &e, Cycles when) {
  if (e.scheduled()) remove(e);
  e.when_ = when;
  e.seq_ = next_seq_++;
  // Scheduled last, it follows every event due at the same cycle: it goes in front only when it
  // is due strictly before all of them.
  const Cycles first = next_time();
  if (when >= first) {
    push(e);
    return;
  }
  if (front_ != nullptr) {
    Event *was = front_;
    front_ = nullptr;
    push(*was);
  }
  front_ = &e;
  e.slot_ = Event::kFront;
}

void EventQueue::push(Event &e) {
  heap_.push_back(&e);
  e.slot_ = heap_.size() - 1;
  sift_up(e.slot_);
}

void EventQueue::remove(Event &e) {
  if (e.slot_ == Event::kFront) {
    e.slot_ = Event::kIdle;
    front_ = nullptr;
    return;
  }
  const std::size_t i = e.slot_;
  e.slot_ = Event::kIdle;
  Event *last = heap_.back();
  heap_.pop_back();
  if (last == &e) return;
  place(i, last);
  if (i > 0 && before(last, heap_[(i - 1) / 2]))
    sift_up(i);
  else
    sift_down(i);
}

void EventQueue::pop() {
  if (front_ != nullptr) {
    front_->slot_ = Event::kIdle;
    front_ = nullptr;
    return;
  }
  // The last entry, put in the root's place, nearly always belongs near the bottom again: the
  // hole is moved down along the earlier children to a leaf first (one comparison a level
  // instead of two), and the last entry goes up from there.
  heap_.front()->slot_ = Event::kIdle;
  Event *last = heap_.back();
  heap_.pop_back();
  const std::size_t n = heap_.size();
  if (n == 0) return;
  std::size_t i = 0;
  for (std::size_t child = 1; child < n; child = 2 * i + 1) {
    if (child + 1 < n && before(heap_[child + 1], heap_[child])) ++child;
    place(i, heap_[child]);
    i = child;
  }
  heap_[i] = last;
  sift_up(i);
}

void EventQueue::sift_up(std::size_t i) {
  Event *e = heap_[i];
  while (i > 0) {
    const std::size_t parent = (i - 1) / 2;
    if (!before(e, heap_[parent])) break;
    place(i, heap_[parent]);
    i = parent;
  }
  place(i, e);
}

void EventQueue::sift_down(std::size_t i) {
  Event *e = heap_[i];
  const std::size_t n = heap_.size();
  for (;;) {
    std::size_t child = 2 * i + 1;
    if (child >= n) break;
    if (child + 1 < n && before(heap_[child + 1], heap_[child])) ++child;
    if (!before(heap_[child], e)) break;
    place(i, heap_[child]);
    i = child;
  }
  place(i, e);
}

void EventQueue::rebuild() {
  std::sort(heap_.begin(), heap_.end(), before);  // a sorted array is a valid heap
  for (std::size_t i = 0; i < heap_.size(); ++i)
    heap_[i]->slot_ = i;
}

void EventQueue::detach_all() {
  if (front_ != nullptr) front_->slot_ = Event::kIdle;
  front_ = nullptr;
  for (Event *e : heap_)
    e->slot_ = Event::kIdle;
  heap_.clear();
}

}  // namespace sim
