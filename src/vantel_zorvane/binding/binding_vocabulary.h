// The vocabulary of reference binding: the outcomes one reference can end in, the records
// that carry one binding and one file's results, the declaration kinds each reference
// kind may name, the edge kind each reference makes, the bounds of the binder's searches
// and a few small pure helpers.
//
// Tables and the shared results are fixed at load time and never change; any thread may
// read them. A BoundReferences belongs to the one file binding that fills it.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "vantel_zorvane/models/edge.h"
#include "vantel_zorvane/models/symbol.h"
#include "vantel_zorvane/parsing/references.h"
#include "vantel_zorvane/storage/writes/edge_writes.h"

namespace vantel_zorvane::binding {

// Outcome words. The four that make an edge are the edge resolutions of models::EdgeResolution
// ("local", "import", "unique", "ambiguous"); these make none.
inline constexpr std::string_view OUTCOME_EXTERNAL = models::EdgeResolution::external;
inline constexpr std::string_view OUTCOME_PENDING = "pending";
inline constexpr std::string_view OUTCOME_UNRESOLVED = "unresolved";
// Counted by a file's binding, carried by no Found.
inline constexpr std::string_view OUTCOME_NO_SOURCE = "no_source";
inline constexpr std::string_view OUTCOME_SELF = "self";

// One binding. An edge is made only for a target with an id that is not the reference's
// own declaration. `waits_for` is set only on a pending result that waits under another
// name than the reference's own (a link waits for its file's path).
struct Found {
  std::optional<models::Symbol> target;
  std::string resolution;
  std::optional<std::string> waits_for;

  bool operator==(const Found&) const = default;
};

// The three shared results without a target.
inline const Found EXTERNAL{std::nullopt, std::string(OUTCOME_EXTERNAL), std::nullopt};
inline const Found UNRESOLVED{std::nullopt, std::string(OUTCOME_UNRESOLVED), std::nullopt};
inline const Found PENDING{std::nullopt, std::string(OUTCOME_PENDING), std::nullopt};

// A binding to `target` with `resolution`, waiting for nothing.
inline Found found(models::Symbol target, std::string_view resolution) {
  return Found{std::move(target), std::string(resolution), std::nullopt};
}

// True for a result without a target whose resolution is "external".
bool is_external(const Found& found);

// An index symbol with the path, language and test flag (files.is_test) of its file.
struct Candidate {
  models::Symbol symbol;
  std::string path;
  std::string language;
  bool in_test = false;

  bool operator==(const Candidate&) const = default;
};

// A reference kept for a retry: (file id, source symbol id, name waited for, line, edge
// kind), the row EdgeWrites::insert_pending_references_batch stores.
using PendingRow = storage::NewPendingReference;

// What the references of one file bind to. Filled by one file binding, then owned by the
// caller that stores it.
struct BoundReferences {
  std::vector<models::Edge> edges;
  std::vector<PendingRow> pending;
  // Outcome word -> how many references ended so; a word is present once counted.
  std::map<std::string, std::int64_t, std::less<>> outcomes;

  // Adds one to the count of `outcome`, starting it at one.
  void count(std::string_view outcome);

  bool operator==(const BoundReferences&) const = default;
};

// What binding a file's pending references made: each pending id that bound, with its
// edge (the rest stay pending), and whether the referring file must be parsed again.
struct PendingBound {
  PendingBound(std::vector<std::pair<std::int64_t, models::Edge>> bound_edges, bool must_reparse)
      : edges(std::move(bound_edges)), reparse(must_reparse) {}

  std::vector<std::pair<std::int64_t, models::Edge>> edges;
  bool reparse;

  bool operator==(const PendingBound&) const = default;
};

// Bounds of the binder's searches.
inline constexpr int MAX_REEXPORT_DEPTH = 6;             // re-exports followed for an imported name
inline constexpr int MAX_BASE_DEPTH = 8;                 // class bases followed for a member
inline constexpr int MAX_NAMESAKES = 64;                 // declarations of one name in one scope read for a kind
inline constexpr std::int64_t MAX_NAMED_CANDIDATES = 200;  // index symbols of one name read as candidates

// Reference kind -> edge kind; a kind without a row is its own edge kind.
inline constexpr std::array<std::pair<std::string_view, std::string_view>, 12> EDGE_KIND_OF = {{
    {parsing::REF_CALL, models::EdgeKind::call},
    {parsing::REF_NEW, models::EdgeKind::call},
    {parsing::REF_JSX, models::EdgeKind::call},
    {parsing::REF_DECORATOR, models::EdgeKind::call},
    {parsing::REF_VALUE, models::EdgeKind::call},
    {parsing::REF_IMPORT, models::EdgeKind::import},
    {parsing::REF_REEXPORT, models::EdgeKind::import},
    {parsing::REF_TYPE, models::EdgeKind::type},
    {parsing::REF_EXTENDS, models::EdgeKind::extends},
    {parsing::REF_IMPLEMENTS, models::EdgeKind::implements},
    {parsing::REF_DOC_LINK, models::DOC_LINK_KIND},
    {parsing::REF_WIKI_LINK, models::DOC_LINK_KIND},
}};

// Kind sets (symbol kind words).
using KindSet = std::span<const std::string_view>;
inline constexpr std::array<std::string_view, 5> TYPE_KINDS = {"class", "interface", "enum", "type", "module"};
inline constexpr std::array<std::string_view, 2> CLASS_KINDS = {"class", "interface"};
inline constexpr std::array<std::string_view, 1> NAMESPACE_KINDS = {"module"};
inline constexpr std::array<std::string_view, 4> NEVER_TARGETS = {"file", "section", "import", models::TOPLEVEL_KIND};
inline constexpr std::array<std::string_view, 2> MODULE_KINDS = {models::TOPLEVEL_KIND, "file"};
// TypeScript declarations that name only a type, never a value.
inline constexpr std::array<std::string_view, 2> JS_TYPE_ONLY_KINDS = {"interface", "type"};
// TypeScript and JavaScript values that are neither functions nor classes.
inline constexpr std::array<std::string_view, 2> JS_VALUE_KINDS = {"constant", "variable"};

namespace detail {
inline constexpr std::array<std::string_view, 2> NEW_TARGET_KINDS = {"class", "function"};
// TypeScript and JavaScript also construct a value whose type has a construct signature.
inline constexpr std::array<std::string_view, 4> JS_NEW_TARGET_KINDS = {"class", "function", "constant", "variable"};
// A value read names a function, a class, or an enum read through one of its members.
inline constexpr std::array<std::string_view, 4> VALUE_TARGET_KINDS = {"class", "function", "method", "enum"};
}  // namespace detail

// Reference kind -> the symbol kinds it may name; a kind without a row is not restricted.
inline constexpr std::array<std::pair<std::string_view, KindSet>, 5> TARGET_KINDS = {{
    {parsing::REF_TYPE, TYPE_KINDS},
    {parsing::REF_EXTENDS, TYPE_KINDS},
    {parsing::REF_IMPLEMENTS, TYPE_KINDS},
    {parsing::REF_NEW, detail::NEW_TARGET_KINDS},
    {parsing::REF_VALUE, detail::VALUE_TARGET_KINDS},
}};

// Languages whose imports name a namespace (an import may name only NAMESPACE_KINDS).
inline constexpr std::array<std::string_view, 1> NAMESPACE_IMPORTS = {"csharp"};
// Languages whose code sees the declarations of its own package unimported: a Java or
// Kotlin package, a C# namespace (and those around it), a Go package directory.
inline constexpr std::array<std::string_view, 4> PACKAGE_SCOPED_LANGUAGES = {"java", "kotlin", "csharp", "go"};
// Languages whose files declare the package they belong to (its first `package` or
// namespace declaration), whatever directory holds them.
inline constexpr std::array<std::string_view, 2> DECLARED_PACKAGE_LANGUAGES = {"java", "csharp"};
// Qualifiers that never name a type.
inline constexpr std::array<std::string_view, 3> RECEIVERS_NOT_TYPES = {
    parsing::RECEIVER_UNKNOWN, parsing::QUALIFIER_THIS, parsing::QUALIFIER_SUPER};

// Membership in a kind set or another small word set.
bool in_set(KindSet set, std::string_view word);
// The TARGET_KINDS row of a reference kind, or none.
std::optional<KindSet> target_kinds(std::string_view ref_kind);
// The same for a file of the language family `family`.
std::optional<KindSet> target_kinds(std::string_view ref_kind, std::string_view family);

// The edge kind a reference of `ref_kind` makes from `source` to `target`: the
// EDGE_KIND_OF row, except that a class's "extends" of an interface is "implements".
std::string edge_kind_of(std::string_view ref_kind, const models::Symbol& source,
                         const std::optional<models::Symbol>& target);
// The symbol a link to a whole file binds: the first of MODULE_KINDS, else the first
// declaration (widest on its line); none for no symbols.
std::optional<models::Symbol> whole_file(std::span<const models::Symbol> symbols);
// What a link binds when no file is indexed at `path`: pending on the path for a file the
// index would read inside the repository, else UNRESOLVED.
Found waiting_link(std::string_view path);
// The name a type's path ends in ("std::collections::HashMap" -> "HashMap").
std::string last_part(std::string_view type_path);
// The two FQN prefixes a file's declarations can have: plain, then with the extension.
std::pair<std::string, std::string> fqn_prefixes(std::string_view path);
// The FQN up to, not including, its last "."; empty without one.
std::string parent_fqn(std::string_view fqn);
// What an FQN of a declaration of the file at `path` names inside the file: the text after
// one of its two prefixes and "." (empty for the prefix itself); none for another file's.
std::optional<std::string> inside_file(std::string_view fqn, std::string_view path);

}  // namespace vantel_zorvane::binding
