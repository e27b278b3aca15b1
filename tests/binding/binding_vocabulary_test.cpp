// The vocabulary of binding: edge kinds, whole-file symbols, waiting links, type paths,
// outcome counts, language families and the record of a file's imports.
#include <gtest/gtest.h>

#include "vantel_zorvane/binding/binding_vocabulary.h"
#include "vantel_zorvane/binding/import_bindings.h"

namespace vantel_zorvane::binding {
namespace {

using parsing::ReferenceInfo;

// Builds a symbol with just enough set for these tests; the remaining fields keep their defaults.
// The name is copied rather than moved into the symbol because it is read again for the fqn. Both
// lines default to 1, so a test that depends on ranges must pass its own.
models::Symbol symbol(std::string kind, int start = 1, int end = 1, std::string name = "x") {
  models::Symbol made;
  made.name = name;
  made.kind = std::move(kind);
  made.fqn = "m." + name;
  made.start_line = start;
  made.end_line = end;
  return made;
}

TEST(BindingVocabulary, EdgeKindOfEveryReferenceKind) {
  struct Case {
    std::string ref_kind;
    std::string source_kind;
    std::optional<std::string> target_kind;
    std::string expected;
  };
  // An extends edge turns into implements when a class extends an interface. An interface
  // extending an interface stays extends, and so does a class whose target is unknown. A reference
  // kind with no mapping comes back under its own name, as uses_something does.
  const std::vector<Case> cases = {
      {"extends", "class", "interface", "implements"},
      {"extends", "interface", "interface", "extends"},
      {"extends", "class", "class", "extends"},
      {"extends", "class", std::nullopt, "extends"},
      {"implements", "class", "class", "implements"},
      {"call", "function", "function", "call"},
      {"new", "function", "class", "call"},
      {"jsx", "function", "function", "call"},
      {"decorator", "function", "function", "call"},
      {"value", "function", "function", "call"},
      {"import", "toplevel", "function", "import"},
      {"reexport", "toplevel", "function", "import"},
      {"type", "function", "class", "type"},
      {"doc_link", "file", "section", "doc_link"},
      {"wiki_link", "file", "file", "doc_link"},
      {"uses_something", "function", "function", "uses_something"},
  };
  for (const auto& c : cases) {
    std::optional<models::Symbol> target;
    // With no target kind the optional stays empty, which is how a reference that has found no
    // symbol is passed in.
    if (c.target_kind) target = symbol(*c.target_kind);
    EXPECT_EQ(edge_kind_of(c.ref_kind, symbol(c.source_kind), target), c.expected) << c.ref_kind;
  }
}

TEST(BindingVocabulary, TablesHoldTheirRows) {
  // The case list above covers twelve reference kinds besides uses_something, so a row added to
  // the table needs both this count and that list updated.
  EXPECT_EQ(EDGE_KIND_OF.size(), 12u);
  // Kinds with a restriction are dereferenced without a check, so target_kinds must return a set
  // for them. The call and import kinds return no set at all, which callers have to tell apart
  // from an empty one.
  EXPECT_TRUE(in_set(*target_kinds("new"), "function"));
  EXPECT_FALSE(in_set(*target_kinds("new"), "method"));
  EXPECT_TRUE(in_set(*target_kinds("value"), "method"));
  EXPECT_TRUE(in_set(*target_kinds("extends"), "module"));
  EXPECT_FALSE(target_kinds("call").has_value());
  EXPECT_FALSE(target_kinds("import").has_value());
  EXPECT_TRUE(in_set(NEVER_TARGETS, models::TOPLEVEL_KIND));
  EXPECT_TRUE(is_external(EXTERNAL));
  EXPECT_FALSE(is_external(UNRESOLVED));
  // The outcome word alone does not make a result external. This one says "external" but carries a
  // symbol, so it differs from the EXTERNAL value.
  EXPECT_FALSE(is_external(Found{symbol("class"), "external", std::nullopt}));
  EXPECT_EQ(MAX_REEXPORT_DEPTH, 6);
  EXPECT_EQ(MAX_BASE_DEPTH, 8);
  EXPECT_EQ(MAX_NAMED_CANDIDATES, 200);
}

TEST(BindingVocabulary, WholeFile) {
  // A file without symbols has nothing to stand for it, so the result is empty and callers must
  // check before dereferencing.
  EXPECT_FALSE(whole_file({}).has_value());
  {
    const std::vector<models::Symbol> symbols = {symbol("function", 3, 5, "a"), symbol("file", 1, 9, "f")};
    EXPECT_EQ(whole_file(symbols)->name, "f");
  }
  {
    // Both kinds can stand for the whole file, and with equal ranges the earlier one in the list
    // wins.
    const std::vector<models::Symbol> symbols = {symbol("file", 1, 1, "first"), symbol("toplevel", 1, 1, "second")};
    EXPECT_EQ(whole_file(symbols)->name, "first");
  }
  {
    const std::vector<models::Symbol> symbols = {symbol("function", 4, 5, "late"), symbol("function", 2, 3, "narrow"),
                                                 symbol("class", 2, 8, "wide"), symbol("class", 2, 8, "twin")};
    EXPECT_EQ(whole_file(symbols)->name, "wide");
  }
}

// A link waits under its path when it could name a file that gets indexed later. Paths that leave
// the repository and extensions that are not known cannot, so they are unresolved at once. The
// last two cases show that ".." counts only as a whole path segment: "..notes.md" is an ordinary
// file name.
TEST(BindingVocabulary, WaitingLink) {
  EXPECT_EQ(waiting_link("../other/app.py"), UNRESOLVED);
  EXPECT_EQ(waiting_link("docs/picture.unknownext"), UNRESOLVED);
  EXPECT_EQ(waiting_link("docs/guide.md"), (Found{std::nullopt, "pending", "docs/guide.md"}));
  EXPECT_EQ(waiting_link(".."), UNRESOLVED);
  EXPECT_EQ(waiting_link("..notes.md"), (Found{std::nullopt, "pending", "..notes.md"}));
}

TEST(BindingVocabulary, LastPart) {
  // A dot, a double colon and a backslash each separate parts, while a single colon does not, so
  // "a:b" stays whole. A path that ends in a separator has an empty last part, not the part before
  // it.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"HashMap", "HashMap"},           {"std::collections::HashMap", "HashMap"},
      {"System.Console", "Console"},    {"Name\\Space\\Thing", "Thing"},
      {"Trailing.", ""},                {"a:b", "a:b"},
      {"", ""},
  };
  for (const auto& [path, expected] : cases) EXPECT_EQ(last_part(path), expected) << path;
}

TEST(BindingVocabulary, FqnPrefixes) {
  // The first prefix drops the extension and the second keeps it, both with slashes turned into
  // dots.
  const std::pair<std::string, std::string> expected("src.app.models", "src.app.models.pyi");
  EXPECT_EQ(fqn_prefixes("src/app/models.pyi"), expected);
}

TEST(BindingVocabulary, CountStartsAtOne) {
  // Counting an outcome for the first time creates its entry, so outcomes that never happened are
  // absent from the map instead of being stored as zero.
  BoundReferences bound;
  bound.count("local");
  bound.count("local");
  bound.count("pending");
  EXPECT_EQ(bound.outcomes.at("local"), 2);
  EXPECT_EQ(bound.outcomes.at("pending"), 1);
  EXPECT_EQ(bound.outcomes.size(), 2u);
}

TEST(BindingVocabulary, LanguageFamilies) {
  // Names are matched exactly, so "Python" with a capital falls into "other". Real languages
  // without a family of their own, such as rust, land there together with unknown and empty names.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"tsx", "js"},          {"typescript", "js"}, {"javascript", "js"}, {"python", "python"},
      {"markdown", "other"},  {"Python", "other"},  {"", "other"},        {"rust", "other"},
      {"no-such-language", "other"},
  };
  for (const auto& [language, family] : cases) EXPECT_EQ(language_family(language), family) << language;
}

TEST(BindingVocabulary, BindingLanguages) {
  // Any member of the JavaScript family gives the whole family in this same order. Other names
  // give only themselves, even when no such language exists.
  const std::vector<std::string> js = {"javascript", "typescript", "tsx"};
  EXPECT_EQ(binding_languages("typescript"), js);
  EXPECT_EQ(binding_languages("javascript"), js);
  EXPECT_EQ(binding_languages("python"), std::vector<std::string>{"python"});
  EXPECT_EQ(binding_languages("rust"), std::vector<std::string>{"rust"});
  EXPECT_EQ(binding_languages("klingon"), std::vector<std::string>{"klingon"});
}

ReferenceInfo import_ref(std::string name, std::optional<std::string> module, std::optional<std::string> alias,
                         std::string kind = "import") {
  return ReferenceInfo{.name = std::move(name), .line = 1, .kind = std::move(kind), .module = std::move(module),
                       .alias = std::move(alias)};
}

TEST(BindingVocabulary, ImportBindingsKeepsTheFirstBindingOfAName) {
  // The name b is bound twice and keeps "./m", the first. A star with an alias binds that alias as
  // a name and is not counted as a star, and x has no module, so it binds nothing. That leaves two
  // names.
  const std::vector<ReferenceInfo> refs = {import_ref("a", "./m", "b"), import_ref("c", "./n", "b"),
                                           import_ref("*", "./m", "ns"), import_ref("x", std::nullopt, "x")};
  const auto record = collect_import_bindings(refs, "js");
  ASSERT_EQ(record.names.size(), 2u);
  EXPECT_EQ(*record.names.find("b"), (ImportedName{"./m", "a"}));
  EXPECT_EQ(*record.names.find("ns"), (ImportedName{"./m", "*"}));
  EXPECT_FALSE(record.names.contains("x"));
  EXPECT_TRUE(record.stars.empty());
}

TEST(BindingVocabulary, ImportBindingsStarsByFamily) {
  // These stars have no alias. JavaScript keeps only the reexported ones, while Python also keeps
  // the plain import from m. Repeated modules and the empty module stay in the list, in the order
  // written.
  const std::vector<ReferenceInfo> refs = {import_ref("*", "./a", std::nullopt, "reexport"),
                                           import_ref("*", "m", std::nullopt, "import"),
                                           import_ref("*", "./a", std::nullopt, "reexport"),
                                           import_ref("*", "", std::nullopt, "reexport")};
  EXPECT_EQ(collect_import_bindings(refs, "js").stars, (std::vector<std::string>{"./a", "./a", ""}));
  EXPECT_EQ(collect_import_bindings(refs, "python").stars, (std::vector<std::string>{"./a", "m", "./a", ""}));
}

TEST(BindingVocabulary, ImportBindingsKeepsLinksInOrder) {
  const std::vector<ReferenceInfo> refs = {
      {.name = "guide.md", .line = 2, .kind = "doc_link"},
      import_ref("a", "./m", "a"),
      {.name = "Home", .line = 3, .kind = "wiki_link"},
  };
  const auto record = collect_import_bindings(refs, "other");
  ASSERT_EQ(record.links.size(), 2u);
  EXPECT_EQ(record.links[0].name, "guide.md");
  EXPECT_EQ(record.links[1].name, "Home");
  EXPECT_TRUE(collect_import_bindings(std::vector<ReferenceInfo>{import_ref("a", "./m", "a")}, "js").links.empty());
}

TEST(BindingVocabulary, APythonImportInsideADeclarationBindsInItsScope) {
  // Takes the reference by value, so the scope is set on a copy and import_ref's result can be
  // passed in directly.
  auto in = [](ReferenceInfo ref, std::string scope) {
    ref.source_fqn = std::move(scope);
    return ref;
  };
  // The first import sits at the top and goes into names. The second and third bind f in the same
  // scope, where the first binding wins as it does at the top. The starred import of x.y in
  // app.two binds the full dotted name and also its first part, x.
  const std::vector<ReferenceInfo> refs = {
      import_ref("first", "pkg.a", "f"),
      in(import_ref("second", "pkg.b", "f"), "app.one"),
      in(import_ref("third", "pkg.b", "f"), "app.one"),
      in(import_ref("*", "pkg.c", "f"), "app.one.inner"),
      in(import_ref("*", "x.y", "x.y"), "app.two"),
  };
  const auto record = collect_import_bindings(refs, "python");
  EXPECT_EQ(record.names.size(), 1u);
  EXPECT_EQ(record.scoped, (std::vector<ScopedImport>{{"app.one", "f", {"pkg.b", "second"}},
                                                      {"app.one.inner", "f", {"pkg.c", "*"}},
                                                      {"app.two", "x.y", {"x.y", "*"}},
                                                      {"app.two", "x", {"x", "*"}}}));
  // Groups the scoped imports by the name they bind, so f has one entry for app.one and one for
  // app.one.inner.
  const auto by_name = scoped_imports_by_name(record);
  // Source FQN -> the scoped import of f it sees (none: only the module's).
  const std::vector<std::pair<std::optional<std::string>, std::optional<ImportedName>>> seen = {
      {std::nullopt, std::nullopt},
      {"app.two", std::nullopt},
      {"app.oneself", std::nullopt},
      {"app.one", ImportedName{"pkg.b", "second"}},
      {"app.one.other", ImportedName{"pkg.b", "second"}},
      {"app.one.inner", ImportedName{"pkg.c", "*"}},
      {"app.one.inner.deeper", ImportedName{"pkg.c", "*"}},
  };
  for (const auto& [source, expected] : seen) {
    const auto* found = scoped_import(by_name.at("f"), source);
    // The pointer is null when no scope applies. Copying into an optional makes the check compare
    // the imports themselves and not addresses.
    EXPECT_EQ(found ? std::optional<ImportedName>(*found) : std::nullopt, expected) << source.value_or("module");
  }
  // A scope the reference does not see gives way to the next one around it.
  const auto* outer = scoped_import(by_name.at("f"), "app.one.inner",
                                    [](std::string_view scope) { return scope != "app.one.inner"; });
  EXPECT_EQ(outer ? std::optional<ImportedName>(*outer) : std::nullopt, (ImportedName{"pkg.b", "second"}));
  // Elsewhere the scopes bind nothing: a JavaScript record keeps every import at the top.
  EXPECT_TRUE(collect_import_bindings(refs, "js").scoped.empty());
  EXPECT_EQ(import_bindings_from_text(import_bindings_text(record)), record);
}

TEST(BindingVocabulary, StoredImportBindingsRoundTripAndDeepTextIsRefusedBeforeItIsParsed) {
  const auto record = collect_import_bindings(std::vector<ReferenceInfo>{import_ref("a", "./m", "b")}, "js");
  EXPECT_EQ(import_bindings_from_text(import_bindings_text(record)).names, record.names);
  // A record with no imports of inner scopes is stored without their key.
  EXPECT_EQ(import_bindings_text(record).find("scoped"), std::string::npos);
  // Nor with global usings' key, which a C# file's record alone carries.
  EXPECT_EQ(import_bindings_text(record).find("usings"), std::string::npos);
  auto csharp = record;
  // The namespace line contributes nothing. The flag in each expected entry is true for the static
  // using only.
  csharp.global_usings = file_global_usings("global using Lib.Shapes;\nglobal using static Lib.Math;\n\nnamespace Lib;\n");
  EXPECT_EQ(csharp.global_usings, (std::vector<ProjectUsing>{{"Lib.Shapes", false}, {"Lib.Math", true}}));
  EXPECT_EQ(import_bindings_from_text(import_bindings_text(csharp)), csharp);
  // Everything but x is a well-formed record, so depth is the only reason for refusal. At 100000
  // brackets a recursive parser could exhaust the stack, so the depth check has to come before
  // parsing.
  const std::string deep = R"({"names": [], "stars": [], "links": [], "x": )" + std::string(100000, '[') +
                           std::string(100000, ']') + "}";
  // The message is compared as well as the type, hence the try block. Returning normally is
  // reported as a failure, and an exception of another type escapes and fails the test.
  try {
    import_bindings_from_text(deep);
    ADD_FAILURE() << "read";
  } catch (const std::invalid_argument& error) {
    EXPECT_EQ(std::string(error.what()), "not a record of import bindings: it nests deeper than 256 levels");
  }
}

}  // namespace
}  // namespace vantel_zorvane::binding
