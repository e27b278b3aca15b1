#include "vantel_zorvane/utils/decimal_round.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace vantel_zorvane::utils {
namespace {

TEST(DecimalRound, RoundsTheExactBinaryValueAsPythonsRoundDoes) {
  struct Case {
    double value;
    int places;
    double rounded;
  };
  const Case cases[] = {
      {0.1234567, 6, 0.123457},
      {12.34, 1, 12.3},
      {2.675, 2, 2.67},    // the double lies just below 2.675
      {0.125, 2, 0.12},    // an exact half goes to the even digit
      {0.375, 2, 0.38},
      {-0.0000004, 6, -0.0},
      {1e300, 6, 1e300},   // longer than any fixed buffer of digits
      {5.0, 0, 5.0},
  };
  for (const Case& c : cases) EXPECT_EQ(round_decimals(c.value, c.places), c.rounded) << c.value << " " << c.places;
  EXPECT_EQ(round_decimals(std::numeric_limits<double>::infinity(), 6), std::numeric_limits<double>::infinity());
  EXPECT_TRUE(std::isnan(round_decimals(std::numeric_limits<double>::quiet_NaN(), 2)));
}

}  // namespace
}  // namespace vantel_zorvane::utils
