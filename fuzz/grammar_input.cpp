/*
 * Drives one input through a language's tree-sitter grammar and then through the extraction
 * engine. parse_input looks up the grammar, has the bytes parsed and every node of the tree
 * walked, and then gives the same bytes to the engine once for each path listed for the language.
 * The exceptions thrown here stand for a wrong setup, such as an unknown language or a path that
 * selects another one, and not for malformed input.
 */
#include "grammar_input.h"

#include <stdexcept>
#include <string>
#include <vector>

#include <tree_sitter/api.h>

#include "vantel_zorvane/parsing/extraction_engine.h"
#include "vantel_zorvane/parsing/grammars.h"
#include "vantel_zorvane/parsing/languages.h"
#include "vantel_zorvane/parsing/syntax_tree.h"
#include "vantel_zorvane/utils/language_registry.h"

namespace vantel_zorvane::fuzz {

namespace {

constexpr std::string_view kLanguages[] = {"python", "javascript", "typescript", "tsx",  "java", "go",
                                           "csharp", "rust",       "ruby",       "php",  "sql",  "json",
                                           "yaml",   "toml",       "xml",        "markdown"};

struct EnginePaths {
  std::string_view language;
  std::vector<std::string_view> paths;
};

// Each name in kLanguages needs a row here. An empty list, as for xml, means no engine run, while
// a missing row makes engine_paths throw. The table is static, so the spans handed out stay valid
// after the call.
const std::vector<EnginePaths>& all_engine_paths() {
  static const std::vector<EnginePaths> table = {
      {"python", {"src/app/fuzz.py"}},
      {"javascript", {"src/fuzz.js"}},
      {"typescript", {"src/fuzz.ts"}},
      {"tsx", {"src/fuzz.tsx"}},
      {"java", {"src/main/java/app/Fuzz.java"}},
      {"go", {"pkg/fuzz/fuzz.go"}},
      {"csharp", {"src/Fuzz.cs"}},
      {"rust", {"src/fuzz.rs"}},
      {"ruby", {"lib/fuzz.rb"}},
      {"php", {"src/Fuzz.php"}},
      {"sql", {"db/fuzz.sql"}},
      {"json", {"package.json", "tsconfig.json"}},
      {"yaml", {".github/workflows/ci.yml", "compose.yaml"}},
      {"toml", {"pyproject.toml"}},
      {"xml", {}},
      {"markdown", {"README.md"}},
  };
  return table;
}

volatile std::size_t walked_bytes = 0;

// Visits every node of the tree through one cursor, reading what the walks read.
void walk_tree(TSTree* tree) {
  TSTreeCursor cursor = ts_tree_cursor_new(ts_tree_root_node(tree));
  std::size_t seen = 0;
  for (;;) {
    const TSNode node = ts_tree_cursor_current_node(&cursor);
    seen += std::string_view(ts_node_type(node)).size() + ts_node_end_byte(node) - ts_node_start_byte(node);
    if (const char* field = ts_tree_cursor_current_field_name(&cursor)) seen += *field;
    seen += ts_node_is_error(node) + ts_node_is_missing(node);
    // Goes down first, then sideways, then up until some ancestor has a next sibling; failing to
    // go up means the root is reached and the walk is over. With children A and B under the root
    // and a leaf x in A, the order is root, A, x, B. Using a loop keeps deeply nested input from
    // using up the call stack.
    if (ts_tree_cursor_goto_first_child(&cursor)) continue;
    while (!ts_tree_cursor_goto_next_sibling(&cursor)) {
      if (!ts_tree_cursor_goto_parent(&cursor)) {
        ts_tree_cursor_delete(&cursor);
        walked_bytes = seen;  // keeps the reads from being optimised away
        return;
      }
    }
  }
}

// Parses within the same bound as the engine: work past it is the runtime's error
// recovery running away, which the engine reports as a parse error.
void parse_with_grammar(const TSLanguage* grammar, std::string_view bytes) {
  // The parser is kept for the thread's later calls, so the language is set each time: the
  // previous call may have left another grammar in it.
  thread_local parsing::ParserPtr parser(ts_parser_new());
  if (!ts_parser_set_language(parser.get(), grammar)) throw std::logic_error("grammar version not accepted");
  const parsing::TreePtr tree = parsing::parse_bounded(parser.get(), bytes);
  if (tree) walk_tree(tree.get());
}

}  // namespace

std::span<const std::string_view> fuzz_languages() { return kLanguages; }

std::span<const std::string_view> engine_paths(std::string_view language) {
  for (const auto& entry : all_engine_paths()) {
    if (entry.language == language) return entry.paths;
  }
  throw std::invalid_argument("no fuzz target for language " + std::string(language));
}

void parse_input(std::string_view language, std::string_view bytes) {
  const utils::LanguageSpec* spec = utils::language_spec(language);
  if (spec == nullptr || !spec->grammar) throw std::invalid_argument("no grammar for " + std::string(language));
  parse_with_grammar(parsing::find_linked_grammar(*spec->grammar)(), bytes);
  // Markdown has a second grammar for inline text, which here gets the whole input and not just
  // the inline parts.
  if (language == "markdown") {
    parse_with_grammar(parsing::find_linked_grammar(utils::Grammar{"tree_sitter_markdown", "inline_language"})(), bytes);
  }
  static const parsing::ExtractionEngine engine;
  for (const std::string_view path : engine_paths(language)) {
    // Guards the path table: a path detected as another language would exercise the wrong
    // extraction without anyone noticing.
    const auto detected = parsing::detect_language(path);
    if (!detected || *detected != language) throw std::logic_error("fuzz path " + std::string(path) + " is not " + std::string(language));
    (void)engine.parse_content(bytes, language, path);
  }
}

}  // namespace vantel_zorvane::fuzz
