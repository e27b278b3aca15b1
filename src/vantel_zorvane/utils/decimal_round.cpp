#include "vantel_zorvane/utils/decimal_round.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>

namespace vantel_zorvane::utils {

double round_decimals(double value, int places) {
  if (!std::isfinite(value)) return value;
  char text[400];  // the longest "%.17f" of a double has 309 digits before the point
  std::snprintf(text, sizeof text, "%.*f", std::clamp(places, 0, 17), value);
  return std::strtod(text, nullptr);
}

}  // namespace vantel_zorvane::utils
