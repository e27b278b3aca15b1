// Whole numbers of 64 bits that cannot overflow: sums and products held at the ends of
// the range, and JSON numbers read as such whatever width the parser gave them.
//
// A page's end (offset + size) and the like are computed from numbers a request chose;
// with these they stay ordered (an end is never below its start) however large the
// numbers are. Pure; any thread.
#pragma once

#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>

namespace vantel_zorvane::utils {

inline constexpr std::int64_t WHOLE_MIN = std::numeric_limits<std::int64_t>::min();
inline constexpr std::int64_t WHOLE_MAX = std::numeric_limits<std::int64_t>::max();

// a + b, or the end of the range it passes.
constexpr std::int64_t saturating_add(std::int64_t a, std::int64_t b) {
  std::int64_t sum = 0;
  if (!__builtin_add_overflow(a, b, &sum)) return sum;
  return b > 0 ? WHOLE_MAX : WHOLE_MIN;
}

// a * b, or the end of the range it passes.
constexpr std::int64_t saturating_mul(std::int64_t a, std::int64_t b) {
  std::int64_t product = 0;
  if (!__builtin_mul_overflow(a, b, &product)) return product;
  return (a < 0) == (b < 0) ? WHOLE_MAX : WHOLE_MIN;
}

// A float as a whole number: its whole part, or the end of the range it lies beyond; none
// for NaN.
inline std::optional<std::int64_t> clamped_whole(double value) {
  if (std::isnan(value)) return std::nullopt;
  // 2^63 is exact as a double; every double below it converts without overflow.
  constexpr double LIMIT = 9223372036854775808.0;
  if (value >= LIMIT) return WHOLE_MAX;
  if (value < -LIMIT) return WHOLE_MIN;
  return static_cast<std::int64_t>(std::trunc(value));
}

// A JSON number as a whole number of 64 bits, held at the ends of the range: an unsigned
// value above the largest gives the largest, a float its whole part. Anything else (text,
// null, NaN) gives none. Reads nlohmann::json and nlohmann::ordered_json alike.
template <class BasicJson>
std::optional<std::int64_t> clamped_whole(const BasicJson& value) {
  if (value.is_number_unsigned()) {
    const auto number = value.template get<std::uint64_t>();
    return number > static_cast<std::uint64_t>(WHOLE_MAX) ? WHOLE_MAX : static_cast<std::int64_t>(number);
  }
  if (value.is_number_integer()) return value.template get<std::int64_t>();
  if (value.is_number_float()) return clamped_whole(value.template get<double>());
  return std::nullopt;
}

}  // namespace vantel_zorvane::utils
