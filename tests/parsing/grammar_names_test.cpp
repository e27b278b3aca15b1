// The node types and field names that the extractors read, checked against the pinned
// grammars, so an upgrade that renames one fails here rather than silently yielding
// fewer symbols. Every extractor adds the names it matches on to this table.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "vantel_zorvane/parsing/languages.h"

namespace vantel_zorvane::parsing {
namespace {

// One row per grammar: language is the key given to get_language and the key on which tables are
// merged. A name may appear twice in a list, which only repeats its lookup.
struct GrammarNames {
  std::string language;
  std::vector<std::string> named_node_types;
  std::vector<std::string> field_names;
};

// Shared by the javascript, typescript and tsx rows, so a name belongs here only if each of those
// three grammars has it. One that a single grammar lacks fails the lookup test for that grammar
// and must go into a narrower list instead.
const std::vector<std::string> kJsCommon = {
    "program", "comment", "function_declaration", "generator_function_declaration", "class_declaration",
    "method_definition", "variable_declarator", "lexical_declaration", "variable_declaration",
    "expression_statement", "export_statement", "assignment_expression", "identifier", "ERROR"};

// Takes base by value, so the shared list passed in stays as it was and only the copy grows. Names
// are appended in order and duplicates are kept.
std::vector<std::string> with(std::vector<std::string> base, const std::vector<std::string>& more) {
  base.insert(base.end(), more.begin(), more.end());
  return base;
}

// Goes into the typescript and tsx rows but not the javascript one, whose grammar has no type
// declarations such as interface_declaration and would fail the lookup.
const std::vector<std::string> kTsOnly = {
    "function_signature", "abstract_class_declaration", "interface_declaration", "type_alias_declaration",
    "property_signature", "enum_declaration", "internal_module", "module", "method_signature",
    "abstract_method_signature", "public_field_definition", "ambient_declaration", "object_type", "function_type"};

// What the table-driven reference reader and the export rules read, per grammar.
const std::vector<GrammarNames> kReferenceAndExportNames = {
    {"java",
     {"method_invocation", "import_declaration", "superclass", "super_interfaces", "extends_interfaces", "type_list",
      "type_identifier", "generic_type", "scoped_type_identifier", "identifier", "modifiers"},
     {"object", "name"}},
    {"go", {"call_expression", "import_declaration", "type_identifier", "generic_type", "identifier", "field_identifier"},
     {"function", "operand", "name"}},
    {"csharp",
     {"invocation_expression", "using_directive", "base_list", "object_creation_expression",
      "member_access_expression", "identifier", "generic_name", "qualified_name", "type_argument_list", "argument",
      "assignment_expression", "attribute_list", "modifier"},
     {"function", "expression", "name", "type", "returns", "right"}},
    {"rust",
     {"call_expression", "macro_invocation", "use_declaration", "impl_item", "type_identifier", "generic_type",
      "scoped_type_identifier", "scoped_identifier", "identifier", "field_identifier", "visibility_modifier"},
     {"function", "macro", "value", "path", "name", "trait", "type"}},
    {"ruby",
     {"call", "identifier", "constant", "program", "body_statement", "then", "do", "else", "assignment", "method",
      "singleton_method"},
     {"method", "receiver", "left", "parameters"}},
    {"php",
     {"function_call_expression", "member_call_expression", "scoped_call_expression", "use_declaration",
      "require_expression", "require_once_expression", "include_expression", "include_once_expression",
      "base_clause", "class_interface_clause", "name", "qualified_name", "class_declaration",
      "interface_declaration", "trait_declaration", "visibility_modifier"},
     {"name", "object", "scope", "function"}},
    {"yaml", {"alias", "alias_name"}, {}},
};

// What the declaration tables of the table-driven languages and the data-key readers
// read, per grammar.
const std::vector<GrammarNames> kDeclarationAndKeyNames = {
    {"java",
     {"package_declaration", "scoped_identifier", "record_declaration", "interface_declaration",
      "annotation_type_declaration", "enum_declaration", "constructor_declaration",
      "compact_constructor_declaration", "annotation_type_element_declaration", "variable_declarator",
      "field_declaration", "constant_declaration", "enum_constant", "enum_body", "formal_parameters",
      "formal_parameter", "class_body", "object_creation_expression", "lambda_expression"},
     {"declarator", "value", "parameters"}},
    {"go",
     {"package_clause", "package_identifier", "type_spec", "type_alias", "struct_type", "interface_type",
      "field_declaration_list", "field_declaration", "method_elem", "const_declaration", "const_spec",
      "var_declaration", "var_spec", "var_spec_list", "parameter_declaration", "pointer_type", "parenthesized_type",
      "qualified_type"},
     {"body", "receiver", "type"}},
    {"csharp",
     {"namespace_declaration", "file_scoped_namespace_declaration", "struct_declaration", "record_declaration",
      "interface_declaration", "enum_declaration", "delegate_declaration", "constructor_declaration",
      "destructor_declaration", "operator_declaration", "conversion_operator_declaration",
      "local_function_statement", "property_declaration", "indexer_declaration", "event_declaration",
      "variable_declaration", "variable_declarator", "field_declaration", "event_field_declaration",
      "enum_member_declaration", "enum_member_declaration_list", "parameter", "parameter_list",
      "arrow_expression_clause", "bracketed_argument_list", "lambda_expression", "anonymous_method_expression"},
     {"operator", "accessors", "value"}},
    {"rust",
     {"union_item", "enum_item", "enum_variant", "enum_variant_list", "field_declaration", "field_declaration_list",
      "type_item", "associated_type", "trait_item", "function_signature_item", "const_item", "static_item",
      "mod_item", "macro_definition", "declaration_list", "block", "mutable_specifier", "primitive_type",
      "reference_type", "pointer_type", "dynamic_type", "abstract_type"},
     {}},
    {"ruby",
     {"class", "module", "singleton_method", "simple_symbol", "scope_resolution", "argument_list", "superclass"},
     {"name", "scope", "superclass", "right", "block"}},
    {"php",
     {"namespace_definition", "enum_declaration", "method_declaration", "function_definition", "property_element",
      "property_declaration", "property_promotion_parameter", "const_element", "const_declaration", "enum_case",
      "expression_statement", "declaration_list", "anonymous_class", "formal_parameters", "variable_name",
      "arguments", "argument", "string", "encapsed_string", "anonymous_function", "arrow_function"},
     {"body", "default_value", "arguments"}},
    {"sql",
     {"create_table", "column_definition", "column_definitions", "create_view", "create_materialized_view",
      "create_function", "create_index", "create_trigger", "create_type", "create_schema", "create_sequence", "ERROR",
      "object_reference", "identifier", "keyword_as", "create_query", "select", "function_body", "keyword_on",
      "enum_elements", "keyword_create"},
     {"name", "database", "schema", "column"}},
    {"json", {"pair", "string"}, {"key"}},
    {"yaml", {"block_mapping_pair", "flow_pair", "flow_node", "plain_scalar", "double_quote_scalar",
              "single_quote_scalar"},
     {"key"}},
    {"toml", {"pair", "table", "table_array_element", "bare_key", "dotted_key", "quoted_key"}, {}},
    {"xml", {"element", "STag", "EmptyElemTag", "Name"}, {}},
};

// What the TypeScript/JavaScript reference walk reads, per grammar. "function" (an old
// name of the function expression) and the TypeScript-only types are matched by the walk
// too, and simply never occur where a grammar lacks them.
const std::vector<std::string> kJsWalkCommon = {
    "function_expression", "generator_function", "arrow_function", "class", "statement_block", "class_body",
    "switch_body", "catch_clause", "import_statement", "import_clause", "namespace_import", "named_imports",
    "export_clause", "namespace_export", "for_in_statement", "for_statement", "call_expression", "new_expression",
    "member_expression", "decorator", "shorthand_property_identifier", "shorthand_property_identifier_pattern", "pair",
    "pair_pattern", "object_pattern", "array_pattern", "rest_pattern", "assignment_pattern",
    "object_assignment_pattern", "arguments", "array", "return_statement", "unary_expression", "binary_expression",
    "ternary_expression", "await_expression", "parenthesized_expression", "property_identifier", "string",
    "string_fragment", "import", "this", "super", "class_heritage"};
// Kept apart from the common list because the typescript grammar does not parse JSX; only the
// javascript and tsx rows of kJsWalkNames add it.
const std::vector<std::string> kJsWalkJsx = {"jsx_opening_element", "jsx_self_closing_element",
                                              "jsx_closing_element", "jsx_expression"};
// Added to the field lists of the three JavaScript-family rows, so each name here must exist as a
// field in the javascript grammar as well as in the two TypeScript ones.
const std::vector<std::string> kJsWalkFields = {
    "name", "value", "left", "right", "initializer", "alias", "parameters", "parameter", "declaration", "source",
    "body", "property", "object", "function", "arguments", "constructor", "operator", "condition", "consequence",
    "alternative", "key"};
// Overlaps with kTsOnly in "object_type", which is harmless: the merged row then looks the same
// name up twice. Each list can therefore name what its own reader needs without regard to the
// others.
const std::vector<std::string> kJsWalkTsOnly = {
    "import_require_clause", "as_expression", "satisfies_expression", "non_null_expression", "type_annotation",
    "type_identifier", "generic_type", "nested_type_identifier", "union_type", "type_arguments", "type_parameters",
    "extends_clause", "implements_clause", "extends_type_clause", "interface_body", "object_type",
    "required_parameter", "optional_parameter", "accessibility_modifier", "type_query"};
// Fields that only the typescript and tsx rows add on top of kJsWalkFields. Moving one into the
// common list would also demand it of the javascript grammar.
const std::vector<std::string> kJsWalkTsFields = {"type", "pattern", "type_arguments", "type_parameters", "module"};

// Built from the lists above when the program starts. Objects at namespace scope in one source
// file are initialized in the order they are defined, so this table must stay below kJsWalkCommon
// and the other lists it copies, or it would read them before they are constructed.
const std::vector<GrammarNames> kJsWalkNames = {
    {"javascript", with(with(kJsWalkCommon, kJsWalkJsx), {"field_definition"}), kJsWalkFields},
    {"typescript", with(kJsWalkCommon, kJsWalkTsOnly), with(kJsWalkFields, kJsWalkTsFields)},
    {"tsx", with(with(kJsWalkCommon, kJsWalkTsOnly), kJsWalkJsx), with(kJsWalkFields, kJsWalkTsFields)},
};

// What the Python reference walk reads.
const std::vector<GrammarNames> kPythonWalkNames = {
    {"python",
     {"function_definition", "lambda", "lambda_parameters", "class_definition", "decorated_definition", "decorator",
      "import_statement", "import_from_statement", "future_import_statement", "aliased_import", "dotted_name",
      "relative_import", "wildcard_import", "assignment", "augmented_assignment", "for_statement", "for_in_clause",
      "if_clause", "with_item", "as_pattern", "as_pattern_target", "except_clause", "named_expression", "call",
      "attribute", "type", "keyword_argument", "pair", "argument_list", "list", "tuple", "set", "return_statement",
      "global_statement", "nonlocal_statement", "list_comprehension", "set_comprehension",
      "dictionary_comprehension", "generator_expression", "pattern_list", "tuple_pattern", "list_pattern",
      "list_splat_pattern", "dictionary_splat_pattern", "parenthesized_expression", "typed_parameter",
      "type_parameter", "constrained_type", "splat_type", "generic_type", "subscript", "binary_operator", "none",
      "await", "boolean_operator", "conditional_expression", "string", "parameters"},
     {"name", "alias", "module_name", "left", "right", "type", "value", "body", "alternative", "parameters",
      "return_type", "type_parameters", "definition", "superclasses", "function", "arguments", "object",
      "attribute", "key"}},
};

// The table with `more` appended to the lists of the same grammar.
std::vector<GrammarNames> with_names(std::vector<GrammarNames> table, const std::vector<GrammarNames>& more) {
  // Rows are matched by language name, and a match only extends a row that is already there. An
  // entry of `more` whose language has no row in `table` therefore adds nothing, so a new grammar
  // needs its row in the base table of grammar_names() first. The number and order of rows never
  // change here, which EveryGrammarOfTheTableIsListed relies on.
  for (const auto& extra : more) {
    for (auto& entry : table) {
      if (entry.language != extra.language) continue;
      // The list is copied into the call before the result is assigned back, so reading and
      // replacing the same member is well defined.
      entry.named_node_types = with(entry.named_node_types, extra.named_node_types);
      entry.field_names = with(entry.field_names, extra.field_names);
    }
  }
  // The parameter is this function's own copy, so the constants passed in are unchanged and the
  // result is moved out.
  return table;
}

// Builds the full table on the first call and keeps it in function-local statics, so later calls
// return the same object and the reference stays valid while the tests run. The base table lists
// every grammar once, in the order get_supported_languages() gives; the merges below only lengthen
// its rows.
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
  // Applied from the inside out: reference and export names, then declaration and key names, then
  // the JavaScript walk. The toml row, for example, starts with 7 node types, gets nothing from
  // the first merge and 6 from the second, and ends with 13 entries, 5 of them repeats. The
  // markdown row is in none of the added tables and keeps its base lists.
  static const std::vector<GrammarNames> merged =
      with_names(with_names(with_names(table, kReferenceAndExportNames), kDeclarationAndKeyNames),
                 kJsWalkNames);
  // Lengthens only the python row: its 9 base fields become 28 entries with the 19 of the walk. It
  // reads `merged`, so it has to be declared after it.
  static const std::vector<GrammarNames> with_python = with_names(merged, kPythonWalkNames);
  return with_python;
}

// Looks each name up in the compiled grammar's own symbol and field tables, without parsing any
// text. A pass means that the grammar knows the name, not that an extractor handles the node
// correctly.
TEST(GrammarNames, PinnedGrammarsKnowEveryNodeTypeAndFieldWeRead) {
  for (const auto& entry : grammar_names()) {
    const TSLanguage* language = get_language(entry.language);
    // Fatal, unlike the checks below, because the lookups need a language to work on. Missing
    // names use EXPECT, so one run after a grammar upgrade reports every name that went away
    // rather than just the first.
    ASSERT_NE(language, nullptr) << entry.language;
    for (const auto& type : entry.named_node_types) {
      // The last argument asks for named nodes only. It matters where a keyword token shares its
      // text with a node type, as "class" does in JavaScript: without it the lookup would find the
      // keyword. "ERROR" is built into tree-sitter with a nonzero symbol, so it passes for any
      // grammar.
      const TSSymbol symbol =
          ts_language_symbol_for_name(language, type.data(), static_cast<uint32_t>(type.size()), true);
      // Zero is the library's answer for an unknown name; it is also the number of the
      // end-of-input symbol, which is not a type listed here.
      EXPECT_NE(symbol, 0) << entry.language << " lacks the node type " << type;
    }
    // Runs no times for toml and xml, whose field lists are empty even after the merges.
    for (const auto& field : entry.field_names) {
      // Field ids are numbered from 1, so 0 can only mean that the grammar has no such field.
      // Fields live in a table separate from node types, which is why "type" or "superclass" can
      // be checked as either.
      const TSFieldId id = ts_language_field_id_for_name(language, field.data(), static_cast<uint32_t>(field.size()));
      EXPECT_NE(id, 0) << entry.language << " lacks the field " << field;
    }
  }
}

// Guards the test above, which can check only the grammars that have a row: a supported language
// left out of the table would otherwise go unchecked without a failure.
TEST(GrammarNames, EveryGrammarOfTheTableIsListed) {
  std::vector<std::string> listed;
  for (const auto& entry : grammar_names()) listed.push_back(entry.language);
  // Vectors compare by length, content and order, so a row that is missing, extra, doubled or out
  // of place fails. Adding a language means putting its row at the same position as in
  // get_supported_languages().
  EXPECT_EQ(listed, get_supported_languages());
}

}  // namespace
}  // namespace vantel_zorvane::parsing
