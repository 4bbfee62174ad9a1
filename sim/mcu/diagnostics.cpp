/*
 * Keeps model reports with their virtual time up to a limit, counts the rest by kind, and ends the
 * run when a report's kind is fatal. Text searches see kept reports only.
 */
#include "sim/mcu/diagnostics.h"

#include "sim/mcu/core.h"

namespace sim {

const char *diag_kind_name(DiagKind k) {
  return k == DiagKind::kNotModelled ? "not modelled" : "misuse";
}

void Diagnostics::report(DiagKind kind, std::string text) {
  // Without a core there is no clock, so the report gets time 0.
  std::uint64_t ns = core_exists() ? core().now_ns() : 0;
  if (list_.size() < kMaxKept)
    list_.push_back({kind, ns, text});
  else
    ++dropped_[static_cast<int>(kind)];
  if (fatal(kind) && core_exists()) {
    core().set_ending_detail(std::string(diag_kind_name(kind)) + ": " + text);
    core().end_run(Ending::kHostError);
  }
}

std::size_t Diagnostics::count(DiagKind kind) const {
  std::size_t n = dropped_[static_cast<int>(kind)];
  for (const auto &d : list_)
    n += d.kind == kind;
  return n;
}

bool Diagnostics::contains(DiagKind kind, const std::string &needle) const {
  for (const auto &d : list_)
    if (d.kind == kind && d.text.find(needle) != std::string::npos) return true;
  return false;
}

}  // namespace sim
