// Order statistics of a benchmark's samples.
#pragma once

#include <algorithm>
#include <cstddef>
#include <vector>

namespace vantel_zorvane::bench_support {

// The sample at `fraction` (0.5: the median) of the sorted values, nearest rank; 0 for none.
inline double percentile(std::vector<double> values, double fraction) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  const auto index = static_cast<std::size_t>(fraction * static_cast<double>(values.size() - 1) + 0.5);
  return values[std::min(index, values.size() - 1)];
}

// For ComputeStatistics.
inline double percentile_95(const std::vector<double>& values) { return percentile(values, 0.95); }

}  // namespace vantel_zorvane::bench_support
