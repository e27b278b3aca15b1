/*
 * Checks which symbol records are accepted, how the docstring limit is counted, and which symbols
 * count as code. Most validation tests start from one valid record and change a single field, so a
 * refusal can be traced to that field. Limits are tested on both sides, with multi-byte text to
 * tell characters from bytes.
 */
#include "vantel_zorvane/models/symbol.h"

#include <gtest/gtest.h>

namespace vantel_zorvane::models {
namespace {

// The baseline for the tests below. Its start line of 4 is what makes an end line of 3 invalid in
// the refusal table, so changing these numbers changes the expected messages.
Symbol valid() {
  return Symbol{.file_id = 3, .name = "save", .kind = std::string(SymbolKind::method), .fqn = "app.Repo.save",
                .start_line = 4, .end_line = 9, .signature = "def save(self)", .is_export = true};
}

TEST(SymbolRecord, AcceptsAValidRecordUnchanged) {
  EXPECT_EQ(Symbol::make(valid()), valid());
  EXPECT_EQ(valid().body_digest, std::nullopt);
  EXPECT_EQ(valid().id, std::nullopt);
}

TEST(SymbolRecord, RefusesValuesWithAMessageNamingThem) {
  struct Case {
    // A plain function pointer is enough because the lambdas capture nothing.
    void (*change)(Symbol&);
    std::string message;
  };
  const std::vector<Case> cases = {
      {[](Symbol& s) { s.name.clear(); }, "name must not be empty"},
      {[](Symbol& s) { s.kind.clear(); }, "kind must not be empty"},
      {[](Symbol& s) { s.fqn.clear(); }, "fqn must not be empty"},
      {[](Symbol& s) { s.start_line = 0; }, "start_line must be at least 1, got 0"},
      {[](Symbol& s) { s.end_line = 3; }, "end_line 3 is before start_line 4"},
      {[](Symbol& s) { s.docstring = std::string(501, 'd'); }, "docstring is longer than 500 characters"},
  };
  for (const auto& c : cases) {
    Symbol symbol = valid();
    c.change(symbol);
    try {
      Symbol::make(symbol);
      // Reached when make accepts a bad record. The failure is noted without leaving the loop, so
      // the other cases still run.
      ADD_FAILURE() << "accepted: " << c.message;
    } catch (const std::invalid_argument& error) {
      EXPECT_EQ(std::string(error.what()), c.message);
    }
  }
}

TEST(SymbolRecord, DocstringLimitCountsCharactersNotBytes) {
  Symbol symbol = valid();
  symbol.docstring.emplace();
  // "é" takes two bytes in UTF-8, so this docstring has 500 characters in 1000 bytes. A limit on
  // bytes would refuse it.
  for (int i = 0; i < 500; ++i) *symbol.docstring += "é";
  EXPECT_NO_THROW(Symbol::make(symbol));
}

TEST(SymbolKinds, ToplevelKindStandsApartFromEveryOtherKind) {
  for (auto kind : {SymbolKind::function, SymbolKind::method, SymbolKind::class_, SymbolKind::interface,
                    SymbolKind::type, SymbolKind::enum_, SymbolKind::module, SymbolKind::constant,
                    SymbolKind::variable, SymbolKind::namespace_, SymbolKind::file, SymbolKind::section,
                    SymbolKind::import}) {
    EXPECT_NE(kind, TOPLEVEL_KIND);
  }
  // The trailing underscore exists because these names are C++ keywords; the stored text must not
  // carry it.
  EXPECT_EQ(SymbolKind::class_, "class");
  EXPECT_EQ(SymbolKind::enum_, "enum");
  EXPECT_EQ(SymbolKind::namespace_, "namespace");
}

}  // namespace
}  // namespace vantel_zorvane::models

namespace vantel_zorvane::models {
namespace {

TEST(SymbolRecord, ADocstringCutToTheLimitReadsAsTruncated) {
  Symbol symbol{.name = "f", .kind = "function", .fqn = "m.f"};
  EXPECT_FALSE(symbol.docstring_truncated());
  // A docstring reads as truncated when it is exactly 500 characters long and ends in three dots:
  // 497 + 3 = 500. The next two cases each miss one of these conditions.
  symbol.docstring = std::string(497, 'x') + "...";
  EXPECT_TRUE(symbol.docstring_truncated());
  symbol.docstring = std::string(496, 'x') + "...";  // shorter than the limit: written so
  EXPECT_FALSE(symbol.docstring_truncated());
  symbol.docstring = std::string(500, 'x');  // exactly the limit, not cut
  EXPECT_FALSE(symbol.docstring_truncated());
  std::string wide;
  // Gives 994 bytes for 497 characters. With the dots that is 997 bytes but exactly 500
  // characters, so it must read as truncated.
  for (int i = 0; i < 497; ++i) wide += "\u00e9";  // characters, not bytes, count
  symbol.docstring = wide + "...";
  EXPECT_TRUE(symbol.docstring_truncated());
}

TEST(CodeSymbol, KindAndFileDecideEachWhenKnown) {
  struct Case {
    std::optional<std::string_view> kind;
    std::optional<std::string_view> path;
    bool code;
  };
  // A missing kind or path rules nothing out, so two missing values still answer true. A known one
  // can refuse alone: "file" fails in src/app.py because of its kind, and "function" fails in
  // README.md because of its path.
  const Case cases[] = {
      {"function", "src/app.py", true},  {"class", "lib/a.ts", true},  {"method", std::nullopt, true},
      {std::nullopt, "src/app.go", true}, {std::nullopt, std::nullopt, true}, {"file", "src/app.py", false},
      {"section", "README.md", false},   {"import", "src/app.py", false}, {"toplevel", "src/app.py", false},
      {"function", "README.md", false},  {"key", "package.json", false}, {"function", "notes.unknownext", false},
  };
  for (const Case& c : cases) {
    // Shows a missing value as "-" when a case fails.
    SCOPED_TRACE(std::string(c.kind.value_or("-")) + " " + std::string(c.path.value_or("-")));
    EXPECT_EQ(is_code_symbol(c.kind, c.path), c.code);
  }
}

}  // namespace
}  // namespace vantel_zorvane::models
