// The node types and field names that the extractors read, checked against the pinned
// grammars, so an upgrade that renames one fails here rather than silently yielding
// fewer symbols. Every extractor adds the names it matches on to this table.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "vantel_zorvane/engines/languages.h"

namespace vantel_zorvane::engines {
namespace {

// Looks up a table of tree-sitter names in the grammars linked into the test. Each entry pairs a
// language with the node types and fields to find, and one test resolves them through the language
// that get_language returns, where an id of 0 means the grammar lacks the name. A second test
// compares the table's languages with get_supported_languages, so a grammar can't go unchecked
// because its entry was forgotten. Both tests read the same table, which is built once.
struct GrammarNames {
  std::string language;
  std::vector<std::string> named_node_types;
  std::vector<std::string> field_names;
};

// Shared by the javascript, typescript and tsx entries, so a name added here must exist in all
// three grammars. "ERROR" is tree-sitter's built-in error node, which resolves in a grammar
// without a rule of that name.
const std::vector<std::string> kJsCommon = {
    "program", "comment", "function_declaration", "generator_function_declaration", "class_declaration",
    "method_definition", "variable_declarator", "lexical_declaration", "variable_declaration",
    "expression_statement", "export_statement", "assignment_expression", "identifier", "ERROR"};

// Takes base by value, so appending leaves the shared list as it was. For javascript, the 14
// common names and field_definition give 15; for typescript and tsx, 14 and 14 give 28.
std::vector<std::string> with(std::vector<std::string> base, const std::vector<std::string>& more) {
  base.insert(base.end(), more.begin(), more.end());
  return base;
}

const std::vector<std::string> kTsOnly = {
    "function_signature", "abstract_class_declaration", "interface_declaration", "type_alias_declaration",
    "property_signature", "enum_declaration", "internal_module", "module", "method_signature",
    "abstract_method_signature", "public_field_definition", "ambient_declaration", "object_type", "function_type"};

// The table is a function-local static, built on the first call; the returned reference stays
// valid for later calls. An empty field list, as for sql, means that only node types are checked.
const std::vector<GrammarNames>& grammar_names() {
  // The pinned Python grammar reads "except*" as an except_clause; it has no
  // except_group_clause, so a walk that lists that type never meets it.
  static const std::vector<GrammarNames> table = {
      {"python",
       {"module", "comment", "class_definition", "function_definition", "assignment", "type_alias_statement",
        "decorated_definition", "decorator", "block", "expression_statement", "if_statement", "elif_clause",
        "else_clause", "for_statement", "while_statement", "try_statement", "except_clause", "finally_clause", "with_statement", "match_statement", "case_clause", "string", "identifier", "ERROR"},
       {"name", "body", "left", "right", "type", "superclasses", "parameters", "return_type", "definition"}},
      {"javascript", with(kJsCommon, {"field_definition"}), {"name", "body", "value", "kind", "property"}},
      {"typescript", with(kJsCommon, kTsOnly), {"name", "body", "value", "kind", "type"}},
      {"tsx", with(kJsCommon, kTsOnly), {"name", "body", "value", "kind", "type"}},
      {"java", {"program", "line_comment", "block_comment", "class_declaration", "method_declaration"}, {"name", "body"}},
      {"go", {"source_file", "comment", "function_declaration", "method_declaration", "type_declaration"}, {"name"}},
      {"csharp", {"compilation_unit", "comment", "class_declaration", "method_declaration"}, {"name", "body"}},
      {"rust", {"source_file", "line_comment", "block_comment", "attribute_item", "function_item", "struct_item"},
       {"name", "body"}},
      {"ruby", {"program", "comment", "class", "method", "module"}, {"name", "body"}},
      {"php", {"program", "comment", "class_declaration", "method_declaration", "function_definition"},
       {"name", "body"}},
      {"sql", {"program", "comment", "create_table"}, {}},
      {"json", {"document", "object", "pair", "array", "string", "comment"}, {"key", "value"}},
      {"yaml", {"stream", "document", "block_mapping", "block_mapping_pair", "flow_mapping", "comment"},
       {"key", "value"}},
      {"toml", {"document", "table", "pair", "bare_key", "dotted_key", "quoted_key", "comment"}, {}},
      {"xml", {"document", "element", "STag", "EmptyElemTag", "Name", "Comment"}, {}},
      {"markdown", {"document", "section", "atx_heading", "setext_heading", "inline"}, {"heading_content"}},
  };
  return table;
}

TEST(GrammarNames, PinnedGrammarsKnowEveryNodeTypeAndFieldWeRead) {
  for (const auto& entry : grammar_names()) {
    const TSLanguage* language = get_language(entry.language);
    // Fatal, because the lookups below need a language; it ends the test, so later entries go
    // unchecked.
    ASSERT_NE(language, nullptr) << entry.language;
    for (const auto& type : entry.named_node_types) {
      // The final true asks for named nodes only. Ruby's "class", for example, is also a keyword
      // token, and that anonymous symbol must not satisfy the check.
      const TSSymbol symbol =
          ts_language_symbol_for_name(language, type.data(), static_cast<uint32_t>(type.size()), true);
      // Not fatal, so one run reports all the missing names instead of the first.
      EXPECT_NE(symbol, 0) << entry.language << " lacks the node type " << type;
    }
    for (const auto& field : entry.field_names) {
      const TSFieldId id = ts_language_field_id_for_name(language, field.data(), static_cast<uint32_t>(field.size()));
      EXPECT_NE(id, 0) << entry.language << " lacks the field " << field;
    }
  }
}

TEST(GrammarNames, EveryGrammarOfTheTableIsListed) {
  std::vector<std::string> listed;
  for (const auto& entry : grammar_names()) listed.push_back(entry.language);
  // Compares vectors, so order and duplicates count too: a new language must stand in the table at
  // the same position as in the supported list.
  EXPECT_EQ(listed, get_supported_languages());
}

}  // namespace
}  // namespace vantel_zorvane::engines
