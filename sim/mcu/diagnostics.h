// Model diagnostics, in two kinds kept apart: "not modelled" (the firmware used a feature the
// model does not have) and "misuse" (something the real chip would not accept or that would not
// work on the board). A clean boot has neither; a test can make either kind fatal, which ends the
// run with Ending::kHostError at the next platform entry. The first kMaxKept reports are kept
// with their text; later ones are only counted, so count() covers every report and dropped() says
// how many have no text kept.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace sim {

enum class DiagKind : std::uint8_t { kNotModelled, kMisuse };
const char *diag_kind_name(DiagKind k);

struct Diagnostic {
  DiagKind kind;
  std::uint64_t ns;  // virtual time of the report
  std::string text;
};

class Diagnostics {
 public:
  static constexpr std::size_t kMaxKept = 1000;  // a model stuck in a loop must not eat memory

  void report(DiagKind kind, std::string text);
  void not_modelled(std::string text) { report(DiagKind::kNotModelled, std::move(text)); }
  void misuse(std::string text) { report(DiagKind::kMisuse, std::move(text)); }

  void set_fatal(DiagKind kind, bool fatal) { fatal_[static_cast<int>(kind)] = fatal; }
  bool fatal(DiagKind kind) const { return fatal_[static_cast<int>(kind)]; }

  const std::vector<Diagnostic> &all() const { return list_; }  // the reports kept
  std::size_t count(DiagKind kind) const;                       // every report, kept or not
  std::size_t dropped() const { return dropped_[0] + dropped_[1]; }
  // True when some report of `kind` contains `needle`.
  bool contains(DiagKind kind, const std::string &needle) const;
  void clear() {
    list_.clear();
    dropped_[0] = dropped_[1] = 0;
  }

 private:
  std::vector<Diagnostic> list_;
  bool fatal_[2] = {false, false};
  std::size_t dropped_[2] = {0, 0};  // reports past kMaxKept, by kind
};

}  // namespace sim
