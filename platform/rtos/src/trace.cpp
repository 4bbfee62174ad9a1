// The kernel trace as Chrome / Perfetto trace-event JSON: one track per thread with a slice for
// each stretch it ran, instant events for queue traffic (with the bytes copied), flags and delays.
#include <fstream>
#include <functional>
#include <nlohmann/json.hpp>

#include "kernel_state.h"

namespace sim::rtos {

namespace {

// Thread tracks use the thread index as their id, so this number must stay above the indexes in
// use.
constexpr std::uint32_t kInterruptTrack = 1'000'000;  // track of events raised by interrupts

// Two lower-case digits a byte, high nibble first: the bytes 10 and 255 give "0aff".
std::string hex(const std::vector<std::uint8_t> &bytes) {
  static const char digits[] = "0123456789abcdef";
  std::string s;
  s.reserve(bytes.size() * 2);
  for (std::uint8_t b : bytes) {
    s.push_back(digits[b >> 4]);
    s.push_back(digits[b & 15]);
  }
  return s;
}

// Trace-event times are in microseconds; the fraction keeps the nanoseconds, so 1500 ns becomes
// 1.5.
double us(std::uint64_t ns) {
  return static_cast<double>(ns) / 1000.0;
}

}  // namespace

// Creates the kernel if there is none, so tracing can be on before the first thread exists.
// Turning it off keeps the events already recorded.
void trace_enable(bool on) {
  kernel().tracing = on;
}
bool trace_enabled() {
  return kernel_if_exists() && kernel_if_exists()->tracing;
}
std::size_t trace_event_count() {
  return kernel_if_exists() ? kernel_if_exists()->trace.size() : 0;
}

namespace {

// Hands each trace event, as JSON, to `emit` in order: the whole trace is never built at once.
void emit_trace(Kernel *k, const std::function<void(const nlohmann::json &)> &emit) {
  // Returns a copy, with a fallback for an index that has no recorded name.
  auto name_of = [k](std::uint32_t t) -> std::string {
    if (t == ~0u) return "interrupt";
    return t < k->trace_thread_names.size() ? k->trace_thread_names[t] : "thread";
  };
  auto queue_of = [k](std::uint32_t q) -> std::string {
    return q < k->trace_queue_names.size() ? k->trace_queue_names[q] : "queue";
  };
  auto track = [](std::uint32_t t) { return t == ~0u ? kInterruptTrack : t; };

  // Phase "M" events are metadata: they name the process and its tracks and take up no time.
  emit({{"ph", "M"}, {"pid", 1}, {"name", "process_name"}, {"args", {{"name", "kernel"}}}});
  for (std::uint32_t t = 0; t < k->trace_thread_names.size(); ++t)
    emit({{"ph", "M"},
          {"pid", 1},
          {"tid", t},
          {"name", "thread_name"},
          {"args", {{"name", k->trace_thread_names[t]}}}});
  emit({{"ph", "M"},
        {"pid", 1},
        {"tid", kInterruptTrack},
        {"name", "thread_name"},
        {"args", {{"name", "interrupts"}}}});

  // ~0 means that no thread has been seen running yet, so the first switch closes no slice.
  std::uint32_t running = ~0u;
  std::uint64_t since = 0;
  // Emits the stretch from the last switch up to `at` as a complete event. A thread switched in at
  // 2,000,000 ns and out at 5,000,000 ns gives ts 2000 and dur 3000.
  auto close_slice = [&](std::uint64_t at) {
    if (running == ~0u) return;
    emit({{"ph", "X"},
          {"pid", 1},
          {"tid", running},
          {"name", name_of(running)},
          {"cat", "run"},
          {"ts", us(since)},
          {"dur", us(at - since)}});
  };
  for (const TraceEvent &e : k->trace) {
    // An instant event on the acting thread's track; the switch below adds the name, category and
    // arguments.
    nlohmann::json ev{
        {"ph", "i"}, {"s", "t"}, {"pid", 1}, {"tid", track(e.thread)}, {"ts", us(e.ns)}};
    switch (e.kind) {
      // The outgoing thread is already in `running`. The continue skips emit(ev), so a switch
      // appears only as the border between two slices.
      case TraceEvent::kSwitch:
        close_slice(e.ns);
        running = e.other;
        since = e.ns;
        continue;
      case TraceEvent::kPut:
      case TraceEvent::kPutFull:
        ev["name"] = e.kind == TraceEvent::kPut ? "put" : "put (full, dropped)";
        ev["cat"] = "queue";
        ev["args"] = {{"queue", queue_of(e.other)}, {"count", e.value}, {"bytes", hex(e.bytes)}};
        break;
      case TraceEvent::kGet:
        ev["name"] = "get";
        ev["cat"] = "queue";
        ev["args"] = {{"queue", queue_of(e.other)}, {"count", e.value}, {"bytes", hex(e.bytes)}};
        break;
      case TraceEvent::kGetEmpty:
        ev["name"] = "get (empty)";
        ev["cat"] = "queue";
        ev["args"] = {{"queue", queue_of(e.other)}};
        break;
      // The event sits on the setter's track; the thread that receives the flags is named in the
      // arguments.
      case TraceEvent::kFlagsSet:
        ev["name"] = "flags set";
        ev["cat"] = "flags";
        ev["args"] = {{"thread", name_of(e.other)}, {"flags", e.value}};
        break;
      case TraceEvent::kFlagsWait:
        ev["name"] = "flags wait";
        ev["cat"] = "flags";
        // For this kind, `other` carries the timeout and not a thread or queue index.
        ev["args"] = {{"mask", e.value}, {"timeout", e.other}};
        break;
      case TraceEvent::kFlagsWoken:
        ev["name"] = "flags woken";
        ev["cat"] = "flags";
        ev["args"] = {{"flags", e.value}};
        break;
      case TraceEvent::kFlagsTimeout:
        ev["name"] = "flags timeout";
        ev["cat"] = "flags";
        break;
      case TraceEvent::kDelay:
        ev["name"] = "delay";
        ev["cat"] = "delay";
        ev["args"] = {{"ticks", e.value}};
        break;
      case TraceEvent::kDelayUntil:
        ev["name"] = "delay until";
        ev["cat"] = "delay";
        ev["args"] = {{"target", e.other}, {"ahead", e.value}};
        break;
      case TraceEvent::kThreadNew:
        ev["name"] = "thread created";
        ev["cat"] = "thread";
        ev["args"] = {{"priority", e.value}};
        break;
      case TraceEvent::kThreadExit:
        ev["name"] = "thread ended";
        ev["cat"] = "thread";
        break;
    }
    emit(ev);
  }
  // The last thread has no closing switch, so its slice runs to the present time. Without a core
  // there is no clock, and the slice gets length 0.
  close_slice(core_exists() ? core().now_ns() : since);
  // Placed at the last event kept, so a viewer shows where the record stops and how many events
  // are missing.
  if (k->trace_dropped != 0)
    emit({{"ph", "i"},
          {"s", "g"},
          {"pid", 1},
          {"tid", kInterruptTrack},
          {"ts", us(k->trace.empty() ? 0 : k->trace.back().ns)},
          {"name", "trace truncated"},
          {"args", {{"events_not_recorded", k->trace_dropped}, {"limit", k->trace_limit}}}});
}

}  // namespace

// Builds the whole document in memory; write_trace() is the way to store a long trace. Without a
// kernel the event list is empty.
std::string trace_json() {
  Kernel *k = kernel_if_exists();
  nlohmann::json events = nlohmann::json::array();
  if (!k) return nlohmann::json{{"traceEvents", events}}.dump();
  emit_trace(k, [&events](const nlohmann::json &e) { events.push_back(e); });
  return nlohmann::json{{"traceEvents", events}, {"displayTimeUnit", "ns"}}.dump();
}

// 0 removes the limit. Lowering it below the present count discards nothing already stored; it
// only stops new events.
void trace_set_limit(std::size_t max_events) {
  kernel().trace_limit = max_events;
}
std::uint64_t trace_dropped() {
  return kernel_if_exists() ? kernel_if_exists()->trace_dropped : 0;
}

// Returns false if the file cannot be opened or any write fails. The header is written by hand
// with displayTimeUnit first, because nlohmann::json sorts object keys and trace_json() therefore
// gives that order.
bool write_trace(const std::string &path) {
  std::ofstream out(path, std::ios::binary);
  if (!out) return false;
  Kernel *k = kernel_if_exists();
  if (!k) {
    out << trace_json() << '\n';
    out.close();
    return !out.fail();
  }
  // Event by event, the same text trace_json() gives, without holding the document in memory.
  out << "{\"displayTimeUnit\":\"ns\",\"traceEvents\":[";
  // JSON allows no trailing comma, so the separator goes before each event except the first.
  bool first = true;
  emit_trace(k, [&](const nlohmann::json &e) {
    if (!first) out << ',';
    first = false;
    out << e.dump();
  });
  out << "]}\n";
  // A full disk shows only when the last buffer goes out.
  out.close();
  return !out.fail();
}

}  // namespace sim::rtos
