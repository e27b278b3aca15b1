// The stored form of embedding vectors: little-endian IEEE float16, two bytes a value.
//
// Halves the size of the vector tables against float32; an embedding's cosine ranking
// does not need more precision. The format is recorded in schema_info under
// VECTOR_FORMAT_KEY, since the bytes alone do not tell float16 from float32.
#pragma once

#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace vantel_zorvane::storage {

inline constexpr std::string_view VECTOR_FORMAT = "float16";
inline constexpr std::string_view VECTOR_FORMAT_KEY = "vector_format";

// A vector the codec refuses (a length that is not whole values, a value out of range).
class VectorFormatError : public std::invalid_argument {
 public:
  using std::invalid_argument::invalid_argument;
};

// The stored bytes of a vector.
std::string encode_vector(const std::vector<float>& values);
// The values of stored bytes; throws VectorFormatError for an odd length.
std::vector<float> decode_vector(std::string_view stored);
// The stored form of little-endian float32 bytes; throws VectorFormatError when the
// length is not a multiple of 4 or a value is not finite or beyond the float16 range.
std::string float32_to_stored(std::string_view float32_bytes);

}  // namespace vantel_zorvane::storage
