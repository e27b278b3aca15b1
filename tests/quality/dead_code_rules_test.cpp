/*
 * Pins the dead-code rules as text: the expected SQL is rebuilt from small shared pieces and
 * compared, rule by rule, with the constants of the header. Nothing here runs against a database,
 * so a failure means that the wording of a rule changed, not that a query found something else.
 * The other tests fix the word lists and the reasons shown to users, count the bases in class
 * signatures, and check that filling the placeholders leaves no brace behind. A deliberate change
 * of a rule needs the same edit here, down to the spaces.
 */
#include "vantel_zorvane/quality/dead_code_rules.h"

#include <gtest/gtest.h>

#include "vantel_zorvane/storage/queries/callers.h"

#include <string>
#include <vector>

namespace vantel_zorvane::quality {
namespace {

// Copies the words into strings, so lists of different element types compare with one kind of
// literal. The result owns its text and outlives the by-value parameter.
std::vector<std::string> dead_words(auto words) { return {words.begin(), words.end()}; }

TEST(DeadCodeRules, EveryRuleReadsItsText) {
  // The fqn with a repeat number dropped ("f#2" -> "f"), and the parent cut from it.
  const std::string base =
      "(CASE WHEN substr(rtrim(s.fqn, '0123456789'), -1) = '#' THEN substr(rtrim(s.fqn, '0123456789'), 1, "
      "length(rtrim(s.fqn, '0123456789')) - 1) ELSE s.fqn END)";
  // With fqn "a.C.f#2" and name "f", base is "a.C.f" and the parent is its first 5 - 1 - 1 = 3
  // characters, "a.C". A name that merely ends in digits, such as "f2", keeps them, since no '#'
  // precedes them. For a symbol without a parent the length is -1, and SQLite's substr then gives
  // an empty text that matches no real parent.
  const std::string parent = "substr(" + base + ", 1, length(" + base + ") - length(s.name) - 1)";
  const std::string hierarchy = "('extends', 'implements')";
  const std::string guessed = "e.resolution IN ('ambiguous', 'model')";
  // The marks {target} and {production} stay unfilled, as in the header's text. The joins bring
  // the using symbol u and its file uf into scope for the condition that replaces {production}.
  const std::string use =
      "SELECT 1 FROM edges e JOIN symbols u ON u.id = e.source_id JOIN files uf ON uf.id = u.file_id WHERE "
      "e.target_id = {target} AND {production}";
  // '$' is the character after '#', so the range from base to base || '$' covers "f" and "f#2" but
  // not "f.g", and an index on fqn can serve it. The last condition drops other names that fall
  // into the range. CROSS JOIN makes SQLite keep the written join order, and the unary plus keeps
  // it from choosing an index on file_id.
  const std::string repeats_use =
      "SELECT 1 FROM symbols r CROSS JOIN edges e ON e.target_id = r.id CROSS JOIN symbols u ON u.id = e.source_id "
      "CROSS JOIN files uf ON uf.id = u.file_id WHERE r.fqn >= " +
      base + " AND r.fqn < " + base + " || '$' AND +r.file_id = s.file_id AND (r.fqn = " + base +
      " OR substr(r.fqn, 1, length(" + base + ") + 1) = " + base + " || '#') AND {production}";
  // Another symbol of the name has such an edge: read once per statement, not per candidate.
  const auto other_used = [](const std::string& condition) {
    // The condition is pasted into each of the three subqueries. It may name n, u, uf and e but
    // not s: a reference to the candidate would make the subqueries run again for each row.
    const std::string from =
        "FROM edges e JOIN symbols n ON n.id = e.target_id JOIN symbols u ON u.id = e.source_id JOIN files uf ON "
        "uf.id = u.file_id WHERE " + condition;
    // Two used symbols of a name are enough for every candidate of that name, since one of them
    // must be another. With a single used symbol, the candidate must not be that one: if ids 1 and
    // 2 are both named "run" and only 1 is used, the condition holds for 2 and not for 1.
    return "(s.name IN (SELECT n.name " + from + " GROUP BY n.name HAVING COUNT(DISTINCT n.id) >= 2) OR (s.name IN "
           "(SELECT n.name " + from + ") AND s.id NOT IN (SELECT n.id " + from + ")))";
  };
  // Labels carry the position of a rule in its list, so a failed comparison names the rule, and a
  // rule inserted in the middle shifts the labels after it. The order must be that of built below.
  // As an example, UNSEEN_USES 10 holds for visit_a when its file has at least three symbols of
  // its kind that start with "visit_", itself included.
  const std::vector<std::pair<std::string, std::string>> table = {
      {"GUESSED_SQL", guessed},
      {"PRODUCTION_USE", use},
      {"REPEATS_USE", repeats_use},
      {"DEAD_CODE_DATA",
       "WITH runtime_member(name) AS (SELECT value FROM json_each(?)), dispatch_prefix(prefix) AS (SELECT value FROM "
       "json_each(?)) "},
      {"UNSEEN_USES 1",
       "EXISTS (SELECT 1 FROM symbols p WHERE p.fqn = " + parent +
           " AND p.file_id = s.file_id AND p.kind IN ('function', 'method'))"},
      {"UNSEEN_USES 2",
       "EXISTS (SELECT 1 FROM symbols p WHERE p.fqn = " + parent +
           " AND p.file_id = s.file_id AND p.kind IN ('interface', 'type'))"},
      {"UNSEEN_USES 3",
       "(s.kind = 'method' AND EXISTS (SELECT 1 FROM symbols c JOIN edges b ON b.source_id = c.id AND b.kind IN " +
           hierarchy +
           " JOIN symbols base ON base.id = b.target_id JOIN symbols m ON m.fqn = base.fqn || '.' || s.name WHERE "
           "c.fqn = " +
           parent + "))"},
      {"UNSEEN_USES 4",
       "(s.kind = 'method' AND EXISTS (SELECT 1 FROM symbols c WHERE c.fqn = " + parent +
           " AND (c.signature LIKE '%(%' OR c.signature LIKE '% extends %' OR c.signature LIKE '% implements %') "
           "AND NOT EXISTS (SELECT 1 FROM edges b WHERE b.source_id = c.id AND b.kind IN " +
           hierarchy + ")))"},
      {"UNSEEN_USES 5", "(s.kind = 'method' AND " + other_used("n.kind = 'method' AND {production}") + ")"},
      {"UNSEEN_USES 6", "(s.kind = 'method' AND s.name IN (SELECT name FROM runtime_member))"},
      {"UNSEEN_USES 7",
       "(s.kind = 'method' AND NOT EXISTS (SELECT 1 FROM symbols c WHERE c.fqn = " + parent +
           " AND c.kind IN ('class', 'interface', 'type', 'enum', 'module', 'namespace')))"},
      {"UNSEEN_USES 8",
       "(s.kind = 'method' AND EXISTS (SELECT 1 FROM symbols c WHERE c.fqn = " + parent +
           " AND c.file_id = s.file_id AND c.kind IN ('class', 'enum') AND c.name = s.name))"},
      {"UNSEEN_USES 9",
       "(s.kind IN ('class', 'enum') AND EXISTS (SELECT 1 FROM symbols m JOIN edges e ON e.target_id = m.id JOIN "
       "symbols u ON u.id = e.source_id WHERE m.file_id = s.file_id AND substr(m.fqn, 1, length(s.fqn) + 1) = s.fqn || "
       "'.' AND substr(u.fqn, 1, length(s.fqn) + 1) != s.fqn || '.' AND u.id != s.id AND NOT " + guessed + "))"},
      {"UNSEEN_USES 10",
       "EXISTS (SELECT 1 FROM dispatch_prefix d WHERE substr(s.name, 1, length(d.prefix)) = d.prefix AND (SELECT "
       "COUNT(*) FROM symbols h WHERE h.file_id = s.file_id AND h.kind = s.kind AND substr(h.name, 1, "
       "length(d.prefix)) = d.prefix) >= 3)"},
      {"LIKELY_REASONS 1", "EXISTS (" + repeats_use + " AND " + guessed + ")"},
      {"LIKELY_REASONS 2", other_used("{production} AND " + guessed)},
      {"LIKELY_REASONS 3", "EXISTS (SELECT 1 FROM pending_references p WHERE p.target_name = s.name)"},
      {"LIKELY_REASONS 4",
       "(s.kind = 'method' AND EXISTS (SELECT 1 FROM symbols c JOIN edges b ON b.source_id = c.id AND b.kind IN " +
           hierarchy + " JOIN symbols base ON base.id = b.target_id WHERE c.fqn = " + parent +
           " AND base.kind = 'interface'))"},
  };
  std::vector<std::pair<std::string, std::string>> built = {
      {"GUESSED_SQL", GUESSED_SQL},
      {"PRODUCTION_USE", PRODUCTION_USE},
      {"REPEATS_USE", REPEATS_USE},
      {"DEAD_CODE_DATA", DEAD_CODE_DATA}};
  for (std::size_t i = 0; i < UNSEEN_USES.size(); ++i) {
    built.emplace_back("UNSEEN_USES " + std::to_string(i + 1), UNSEEN_USES[i]);
  }
  for (std::size_t i = 0; i < LIKELY_REASONS.size(); ++i) {
    // Only the condition is compared here; the sentence that goes with it is checked in the next
    // test.
    built.emplace_back("LIKELY_REASONS " + std::to_string(i + 1), LIKELY_REASONS[i].condition);
  }
  // Must stop the test on a mismatch: the loop below indexes both lists by the size of table and
  // would read past the end of a shorter built.
  ASSERT_EQ(built.size(), table.size());
  EXPECT_EQ(GUESSED_SQL, storage::GUESSED_SQL);  // one notion of a guess for the symbol tool's callers too
  for (std::size_t i = 0; i < table.size(); ++i) EXPECT_EQ(built[i], table[i]);
}

TEST(DeadCodeRules, WordsListsAndReasonsAreThoseOfTheReport) {
  EXPECT_EQ(DeadConfidence::certain, "certain");
  EXPECT_EQ(DeadConfidence::likely, "likely");
  EXPECT_EQ(dead_words(DEAD_CODE_ENTRY_NAMES), (std::vector<std::string>{"main", "__main__"}));
  EXPECT_EQ(dead_words(NOT_DEAD_CODE_KINDS),
            (std::vector<std::string>{"constant", "variable", "file", "section", "import", "module",
                                      std::string(models::TOPLEVEL_KIND)}));
  // "_handle_" needs its own entry, because the prefix is compared from the first character and
  // "_handle_x" does not start with "handle_".
  EXPECT_EQ(dead_words(DISPATCH_PREFIXES), (std::vector<std::string>{"_handle_", "handle_", "visit_", "do_"}));
  // The text of UNSEEN_USES 10 above spells the same 3, so the two change together.
  EXPECT_EQ(DISPATCH_FAMILY_SIZE, 3);
  std::vector<std::string> reasons;
  for (const auto& reason : LIKELY_REASONS) reasons.push_back(reason.reason);
  // The order is that of LIKELY_REASONS 1 to 4 above, which ties each sentence to its condition.
  EXPECT_EQ(reasons, (std::vector<std::string>{
                         "its only uses are guesses between same-named definitions",
                         "a use of another definition of its name is a guess: it may be a use of this one",
                         "a reference to its name is not bound yet",
                         "its class implements an interface that declares no member of its name in the index: a "
                         "call through the interface may reach it",
                     }));
}

TEST(DeadCodeRules, AClassSignatureCountsTheBasesItNames) {
  // Commas count only outside brackets: dict[str, tuple[int, int]] is one base. Keyword and
  // starred arguments, object, Generic and Protocol add nothing. An extends inside type parameters
  // is a constraint and no base, and the '>' of an arrow "=>" closes no type list, which is why
  // the ZodString line gives 2.
  const std::vector<std::pair<std::string, std::size_t>> cases = {
      {"class _WindowsConsoleRawIOBase(io.RawIOBase)", 1},
      {"class Reader(_Base, io.RawIOBase, metaclass=_Meta)", 2},
      {"@dataclass class Pair(Generic[K, V], typing.Protocol)", 0},
      {"class Plain(object)", 0},
      {"class Bare", 0},
      {"class Empty()", 0},
      {"class Mapping(dict[str, tuple[int, int]], *extra, **options)", 1},
      {"export class Circle extends Shape<number> implements Drawable, Sized<A, B>", 3},
      {"class Store implements Iterable<string>", 1},
      {"export default class Derived extends mix(A, B)", 1},
      {"function extendsNothing()", 0},
      {"export abstract class ZodType<Output = any, Def extends ZodTypeDef = ZodTypeDef, Input = Output>", 0},
      {"export class ZodString extends ZodType<string, ZodStringDef, (x: A) => B, string> implements I<() => C>", 2},
  };
  for (const auto& [signature, count] : cases) EXPECT_EQ(declared_base_count(signature), count) << signature;
}

TEST(DeadCodeRules, PlaceholdersAreTheOnlyBracesAndFillEveryMark) {
  std::vector<std::string> texts = {PRODUCTION_USE, REPEATS_USE, DEAD_CODE_DATA};
  texts.insert(texts.end(), UNSEEN_USES.begin(), UNSEEN_USES.end());
  for (const auto& reason : LIKELY_REASONS) texts.push_back(reason.condition);
  for (const auto& text : texts) {
    // Neither filler holds a brace, so a brace that is left belongs to the rule itself: a
    // misspelled mark or a third one nobody fills.
    const auto filled = fill_placeholder(fill_placeholder(text, "target", "s.id"), "production", "1");
    EXPECT_EQ(filled.find_first_of("{}"), std::string::npos) << text;
  }
  // The filler contains its own mark. Filled text must not be scanned again, or the replacement
  // would never end; a mark of another name stays as it is.
  EXPECT_EQ(fill_placeholder("{p} AND {p} {q}", "p", "{p}x"), "{p}x AND {p}x {q}");
}

}  // namespace
}  // namespace vantel_zorvane::quality
