/*
 * Pins down how scopes pass from a declaration to its members, and how names, neighbouring
 * declarations and ambient wrappers are read from a syntax tree. The first tests build Scope
 * records by hand and compare them whole; the later ones parse TypeScript snippets with
 * ParsedSource, pick nodes by type through find or all, and pass them to the rules, along with the
 * same Lineage where a rule takes one. Nodes are addressed by position and sometimes checked by
 * row, so editing a snippet shifts the indexes and rows used below it. Size assertions stop a test
 * before it indexes a list of unexpected length.
 */
#include "vantel_zorvane/parsing/scopes.h"

#include <gtest/gtest.h>

#include "parsed_source.h"

namespace vantel_zorvane::parsing {
namespace {

using detail::_anywhere;
using detail::_body_members;
using detail::_body_start;
using detail::_field_text;
using detail::_in_class;
using detail::_is_constant_name;
using detail::_member_scope;
using detail::_name_field;
using detail::_name_text;
using detail::_names_a_module;
using detail::_neighbour_declaration;
using detail::_no_members;
using detail::_opens_ambient_scope;
using detail::_wrapped_in;
using detail::inside;
using detail::make_scope;
using detail::Role;
using detail::Scope;
using test_support::ParsedSource;

// An empty optional with a string type, so that name results are compared with a value of a
// matching kind.
const std::optional<std::string> kNone = std::nullopt;
// The loops below sweep this list. A role added to the enum is not tested until it is added here
// by hand.
constexpr Role kRoles[] = {Role::module, Role::namespace_, Role::class_, Role::local, Role::exports};

TEST(ScopeRole, HasTheTextsTheRulesCompare) {
  EXPECT_EQ(to_string(Role::module), "module");
  EXPECT_EQ(to_string(Role::namespace_), "namespace");
  EXPECT_EQ(to_string(Role::class_), "class");
  EXPECT_EQ(to_string(Role::local), "local");
  EXPECT_EQ(to_string(Role::exports), "exports");
}

TEST(Inside, IsLocalAndNeverExported) {
  const auto local = make_scope({.fqn = "src.app.f", .role = Role::local, .exported = false, .depth = 1});
  EXPECT_EQ(inside(local), local);  // the very same record
  const auto klass =
      make_scope({.fqn = "src.app.C", .role = Role::class_, .exported = true, .ambient = true, .depth = 2});
  // A class scope changes in two fields: the role becomes local and exported turns false. The fqn,
  // ambient and depth carry over, so depth stays 2.
  const auto within = inside(klass);
  EXPECT_EQ(*within,
            (Scope{.fqn = "src.app.C", .role = Role::local, .exported = false, .ambient = true, .depth = 2}));
  // The scope passed in must read as before, because inside builds a new record when something has
  // to change.
  EXPECT_EQ(*klass, (Scope{.fqn = "src.app.C", .role = Role::class_, .exported = true, .ambient = true, .depth = 2}));
}

TEST(MemberScope, WithoutAnFqnTheMembersAreLocalsOfTheParent) {
  const auto parent = make_scope({.fqn = "m", .role = Role::module, .exported = true, .depth = 0});
  // Role class_ and both true flags are passed, yet none of them reaches the result: without an
  // fqn the answer is what inside(parent) gives, at the parent's depth 0.
  const auto members = _member_scope(parent, std::nullopt, Role::class_, true, true);
  EXPECT_EQ(*members, (Scope{.fqn = "m", .role = Role::local, .exported = false, .ambient = false, .depth = 0}));
  const auto local = make_scope({.fqn = "m.f", .role = Role::local, .exported = false, .depth = 1});
  // A parent that is already local comes back as the same record, as it does from inside.
  EXPECT_EQ(_member_scope(local, std::nullopt, Role::class_, true, false), local);
}

TEST(MemberScope, IsOneDeeperAndExportedOnlyWhenTheSymbolIsAndTheRoleIsNotLocal) {
  const auto parent = make_scope({.fqn = "m", .role = Role::module, .exported = true, .depth = 0});
  for (Role role : kRoles) {
    // The last two arguments are the symbol's exported and ambient flags. Exported survives for
    // each role but local; depth goes from the parent's 0 to 1.
    const auto exported = _member_scope(parent, "m.C", role, true, false);
    EXPECT_EQ(*exported, (Scope{.fqn = "m.C", .role = role, .exported = role != Role::local, .depth = 1}))
        << to_string(role);
    // With the flags swapped, ambient passes through for each role, local included, and exported
    // stays false.
    const auto hidden = _member_scope(parent, "m.C", role, false, true);
    EXPECT_EQ(*hidden, (Scope{.fqn = "m.C", .role = role, .exported = false, .ambient = true, .depth = 1}))
        << to_string(role);
  }
  // The depth counts from the parent whatever the parent's own export.
  const auto deep = make_scope({.fqn = "m.C.f", .role = Role::local, .exported = false, .depth = 4});
  EXPECT_EQ(_member_scope(deep, "m.C.f.g", Role::local, true, false)->depth, 5);
}

TEST(RuleConstructors, AnswerByRoleAndBody) {
  ParsedSource parsed("typescript", "class A { m() {} }\ninterface I { x: number }\ntype T = string;\n");
  Lineage lineage;
  const TSNode klass = parsed.find(lineage, "class_declaration");
  const TSNode alias = parsed.find(lineage, "type_alias_declaration");
  // Both constructors return a callable that answers with the kind it was built with, or with
  // nothing when the rule does not apply.
  const auto in_class = _in_class("method");
  const auto anywhere = _anywhere("enum");
  for (Role role : kRoles) {
    const Scope scope{.fqn = "m", .role = role, .exported = true};
    // The node is a class although the kind is "method": the answer turns on the scope's role, not
    // on the node's type.
    EXPECT_EQ(in_class(klass, scope, lineage, parsed.source),
              role == Role::class_ ? std::optional<std::string_view>("method") : std::nullopt)
        << to_string(role);
    EXPECT_EQ(anywhere(klass, scope, lineage, parsed.source), std::optional<std::string_view>("enum"))
        << to_string(role);
  }
  // _body_members builds a rule that pairs a node's body with the role its members get. The alias
  // has no body, so the same rule yields nothing for it.
  const auto members = _body_members(Role::class_)(klass);
  ASSERT_TRUE(members);
  EXPECT_EQ(node_type(members->first), "class_body");
  EXPECT_EQ(members->second, Role::class_);
  EXPECT_EQ(_body_members(Role::class_)(alias), std::nullopt);
  EXPECT_EQ(_no_members(klass), std::nullopt);
  // The class is the first declaration in the source, so the first brace, at byte 8, is its body.
  // A node without a body answers with its end instead, which lets callers use the result as the
  // end of a header in both cases.
  EXPECT_EQ(_body_start(klass), parsed.source.find('{'));
  EXPECT_EQ(_body_start(alias), ts_node_end_byte(alias));

  // A handler keeps the defaults it is not given.
  const detail::Handler handler{.kind = _anywhere("class")};
  EXPECT_EQ(handler.name(klass, parsed.source), "A");
  // Class A does have a body, but the default members rule still answers none. A handler has to be
  // given a rule such as _body_members to report one.
  EXPECT_EQ(handler.members(klass), std::nullopt);
  EXPECT_EQ(handler.head_end(klass), _body_start(klass));
}

TEST(NameText, ReadsNamesAsWrittenAndStringsUnquoted) {
  ParsedSource parsed("typescript",
                      "const o = { 'my-key': 1, '': 2, [k]: 3, 42: 4, 'a\\'b': 5, \"dq\": 6 };\n"
                      "class P { #secret = 1; plain = 2 }\n"
                      "namespace a.b.c {}\n");
  Lineage lineage;
  // The pairs come in source order, so key_of(0) to key_of(5) follow the object literal from
  // 'my-key' to "dq".
  const auto pairs = parsed.all(lineage, "pair");
  ASSERT_EQ(pairs.size(), 6u);
  auto key_of = [&](std::size_t i) { return _name_text(child_by_field(pairs[i], "key"), parsed.source); };
  EXPECT_EQ(key_of(0), "my-key");
  // An empty string key counts as no name at all, not as a name of length zero.
  EXPECT_EQ(key_of(1), kNone);
  EXPECT_EQ(key_of(2), kNone);  // computed
  EXPECT_EQ(key_of(3), kNone);  // a number
  EXPECT_EQ(key_of(4), "a\\'b");  // escapes stay as written
  EXPECT_EQ(key_of(5), "dq");
  const auto fields = parsed.all(lineage, "public_field_definition");
  ASSERT_EQ(fields.size(), 2u);
  // The # of a private field is part of its name.
  EXPECT_EQ(_name_text(child_by_field(fields[0], "name"), parsed.source), "#secret");
  EXPECT_EQ(_field_text(fields[1], "name", parsed.source), "plain");
  EXPECT_EQ(_field_text(fields[1], "no_such_field", parsed.source), kNone);
  // A dotted namespace name is read whole rather than by its last part.
  EXPECT_EQ(_name_field(parsed.find(lineage, "internal_module"), parsed.source), "a.b.c");
  // An absent node gives an absent name, so the result of child_by_field can be passed on
  // unchecked.
  EXPECT_EQ(_name_text(std::nullopt, parsed.source), kNone);
}

TEST(IsConstantName, NeedsAnUppercaseLetterAndNoLowerOrTitlecase) {
  // Digits and underscores neither help nor hurt: HTTP2_PORT_8080 passes on its letters, while _1
  // fails for want of an uppercase one. Letters outside ASCII follow the same rule, so ÉTÉ_ÀÖ
  // passes and ÉTé fails, and the titlecase first letter of ǅUNGLA rules it out.
  const std::vector<std::pair<std::string, bool>> cases = {
      {"MAX_SIDES", true}, {"VERSION", true}, {"X", true},         {"HTTP2_PORT_8080", true}, {"ÉTÉ_ÀÖ", true},
      {"ΑΒΓ", true},       {"_PRIVATE", true}, {"maxSides", false}, {"MaxSides", false},       {"MAX_sides", false},
      {"ǅUNGLA", false},   {"_", false},       {"__", false},       {"", false},               {"_1", false},
      {"ÉTé", false},
  };
  for (const auto& [name, constant] : cases) EXPECT_EQ(_is_constant_name(name), constant) << name;
}

TEST(NeighbourDeclaration, StepsPastCommentsAndIntoExports) {
  ParsedSource parsed("typescript",
                      "function f(a: string): void;\n"
                      "// the implementation\n"
                      "function f(a: string | number) {}\n"
                      "function g(): void;\n"
                      "export function g() {}\n"
                      "function h(): void;\n"
                      "export /* note */ default foo;\n"
                      "function last() {}\n"
                      "// trailing comment\n");
  Lineage lineage;
  const auto signatures = parsed.all(lineage, "function_signature");
  const auto functions = parsed.all(lineage, "function_declaration");
  ASSERT_EQ(signatures.size(), 3u);
  ASSERT_EQ(functions.size(), 3u);
  // Rows count from zero and tell apart declarations of the same name: the signature of g is on
  // row 3, its implementation on row 4.
  auto row = [](std::optional<TSNode> node) {
    return node ? std::optional<uint32_t>(ts_node_start_point(*node).row) : std::nullopt;
  };
  // The comment on row 1 is stepped over, so the neighbour of the signature on row 0 is on row 2.
  EXPECT_EQ(row(_neighbour_declaration(signatures[0], lineage, true)), 2u);
  EXPECT_EQ(node_type(*_neighbour_declaration(signatures[0], lineage, true)), "function_declaration");
  const auto exported = _neighbour_declaration(signatures[1], lineage, true);
  ASSERT_TRUE(exported);
  EXPECT_EQ(node_type(*exported), "function_declaration");  // inside the export statement
  const auto default_export = _neighbour_declaration(signatures[2], lineage, true);
  ASSERT_TRUE(default_export);
  EXPECT_EQ(parsed.text(*default_export), "foo");  // past the comment the statement holds
  // A comment alone follows the last function, and a comment is no neighbour.
  EXPECT_EQ(_neighbour_declaration(functions[2], lineage, true), std::nullopt);
  // Looking back from a declaration inside an export starts beside the export.
  EXPECT_EQ(row(_neighbour_declaration(functions[1], lineage, false)), 3u);
  // Going back steps over comments as well, from row 2 to row 0.
  EXPECT_EQ(row(_neighbour_declaration(functions[0], lineage, false)), 0u);
  EXPECT_EQ(_neighbour_declaration(signatures[0], lineage, false), std::nullopt);

  ParsedSource block("typescript", "class A {\n  m(): void {}\n  // after\n}\n");
  Lineage block_lineage;
  // What follows the method in the class body is a comment and the closing brace; neither is a
  // declaration, and the search does not leave the class.
  EXPECT_EQ(_neighbour_declaration(block.find(block_lineage, "method_definition"), block_lineage, true),
            std::nullopt);
}

TEST(Ambience, FollowsTheUnbrokenChainOfWrappers) {
  ParsedSource parsed("typescript",
                      "declare namespace N { class C { m(): void; } }\n"
                      "export declare namespace E {}\n"
                      "namespace P {}\n"
                      "declare module 'x' {}\n"
                      "module M {}\n"
                      "declare module D {}\n"
                      "export declare function f(): void;\n");
  Lineage lineage;
  // Blocks written with "namespace" parse as internal_module and those written with "module" as
  // module, so the two spellings are collected apart.
  const auto namespaces = parsed.all(lineage, "internal_module");
  std::vector<TSNode> modules;  // the declarations, not their "module" keywords
  for (const TSNode node : parsed.all(lineage, "module")) {
    if (ts_node_is_named(node)) modules.push_back(node);
  }
  ASSERT_EQ(namespaces.size(), 3u);
  ASSERT_EQ(modules.size(), 3u);
  const TSNode signature = parsed.find(lineage, "function_signature");
  const TSNode method = parsed.find(lineage, "method_signature");

  // Here the signature sits in an ambient_declaration that itself sits in an export_statement.
  // Both are found, so the search climbs through one wrapper to reach the next.
  EXPECT_TRUE(_wrapped_in(signature, "ambient_declaration", lineage));
  EXPECT_TRUE(_wrapped_in(signature, "export_statement", lineage));
  EXPECT_FALSE(_wrapped_in(signature, "lexical_declaration", lineage));
  EXPECT_FALSE(_wrapped_in(method, "ambient_declaration", lineage));  // the class body is no wrapper

  EXPECT_TRUE(_opens_ambient_scope(namespaces[0], lineage));   // declare namespace N
  EXPECT_TRUE(_opens_ambient_scope(namespaces[1], lineage));   // export declare namespace E
  EXPECT_FALSE(_opens_ambient_scope(namespaces[2], lineage));  // namespace P
  EXPECT_TRUE(_opens_ambient_scope(modules[0], lineage));      // declare module 'x'
  EXPECT_FALSE(_opens_ambient_scope(modules[1], lineage));     // module M
  EXPECT_TRUE(_opens_ambient_scope(modules[2], lineage));      // declare module D

  // A string as the name is what counts. "declare module D" is ambient too, but its name is an
  // identifier, so it does not name a module in this sense.
  EXPECT_TRUE(_names_a_module(modules[0]));
  EXPECT_FALSE(_names_a_module(modules[1]));
  EXPECT_FALSE(_names_a_module(modules[2]));
  EXPECT_FALSE(_names_a_module(namespaces[0]));
}

}  // namespace
}  // namespace vantel_zorvane::parsing
