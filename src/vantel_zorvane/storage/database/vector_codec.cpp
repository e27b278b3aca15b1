#include "vantel_zorvane/storage/database/vector_codec.h"

#include <bit>
#include <cmath>
#include <cstdint>
#include <cstring>

#include <fmt/format.h>

namespace vantel_zorvane::storage {

namespace {

constexpr float FLOAT16_MAX = 65504.0f;

// Round to nearest, ties to even; `value` is finite and within the float16 range.
std::uint16_t to_half(float value) {
  const auto bits = std::bit_cast<std::uint32_t>(value);
  const std::uint16_t sign = static_cast<std::uint16_t>((bits >> 16) & 0x8000u);
  const std::uint32_t magnitude = bits & 0x7fffffffu;
  if (magnitude < 0x33000001u) return sign;  // below half the smallest subnormal: zero
  const int exponent = static_cast<int>(magnitude >> 23) - 127;
  std::uint32_t mantissa = (magnitude & 0x7fffffu) | 0x800000u;
  if (exponent < -14) {
    // Subnormal half: shift the full mantissa into place with rounding.
    const int shift = -exponent - 14 + 13;
    const std::uint32_t half = mantissa >> shift;
    const std::uint32_t rest = mantissa & ((1u << shift) - 1);
    const std::uint32_t halfway = 1u << (shift - 1);
    const std::uint32_t rounded = half + ((rest > halfway || (rest == halfway && (half & 1u))) ? 1u : 0u);
    return static_cast<std::uint16_t>(sign | rounded);
  }
  std::uint32_t half = (static_cast<std::uint32_t>(exponent + 15) << 10) | ((mantissa >> 13) & 0x3ffu);
  const std::uint32_t rest = mantissa & 0x1fffu;
  if (rest > 0x1000u || (rest == 0x1000u && (half & 1u))) ++half;  // a carry into the exponent is right
  return static_cast<std::uint16_t>(sign | half);
}

float from_half(std::uint16_t half) {
  const std::uint32_t sign = static_cast<std::uint32_t>(half & 0x8000u) << 16;
  const std::uint32_t exponent = (half >> 10) & 0x1fu;
  const std::uint32_t mantissa = half & 0x3ffu;
  if (exponent == 0) {
    const float value = std::ldexp(static_cast<float>(mantissa), -24);
    return sign ? -value : value;
  }
  if (exponent == 31) return std::bit_cast<float>(sign | 0x7f800000u | (mantissa << 13));
  return std::bit_cast<float>(sign | ((exponent + 112) << 23) | (mantissa << 13));
}

void check_value(float value, std::size_t index) {
  if (!std::isfinite(value) || std::fabs(value) > FLOAT16_MAX) {
    throw VectorFormatError(fmt::format("value {} at {} is beyond the float16 range", value, index));
  }
}

void put(std::string& out, std::uint16_t half) {
  out.push_back(static_cast<char>(half & 0xff));
  out.push_back(static_cast<char>(half >> 8));
}

}  // namespace

std::string encode_vector(const std::vector<float>& values) {
  std::string out;
  out.reserve(values.size() * 2);
  for (std::size_t i = 0; i < values.size(); ++i) {
    check_value(values[i], i);
    put(out, to_half(values[i]));
  }
  return out;
}

std::vector<float> decode_vector(std::string_view stored) {
  if (stored.size() % 2 != 0) {
    throw VectorFormatError(fmt::format("a stored vector of {} bytes is not whole float16 values", stored.size()));
  }
  std::vector<float> values(stored.size() / 2);
  for (std::size_t i = 0; i < values.size(); ++i) {
    const auto lo = static_cast<unsigned char>(stored[2 * i]);
    const auto hi = static_cast<unsigned char>(stored[2 * i + 1]);
    values[i] = from_half(static_cast<std::uint16_t>(lo | (hi << 8)));
  }
  return values;
}

std::string float32_to_stored(std::string_view float32_bytes) {
  if (float32_bytes.size() % 4 != 0) {
    throw VectorFormatError(fmt::format("a vector of {} bytes is not whole float32 values", float32_bytes.size()));
  }
  std::string out;
  out.reserve(float32_bytes.size() / 2);
  for (std::size_t i = 0; i < float32_bytes.size() / 4; ++i) {
    std::uint32_t bits = 0;
    for (int b = 3; b >= 0; --b) bits = (bits << 8) | static_cast<unsigned char>(float32_bytes[4 * i + static_cast<std::size_t>(b)]);
    const float value = std::bit_cast<float>(bits);
    check_value(value, i);
    put(out, to_half(value));
  }
  return out;
}

}  // namespace vantel_zorvane::storage
