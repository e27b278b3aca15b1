#include "vantel_zorvane/utils/language_filter.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

namespace vantel_zorvane::utils {
namespace {

TEST(LanguageFilter, DataConfigAndDocsFilesAndTypeDeclarationsHoldNoApi) {
  const std::vector<std::pair<std::string, bool>> cases = {
      {"api/openapi.json", true},      // data
      {"api/routes.yaml", true},       // data
      {"docs/api.md", true},           // docs, indexed
      {"notes/api.txt", true},         // docs, not indexed
      {"Dockerfile", true},            // config by file name
      {"svc/.env.local", true},        // config by name prefix
      {"types/api.d.ts", true},        // a declaration file
      {"types/API.D.TS", true},
      {"types/api.d.mts", true},
      {"types/api.d.cts", true},
      {".d.ts", false},                // no name before the suffix: an ordinary TypeScript file
      {"src/api.ts", false},
      {"src/api.tsx", false},
      {"app/views.py", false},
      {"src/Main.kt", false},          // code, not indexed
      {"handler.go", false},
      {"src/thing.d.ts.bak", false},   // no registered language: may hold code
      {"README", false},
  };
  for (const auto& [path, expected] : cases) EXPECT_EQ(is_non_api_file(path), expected) << path;
}

}  // namespace
}  // namespace vantel_zorvane::utils
