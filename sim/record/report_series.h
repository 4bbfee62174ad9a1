// The rows a report draws, kept bounded however long the run.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "sim/record/log.h"

namespace sim::record {

// The report's copy of the rows: at most about `max_rows`, thinned evenly (every 2nd, then every
// 4th, ...) as the run grows.
class ReportSeries {
 public:
  explicit ReportSeries(std::size_t max_rows = kDefaultRows) : max_(max_rows) {}
  // Up to 2 x 16384 rows: a 5-minute flight's log (10 ms rows) whole, a 10-minute one every 2nd.
  static constexpr std::size_t kDefaultRows = 16384;
  void add(const LogRow &r);
  const std::vector<LogRow> &rows() const { return rows_; }
  std::uint64_t every() const { return stride_; }  // one kept of this many logged
  std::uint64_t seen() const { return seen_; }     // rows logged

 private:
  std::size_t max_;
  std::uint64_t stride_ = 1, seen_ = 0;
  std::vector<LogRow> rows_;
};

}  // namespace sim::record
