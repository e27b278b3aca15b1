// A page of a closed (or checkpointed) SQLite file overwritten with bytes no page holds:
// the damage the index checks and repairs are tested against.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

namespace vantel_zorvane::test_support {

// Overwrites page `page` (1 is the first) of `db_path`, pages being `page_size` bytes.
inline void overwrite_page(const std::filesystem::path& db_path, long long page, long long page_size) {
  std::string garbage(static_cast<std::size_t>(page_size), '\0');
  for (std::size_t i = 0; i < garbage.size(); ++i) garbage[i] = static_cast<char>((i * 131 + 7) & 0xff);
  std::fstream file(db_path, std::ios::in | std::ios::out | std::ios::binary);
  file.seekp((page - 1) * page_size);
  file.write(garbage.data(), static_cast<std::streamsize>(garbage.size()));
  file.flush();
  ASSERT_TRUE(file.good()) << "page " << page << " of " << db_path;
}

}  // namespace vantel_zorvane::test_support
