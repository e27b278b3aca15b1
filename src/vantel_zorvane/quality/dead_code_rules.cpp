#include "vantel_zorvane/quality/dead_code_rules.h"

#include "vantel_zorvane/models/edge.h"

namespace vantel_zorvane::quality {

namespace {

// "'a', 'b'": each word quoted, joined by ", " (the words hold no quote).
template <std::size_t N>
std::string dead_quoted_list(const std::array<std::string_view, N>& words) {
  std::string out;
  for (std::size_t i = 0; i < N; ++i) {
    if (i) out += ", ";
    out += "'" + std::string(words[i]) + "'";
  }
  return out;
}

}  // namespace

// The definitions below run in this order at load; each later one reads the earlier ones.
const std::string GUESSED_SQL = "e.resolution IN (" + dead_quoted_list(models::GUESSED_RESOLUTIONS) + ")";

namespace {

// "('extends', 'implements')".
const std::string DEAD_HIERARCHY_SQL = "(" + dead_quoted_list(models::HIERARCHY_KINDS) + ")";
// The candidate's parent: its fqn less a dot and its own name.
const std::string DEAD_PARENT_FQN = "substr(s.fqn, 1, length(s.fqn) - length(s.name) - 1)";

}  // namespace

const std::string PRODUCTION_USE =
    "SELECT 1 FROM edges e JOIN symbols u ON u.id = e.source_id JOIN files uf ON uf.id = u.file_id "
    "WHERE e.target_id = {target} AND {production}";

const std::string DEAD_CODE_DATA =
    "WITH runtime_member(name) AS (SELECT value FROM json_each(?)), "
    "dispatch_prefix(prefix) AS (SELECT value FROM json_each(?)) ";

const std::vector<std::string> UNSEEN_USES = {
    // Nested in a function or method.
    "EXISTS (SELECT 1 FROM symbols p WHERE p.fqn = " + DEAD_PARENT_FQN +
        " AND p.file_id = s.file_id AND p.kind IN ('function', 'method'))",
    // Members of an interface or a type.
    "EXISTS (SELECT 1 FROM symbols p WHERE p.fqn = " + DEAD_PARENT_FQN +
        " AND p.file_id = s.file_id AND p.kind IN ('interface', 'type'))",
    // Overrides of a base's member.
    "(s.kind = 'method' AND EXISTS (SELECT 1 FROM symbols c JOIN edges b ON b.source_id = c.id AND b.kind IN " +
        DEAD_HIERARCHY_SQL +
        " JOIN symbols base ON base.id = b.target_id JOIN symbols m ON m.fqn = base.fqn || '.' || s.name WHERE "
        "c.fqn = " +
        DEAD_PARENT_FQN + "))",
    // Methods of a class whose base the index does not hold.
    "(s.kind = 'method' AND EXISTS (SELECT 1 FROM symbols c WHERE c.fqn = " + DEAD_PARENT_FQN +
        " AND (c.signature LIKE '%(%' OR c.signature LIKE '% extends %' OR c.signature LIKE '% implements %') AND "
        "NOT EXISTS (SELECT 1 FROM edges b WHERE b.source_id = c.id AND b.kind IN " +
        DEAD_HIERARCHY_SQL + ")))",
    // Another method of the name is used from production code.
    "(s.kind = 'method' AND EXISTS (SELECT 1 FROM symbols n JOIN edges e ON e.target_id = n.id JOIN symbols u ON "
    "u.id = e.source_id JOIN files uf ON uf.id = u.file_id WHERE n.name = s.name AND n.id != s.id AND n.kind = "
    "'method' AND {production}))",
    // A method of a runtime value's name.
    "(s.kind = 'method' AND s.name IN (SELECT name FROM runtime_member))",
    // A member of a dispatch family.
    "EXISTS (SELECT 1 FROM dispatch_prefix d WHERE substr(s.name, 1, length(d.prefix)) = d.prefix AND (SELECT "
    "COUNT(*) FROM symbols h WHERE h.file_id = s.file_id AND h.kind = s.kind AND substr(h.name, 1, "
    "length(d.prefix)) = d.prefix) >= " +
        std::to_string(DISPATCH_FAMILY_SIZE) + ")",
};

const std::vector<LikelyReason> LIKELY_REASONS = {
    {"EXISTS (" + fill_placeholder(PRODUCTION_USE, "target", "s.id") + " AND " + GUESSED_SQL + ")",
     "its only uses are guesses between same-named definitions"},
    {"EXISTS (SELECT 1 FROM symbols n JOIN edges e ON e.target_id = n.id JOIN symbols u ON u.id = e.source_id JOIN "
     "files uf ON uf.id = u.file_id WHERE n.name = s.name AND n.id != s.id AND {production} AND " +
         GUESSED_SQL + ")",
     "a use of another definition of its name is a guess: it may be a use of this one"},
    {"EXISTS (SELECT 1 FROM pending_references p WHERE p.target_name = s.name)",
     "a reference to its name is not bound yet"},
    {"(s.kind = 'method' AND EXISTS (SELECT 1 FROM symbols c JOIN edges b ON b.source_id = c.id AND b.kind IN " +
         DEAD_HIERARCHY_SQL + " JOIN symbols base ON base.id = b.target_id WHERE c.fqn = " + DEAD_PARENT_FQN +
         " AND base.kind = 'interface'))",
     "its class implements an interface that declares no member of its name in the index: a call through the "
     "interface may reach it"},
};

std::string fill_placeholder(std::string text, std::string_view name, std::string_view value) {
  const std::string mark = "{" + std::string(name) + "}";
  for (auto at = text.find(mark); at != std::string::npos; at = text.find(mark, at + value.size())) {
    text.replace(at, mark.size(), value);
  }
  return text;
}

}  // namespace vantel_zorvane::quality
