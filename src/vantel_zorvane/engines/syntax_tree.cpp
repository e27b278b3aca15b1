/*
 * Parses one source text into a syntax tree that outlives the parser, which serves a single call.
 */
#include "vantel_zorvane/engines/syntax_tree.h"

namespace vantel_zorvane::engines {

TreePtr parse_source(const TSLanguage* language, std::string_view source) {
  ParserPtr parser(ts_parser_new());
  // Fails when the grammar's ABI version does not fit the library.
  if (!ts_parser_set_language(parser.get(), language)) return nullptr;
  return TreePtr(
      ts_parser_parse_string(parser.get(), nullptr, source.data(), static_cast<uint32_t>(source.size())));
}

}  // namespace vantel_zorvane::engines
