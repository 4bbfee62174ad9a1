// The core's queue of scheduled events: a binary heap of the Event objects themselves, ordered by
// due cycle and then by scheduling order. Each event knows its heap slot, so moving or cancelling
// one removes it for real (no stale entries, no look-up table). Internal to sim/mcu.
//
// An event scheduled ahead of everything queued waits beside the heap, in the front place,
// instead of going in: the SPI's byte, due a byte time after the one that scheduled it, is nearly
// always the next thing due, and taking it from there and putting the next one back costs no
// sifting. The front place holds at most one event, which is before every event in the heap, so
// the order events run in is the heap's own.
#pragma once

#include <algorithm>
#include <cstdint>
#include <vector>

#include "sim/mcu/event.h"

namespace sim {

class EventQueue {
 public:
  EventQueue() = default;
  EventQueue(const EventQueue &) = delete;
  EventQueue &operator=(const EventQueue &) = delete;

  // (Re)schedules `e` at `when`; it counts as scheduled now for ties.
  void schedule(Event &e, Cycles when);
  void remove(Event &e);
  bool empty() const { return front_ == nullptr && heap_.empty(); }
  Event *top() const {
    if (front_ != nullptr) return front_;
    return heap_.empty() ? nullptr : heap_.front();
  }
  Cycles next_time() const {
    if (front_ != nullptr) return front_->when_;
    return heap_.empty() ? kNever : heap_.front()->when_;
  }
  void pop();  // removes top()
  // After a core clock change: every scheduled wire event gets the cycle `cycle_for(due_ns)`,
  // re-scheduled in the order it was scheduled before.
  template <class F>
  void retime_wire(F cycle_for);
  // Leaves every scheduled event idle without touching the queue again (the core goes away).
  void detach_all();

 private:
  static bool before(const Event *a, const Event *b) {
    return a->when_ != b->when_ ? a->when_ < b->when_ : a->seq_ < b->seq_;
  }
  void place(std::size_t i, Event *e) {
    heap_[i] = e;
    e->slot_ = i;
  }
  void push(Event &e);  // into the heap
  void sift_up(std::size_t i);
  void sift_down(std::size_t i);
  void rebuild();

  std::vector<Event *> heap_;
  Event *front_ = nullptr;  // before every event in heap_ (its slot is Event::kFront)
  std::uint64_t next_seq_ = 1;
};

template <class F>
void EventQueue::retime_wire(F cycle_for) {
  if (front_ != nullptr) {  // its new time may put it behind others
    Event *e = front_;
    front_ = nullptr;
    push(*e);
  }
  std::vector<Event *> wire;
  for (Event *e : heap_)
    if (e->clock_ == Event::Clock::kWire) wire.push_back(e);
  if (wire.empty()) return;
  std::sort(wire.begin(), wire.end(),
            [](const Event *a, const Event *b) { return a->seq_ < b->seq_; });
  for (Event *e : wire) {
    e->when_ = cycle_for(e->due_ns_);
    e->seq_ = next_seq_++;
  }
  rebuild();
}

}  // namespace sim
