/*
 * Keeps one row in `stride_`; on reaching twice `max_`, it drops the odd-indexed rows and doubles
 * the stride, so spacing stays even.
 */
#include "sim/record/report_series.h"

#include <utility>

namespace sim::record {

void ReportSeries::add(const LogRow &r) {
  if (seen_++ % stride_ != 0) return;
  rows_.push_back(r);
  if (rows_.size() >= 2 * max_) {
    std::vector<LogRow> kept;
    kept.reserve(max_);
    for (std::size_t i = 0; i < rows_.size(); i += 2)
      kept.push_back(rows_[i]);
    rows_ = std::move(kept);
    stride_ *= 2;
  }
}

}  // namespace sim::record
