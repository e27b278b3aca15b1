/*
 * Ties the module and function names of the language registry to grammar functions compiled into
 * the program. Lookups scan one constant table; a grammar needs both its C declaration and a table
 * row to be found. A table entry whose library is not linked fails when the program is linked, not
 * when a file is parsed.
 */
#include "vantel_zorvane/parsing/grammars.h"

extern "C" {
// C linkage keeps these names unmangled, so each must match the symbol its grammar library defines
// exactly.
const TSLanguage* tree_sitter_python();
const TSLanguage* tree_sitter_javascript();
const TSLanguage* tree_sitter_typescript();
const TSLanguage* tree_sitter_tsx();
const TSLanguage* tree_sitter_java();
const TSLanguage* tree_sitter_go();
const TSLanguage* tree_sitter_c_sharp();
const TSLanguage* tree_sitter_rust();
const TSLanguage* tree_sitter_ruby();
const TSLanguage* tree_sitter_php();
const TSLanguage* tree_sitter_sql();
const TSLanguage* tree_sitter_json();
const TSLanguage* tree_sitter_yaml();
const TSLanguage* tree_sitter_toml();
const TSLanguage* tree_sitter_xml();
const TSLanguage* tree_sitter_markdown();
const TSLanguage* tree_sitter_markdown_inline();
}

namespace vantel_zorvane::parsing {

namespace {

// The markdown module also offers the inline grammar that parses the text of a block
// (links, emphasis); no language row names it, the Markdown reader asks for it itself.
constexpr LinkedGrammar kLinkedGrammars[] = {
    {"tree_sitter_python", "language", tree_sitter_python},
    {"tree_sitter_javascript", "language", tree_sitter_javascript},
    {"tree_sitter_typescript", "language_typescript", tree_sitter_typescript},
    {"tree_sitter_typescript", "language_tsx", tree_sitter_tsx},
    {"tree_sitter_java", "language", tree_sitter_java},
    {"tree_sitter_go", "language", tree_sitter_go},
    {"tree_sitter_c_sharp", "language", tree_sitter_c_sharp},
    {"tree_sitter_rust", "language", tree_sitter_rust},
    {"tree_sitter_ruby", "language", tree_sitter_ruby},
    {"tree_sitter_php", "language_php", tree_sitter_php},
    {"tree_sitter_sql", "language", tree_sitter_sql},
    {"tree_sitter_json", "language", tree_sitter_json},
    {"tree_sitter_yaml", "language", tree_sitter_yaml},
    {"tree_sitter_toml", "language", tree_sitter_toml},
    {"tree_sitter_xml", "language_xml", tree_sitter_xml},
    {"tree_sitter_markdown", "language", tree_sitter_markdown},
    {"tree_sitter_markdown", "inline_language", tree_sitter_markdown_inline},
};

}  // namespace

// The span views a constant array with static storage, so it stays valid for the whole run.
std::span<const LinkedGrammar> linked_grammars() { return kLinkedGrammars; }

// The module alone is not enough: "tree_sitter_typescript" has separate entries for TypeScript and
// TSX, and "tree_sitter_markdown" has one for blocks and one for inline text. The returned
// function has not been called yet.
GrammarFunction find_linked_grammar(const utils::Grammar& grammar) {
  for (const auto& linked : kLinkedGrammars) {
    if (linked.module == grammar.module && linked.function == grammar.function) return linked.entry;
  }
  return nullptr;
}

}  // namespace vantel_zorvane::parsing
