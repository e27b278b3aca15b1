// Rounding a double to a number of decimal places as Python's round(x, n) does: from the
// double's exact binary value, a half to the even digit, so that 0.1234565 and the like
// land where the answers' other producers put them. Pure; any thread.
#pragma once

namespace vantel_zorvane::utils {

// The double nearest `value` rounded to `places` decimals (0 to 17); a value that is not
// finite is given back unchanged.
double round_decimals(double value, int places);

}  // namespace vantel_zorvane::utils
