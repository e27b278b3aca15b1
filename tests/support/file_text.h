// A whole file's bytes as a test reads them back.
#pragma once

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

namespace vantel_zorvane::test_support {

// The file's bytes, unchanged; "" when it cannot be opened.
inline std::string read_text(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

}  // namespace vantel_zorvane::test_support
