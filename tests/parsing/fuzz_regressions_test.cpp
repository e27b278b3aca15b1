// Replays the inputs kept in tests/data/fuzz_regressions/LANGUAGE/: each once crashed,
// hung, leaked or tripped a sanitizer in a fuzz target (scripts/fuzz), and must now go
// through every parse of its language (the grammar itself and the engine under each
// path that selects the language's extraction).
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "grammar_input.h"
#include "vantel_zorvane/parsing/extraction_engine.h"
#include "vantel_zorvane/parsing/languages.h"
#include "vantel_zorvane/parsing/syntax_tree.h"
#include "vantel_zorvane/utils/file_read.h"

namespace vantel_zorvane::parsing {
namespace {

namespace fs = std::filesystem;

std::string read_bytes(const fs::path& path) {
  utils::FileReadError failure;
  auto bytes = utils::read_regular_file(path, failure);
  EXPECT_TRUE(bytes.has_value()) << path;
  return bytes.value_or("");
}

TEST(FuzzRegressions, EveryKeptInputParsesEveryWay) {
  const fs::path root = fs::path(VZ_TEST_DATA_DIR) / "fuzz_regressions";
  std::size_t replayed = 0;
  for (const std::string_view language : fuzz::fuzz_languages()) {
    const fs::path dir = root / language;
    if (!fs::is_directory(dir)) continue;
    for (const auto& entry : fs::directory_iterator(dir)) {
      SCOPED_TRACE(entry.path().string());
      EXPECT_NO_THROW(fuzz::parse_input(language, read_bytes(entry.path())));
      ++replayed;
    }
  }
  for (const auto& entry : fs::directory_iterator(root)) {
    const std::string name = entry.path().filename().string();
    EXPECT_NO_THROW(fuzz::engine_paths(name)) << "no fuzz target reads " << name;
  }
  EXPECT_GT(replayed, 0u);
}

// Inputs on which the grammar's error recovery grows without end stop at the parse
// bound and come back as a parse error of their file.
TEST(FuzzRegressions, RunawayErrorRecoveryIsAParseErrorOfTheFile) {
  const std::string text =
      read_bytes(fs::path(VZ_TEST_DATA_DIR) / "fuzz_regressions" / "tsx" / "error-recovery-runs-away");
  const ExtractionEngine engine;
  const ParseResult result = engine.parse_content(text, "tsx", "src/List.tsx");
  ASSERT_EQ(result.errors.size(), 1u);
  EXPECT_EQ(result.errors[0].rfind("Parse error: the parser gave up after ", 0), 0u) << result.errors[0];
  EXPECT_TRUE(result.symbols.empty());
  // The same engine, on the same thread, parses the next file whole.
  const ParseResult next = engine.parse_content("export const a = 1;\n", "tsx", "src/a.tsx");
  EXPECT_TRUE(next.errors.empty());
  ASSERT_FALSE(next.symbols.empty());
  EXPECT_EQ(next.symbols.back().fqn, "src.a.a");
}

// Nesting past tree-sitter's state buffer: the scanners of YAML and Markdown keep what
// fits and parse on, never writing past the buffer.
TEST(ScannerState, DeepDocumentsParseWithinTheStateBuffer) {
  std::string mapping, sequence, quotes;
  for (int i = 0; i < 400; ++i) {
    mapping += std::string(static_cast<std::size_t>(i) * 2, ' ') + "k:\n";
    sequence += std::string(static_cast<std::size_t>(i) * 2, ' ') + "-\n";
    quotes += "> ";
  }
  const struct {
    std::string_view language;
    std::string text;
  } cases[] = {{"yaml", mapping + "v\n"}, {"yaml", sequence + "x\n"}, {"markdown", quotes + "text\n"}};
  for (const auto& c : cases) {
    const TreePtr tree = parse_source(get_language(c.language), c.text);
    ASSERT_NE(tree, nullptr) << c.language;
    // The tree covers the text up to its last line (a final newline may stay outside).
    EXPECT_GE(ts_node_end_byte(ts_tree_root_node(tree.get())) + 1, c.text.size()) << c.language;
  }
}

}  // namespace
}  // namespace vantel_zorvane::parsing
