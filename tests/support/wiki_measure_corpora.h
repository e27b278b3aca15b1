// Three code bases of different languages that the wiki's pages are measured on, each put
// into a test's repository: the JDK's java.time package (Java, every file opening with a
// licence), ajv's TypeScript sources (pinned in package-lock.json, installed by
// scripts/setup) and python3.11's xml package.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/corpus.h"
#include "vantel_zorvane/utils/process.h"

namespace vantel_zorvane::test_support {

struct MeasureCorpus {
  std::string name;      // a test-name word
  std::string language;  // the registry language of its code
};

inline const std::filesystem::path JAVA_SOURCES_ZIP = "/usr/lib/jvm/openjdk-17/lib/src.zip";

inline std::vector<MeasureCorpus> wiki_measure_corpora() {
  return {{"java_time", "java"}, {"ajv", "typescript"}, {"python_xml", "python"}};
}

// Puts the corpus's files below `repo` (not committed): java.time under java.base/java/time,
// ajv's sources under lib, the xml package under xml. None when they are there; else why
// not, for a skip message.
inline std::optional<std::string> add_measure_corpus(const MeasureCorpus& corpus, const std::filesystem::path& repo) {
  namespace fs = std::filesystem;
  if (corpus.name == "java_time") {
    if (!fs::is_regular_file(JAVA_SOURCES_ZIP)) return JAVA_SOURCES_ZIP.string() + " is not installed";
    const auto unzipped = utils::run_process(
        {"unzip", "-q", "-o", JAVA_SOURCES_ZIP.string(), "java.base/java/time/*", "-d", repo.string()},
        {.timeout_s = 120.0});
    if (unzipped.exit_code != 0) return "unzip failed: " + unzipped.stderr_bytes;
    return std::nullopt;
  }
  const fs::path from = corpus.name == "ajv" ? fs::path(VZ_SOURCE_DIR) / "node_modules/ajv/lib" : PYTHON_LIBRARY / "xml";
  const fs::path to = repo / (corpus.name == "ajv" ? "lib" : "xml");
  if (!copy_tree(from, to)) return from.string() + " is not installed: run scripts/setup";
  return std::nullopt;
}

}  // namespace vantel_zorvane::test_support
