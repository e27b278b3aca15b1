// The parse engine: the one entry point that turns the text of a source file into a
// ParseResult (its symbols, references, errors, first syntax issue and own symbol).
//
// For each file it applies the symbol policy, refuses minified code, takes this thread's
// parser for the language, parses the text with LF line ends and no byte order mark,
// and runs the walks of the language's family. Every failure it handles comes back as a
// result, never as an exception. One engine serves many threads: each thread keeps its
// own parser per language, and nothing is locked.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include <tree_sitter/api.h>

#include "vantel_zorvane/parsing/parse_engine.h"
#include "vantel_zorvane/parsing/parse_result.h"

namespace vantel_zorvane::parsing {

// Grammar modules walked as TypeScript, TSX and JavaScript.
inline constexpr std::array<std::string_view, 2> JS_GRAMMARS = {"tree_sitter_javascript", "tree_sitter_typescript"};
// The grammar module walked as Python.
inline constexpr std::string_view PYTHON_GRAMMAR = "tree_sitter_python";

// The grammar module of a language's grammar, or none.
std::optional<std::string> _grammar_module(std::string_view language);

class ExtractionEngine : public ParseEngine {
 public:
  ExtractionEngine() = default;

  // Parses a file on disk; none when the path is of no language the index reads (the
  // file is then not opened). Only a regular file is read: anything else, or a read
  // that fails, gives the "Failed to read file: ..." result.
  std::optional<ParseResult> parse_file(const std::filesystem::path& file_path, std::int64_t file_id = 0) const;

  // Parses a text given as it is on disk (line ends untouched). Never none.
  ParseResult parse_content(std::string_view content, std::string_view language, std::string_view file_path,
                            std::int64_t file_id = 0) const override;

  // This thread's parser for a language, or nullptr without a grammar.
  TSParser* _get_parser(std::string_view language) const;

 private:
  ParseResult _parse(std::string_view text, std::string_view language, std::string_view path, std::int64_t file_id,
                     std::string content_hash) const;
  std::tuple<std::vector<models::Symbol>, std::vector<std::string>, std::vector<ReferenceInfo>> _extract(
      TSNode root, std::string_view language, std::string_view file_path, std::int64_t file_id,
      const std::string& content_bytes) const;
};

}  // namespace vantel_zorvane::parsing
