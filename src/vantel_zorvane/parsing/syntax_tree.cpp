/*
 * Runs tree-sitter over in-memory text within a work limit. One ParseBudget on the stack of
 * parse_bounded is the payload of both callbacks: read_source takes the text from it and
 * out_of_work counts it down.
 */
#include "vantel_zorvane/parsing/syntax_tree.h"

namespace vantel_zorvane::parsing {

namespace {

struct ParseBudget {
  std::string_view source;
  uint64_t checks_left;
};

bool out_of_work(TSParseState* state) {
  auto* budget = static_cast<ParseBudget*>(state->payload);
  // True cancels the parse: with 2 checks left, two calls pass and the third stops it.
  if (budget->checks_left == 0) return true;
  --budget->checks_left;
  return false;
}

const char* read_source(void* payload, uint32_t byte, TSPoint, uint32_t* bytes_read) {
  const std::string_view source = static_cast<ParseBudget*>(payload)->source;
  if (byte >= source.size()) {
    *bytes_read = 0;
    return "";
  }
  *bytes_read = static_cast<uint32_t>(source.size() - byte);
  // Hands over the whole rest without copying, so the source must stay alive during the parse.
  return source.data() + byte;
}

}  // namespace

TreePtr parse_bounded(TSParser* parser, std::string_view source, std::optional<std::size_t> read_bytes) {
  // A source of 400 bytes gets 2000 + 400 / 4 = 2100 checks.
  ParseBudget budget{source, parse_check_limit(read_bytes.value_or(source.size()))};
  const TSInput input{&budget, read_source, TSInputEncodingUTF8, nullptr};
  TreePtr tree(ts_parser_parse_with_options(parser, nullptr, input, TSParseOptions{&budget, out_of_work}));
  // A parse stopped part way would resume on the next call: start afresh instead.
  if (!tree) ts_parser_reset(parser);
  return tree;
}

TreePtr parse_source(const TSLanguage* language, std::string_view source) {
  ParserPtr parser(ts_parser_new());
  if (!ts_parser_set_language(parser.get(), language)) return nullptr;
  return parse_bounded(parser.get(), source);
}

}  // namespace vantel_zorvane::parsing
