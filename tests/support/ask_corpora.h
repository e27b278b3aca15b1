// Three code bases of different languages that the wiki's tests never wrote, each put into a
// test repository: the JDK's java.time package (Java, from Debian's openjdk-17 sources), ajv's
// TypeScript sources (node_modules/ajv/lib, pinned in package-lock.json) and python3.11's xml
// package.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "support/corpus.h"
#include "support/jdk_corpus.h"
#include "vantel_zorvane/utils/process.h"

namespace vantel_zorvane::test_support {

struct AskCorpus {
  std::string name;      // "java_time", "ajv" or "python_xml"
  std::string language;  // of its code
};

inline std::vector<AskCorpus> ask_corpora() {
  return {{"java_time", "java"}, {"ajv", "typescript"}, {"python_xml", "python"}};
}

// Puts the code base's files into `repo` (not committed); the empty text when they were put
// there, else why not (the sources are not installed).
inline std::string add_ask_corpus(const AskCorpus& corpus, const std::filesystem::path& repo) {
  namespace fs = std::filesystem;
  if (corpus.name == "java_time") {
    if (!fs::is_regular_file(JDK_SOURCES)) return JDK_SOURCES.string() + " is not installed (openjdk-17-source)";
    const auto unzipped = utils::run_process(
        {"unzip", "-q", "-o", JDK_SOURCES.string(), "java.base/java/time/*", "-d", repo.string()},
        {.timeout_s = 120.0});
    return unzipped.exit_code == 0 ? "" : "unzip failed: " + unzipped.stderr_bytes;
  }
  if (corpus.name == "ajv") {
    const fs::path sources = fs::path(VZ_SOURCE_DIR) / "node_modules/ajv/lib";
    return copy_tree(sources, repo / "lib") ? "" : sources.string() + " is not installed: run scripts/setup";
  }
  const fs::path sources = PYTHON_LIBRARY / "xml";
  return copy_tree(sources, repo / "xml") ? "" : sources.string() + " is not installed";
}

}  // namespace vantel_zorvane::test_support
