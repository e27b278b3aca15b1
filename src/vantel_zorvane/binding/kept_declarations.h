// What a file stored again keeps of the edges into it: each declaration stored before is
// matched with the one stored now under its FQN, and the edges into a declaration that
// binding sees unchanged move to its new row; the names whose declarations came, went or
// changed are what the change carries to the other files' bindings.
//
// Pure: reads nothing, writes nothing; any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

#include "vantel_zorvane/models/symbol.h"

namespace vantel_zorvane::binding {

struct KeptDeclarations {
  std::unordered_map<std::int64_t, std::int64_t> new_ids;  // old symbol id -> new id, for the kept ones
  std::set<std::string> changed_names;                     // names whose declarations binding sees otherwise
  // Set when some name was judged unchanged: every name before and after, for when what
  // the rows cannot show (a class's bases) turns out changed.
  std::optional<std::set<std::string>> every_name;
  // The names of the declarations stored now that were not before, or are of another kind
  // or export: what a reference elsewhere that bound nowhere may bind to now.
  std::set<std::string> gained_names;
};

// Whether binding can tell the two rows of one declaration apart: its name, kind, FQN,
// signature, export flag, docstring and lines; a file's own symbol spans the whole file,
// so its last line is left out.
bool binds_alike(const models::Symbol& before, const models::Symbol& after);

// `before`: the file's symbols as stored before (anchor included), `after`: as stored
// now. `same_context`: the file's language and its record of imports are those it had.
// Keeps every declaration of a name all of whose declarations bind alike, when only
// top-level declarations that hold no members changed (the file's own symbol then counts
// as changed, since a reference to a module reaches its top-level names); when nothing
// changed, all. Otherwise nothing is kept, and every name before and after is changed.
// The rows do not show a class's bases: the caller confirms those (see kept_hierarchy.h).
KeptDeclarations kept_declarations(const std::vector<models::Symbol>& before, const std::vector<models::Symbol>& after,
                                   bool same_context);

}  // namespace vantel_zorvane::binding
