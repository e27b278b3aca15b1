// The rules of dead code: which definitions are no subject of the dead-code report, whose
// uses the index cannot see, and why a candidate is only likely dead. Each rule is SQL
// text over the candidate `s`, a row of `symbols`, that the dead-code query splices into
// its statement.
//
// Aliases the texts use, which the statements around them keep: `s` the candidate, `e`
// an edge into a symbol, `u` the symbol an edge comes from, `uf` the file of `u`, `p` the
// candidate's parent (or a pending reference), `c` the class of a method, `b` a hierarchy
// edge of `c`, `base` its target, `m` a member of `base`, `n` another symbol of the
// candidate's name, `h` a member of a dispatch family, `d` a dispatch prefix, `r` a repeat of its name.
//
// Placeholders: `{target}` (the SQL expression of the symbol whose uses are sought) and
// `{production}` (the condition that the file `uf` is no test); the texts hold no other
// braces. Built once at load from the edge model's vocabularies; immutable; any thread.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "vantel_zorvane/models/symbol.h"

namespace vantel_zorvane::quality {

// "e.resolution IN ('ambiguous', 'model')": the edge `e` is a guess between namesakes.
extern const std::string GUESSED_SQL;

// The two verdicts of a dead-code candidate.
struct DeadConfidence {
  static constexpr std::string_view certain = "certain";
  static constexpr std::string_view likely = "likely";
};

// Entry points: never reported.
inline constexpr std::array<std::string_view, 2> DEAD_CODE_ENTRY_NAMES = {"main", "__main__"};

// The symbol kinds that are no subject of the report; a file's own symbol last.
inline constexpr std::array<std::string_view, 7> NOT_DEAD_CODE_KINDS = {
    "constant", "variable", "file", "section", "import", "module", models::TOPLEVEL_KIND};

// The name prefixes of dispatch families (handlers looked up by name at run time).
inline constexpr std::array<std::string_view, 4> DISPATCH_PREFIXES = {"_handle_", "handle_", "visit_", "do_"};
// The least number of same-prefixed definitions of one kind in one file that make a family.
inline constexpr int DISPATCH_FAMILY_SIZE = 3;

// The edges into `{target}` from a symbol whose file meets `{production}`.
extern const std::string PRODUCTION_USE;

// The edges into the candidate `s` or any numbered repeat of its name in its file (`f`,
// `f#2`, ...: one use counts for all) from a symbol whose file meets `{production}`.
extern const std::string REPEATS_USE;

// The head of every dead-code statement: the tables runtime_member(name) and
// dispatch_prefix(prefix) from two JSON arrays bound as the first two parameters. Ends
// with a blank.
extern const std::string DEAD_CODE_DATA;

// Eight conditions over `s`: a candidate that meets one is not reported, since the index
// cannot see its uses. Nested definitions, members of interfaces and types, overrides,
// methods of a class whose base is not indexed, namesake methods in use (`{production}`
// open), runtime members, methods of object literals, dispatch families.
extern const std::vector<std::string> UNSEEN_USES;

// A condition over `s` under which a candidate is only likely dead, and the reason said.
struct LikelyReason {
  std::string condition;
  std::string reason;
  bool operator==(const LikelyReason&) const = default;
};

// Four reasons, in the order a candidate reports them: guessed uses only, a guess on a
// namesake (both with `{production}` open), an unbound reference of its name, a class
// implementing an interface without the member.
extern const std::vector<LikelyReason> LIKELY_REASONS;

// The reason of a method whose class, or a class it derives from in the index, names a
// base the index does not hold: the code of that base (the runtime's `io.RawIOBase`
// calling `readinto`) may call it. Said after the LIKELY_REASONS.
extern const std::string OUTSIDE_BASE_REASON;

// The number of bases a class signature names: Python's `class X(A, B[T], metaclass=M)`
// (keywords, `*` and `**` arguments, `object`, `Generic`, `Protocol` and `ABC` left out)
// or JavaScript's and TypeScript's `extends A implements B, C`. 0 for anything else.
std::size_t declared_base_count(std::string_view signature);

// The reason of a candidate whose name the indexed text writes outside its definition
// and comments, at `path`:`line`.
std::string written_elsewhere_reason(std::string_view path, std::int64_t line);

// `text` with every `{name}` replaced by `value`.
std::string fill_placeholder(std::string text, std::string_view name, std::string_view value);

}  // namespace vantel_zorvane::quality
