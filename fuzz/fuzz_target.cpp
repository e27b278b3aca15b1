// One libFuzzer target: arbitrary bytes parsed as the language the build names.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "grammar_input.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  vantel_zorvane::fuzz::parse_input(VZ_FUZZ_LANGUAGE, std::string_view(reinterpret_cast<const char*>(data), size));
  return 0;
}
