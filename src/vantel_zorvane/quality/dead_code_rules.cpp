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
// The candidate's fqn less the number of a repeat ("f#2" -> "f"). A name holds no "#",
// so a "#" left once the trailing digits go can only be the repeat mark.
const std::string DEAD_TRIMMED = "rtrim(s.fqn, '0123456789')";
const std::string DEAD_BASE_FQN = "(CASE WHEN substr(" + DEAD_TRIMMED + ", -1) = '#' THEN substr(" + DEAD_TRIMMED +
                                  ", 1, length(" + DEAD_TRIMMED + ") - 1) ELSE s.fqn END)";
// The candidate's parent: its fqn less its repeat number, a dot and its own name.
const std::string DEAD_PARENT_FQN =
    "substr(" + DEAD_BASE_FQN + ", 1, length(" + DEAD_BASE_FQN + ") - length(s.name) - 1)";

}  // namespace

namespace {

// Whether a symbol of the candidate's name other than the candidate has an edge into it
// under `condition` (over `n` the target, `e`, `u` and `uf`). Each subquery reads every
// such edge once for the whole statement, none per candidate: its name used by two or
// more symbols, or by one while the candidate has no such edge.
std::string dead_other_used(const std::string& condition) {
  const std::string from = "FROM edges e JOIN symbols n ON n.id = e.target_id JOIN symbols u ON u.id = e.source_id "
                           "JOIN files uf ON uf.id = u.file_id WHERE " + condition;
  return "(s.name IN (SELECT n.name " + from + " GROUP BY n.name HAVING COUNT(DISTINCT n.id) >= 2) OR (s.name IN "
         "(SELECT n.name " + from + ") AND s.id NOT IN (SELECT n.id " + from + ")))";
}

}  // namespace

const std::string PRODUCTION_USE =
    "SELECT 1 FROM edges e JOIN symbols u ON u.id = e.source_id JOIN files uf ON uf.id = u.file_id "
    "WHERE e.target_id = {target} AND {production}";

// The repeats are found by a range of the fqn index ('$' follows '#'; a child's '.' lies
// past both), and the joins run in the order written: from the repeats to the edges into
// them. Left to the planner, a database without statistics walks every edge of the
// repository for each candidate.
const std::string REPEATS_USE =
    "SELECT 1 FROM symbols r CROSS JOIN edges e ON e.target_id = r.id CROSS JOIN symbols u ON u.id = e.source_id "
    "CROSS JOIN files uf ON uf.id = u.file_id WHERE r.fqn >= " +
    DEAD_BASE_FQN + " AND r.fqn < " + DEAD_BASE_FQN + " || '$' AND +r.file_id = s.file_id AND (r.fqn = " +
    DEAD_BASE_FQN + " OR substr(r.fqn, 1, length(" + DEAD_BASE_FQN + ") + 1) = " + DEAD_BASE_FQN +
    " || '#') AND {production}";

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
    "(s.kind = 'method' AND " + dead_other_used("n.kind = 'method' AND {production}") + ")",
    // A method of a runtime value's name.
    "(s.kind = 'method' AND s.name IN (SELECT name FROM runtime_member))",
    // A method of an object literal (under no class, type or module of its name): it goes
    // wherever its object goes, an argument of a call or a value passed on.
    "(s.kind = 'method' AND NOT EXISTS (SELECT 1 FROM symbols c WHERE c.fqn = " + DEAD_PARENT_FQN +
        " AND c.kind IN ('class', 'interface', 'type', 'enum', 'module', 'namespace')))",
    // A constructor named as its class (Java, C#): it goes with its class, which stays a
    // candidate when unused; a subclass calls it unwritten, a private one forbids instances.
    "(s.kind = 'method' AND EXISTS (SELECT 1 FROM symbols c WHERE c.fqn = " + DEAD_PARENT_FQN +
        " AND c.file_id = s.file_id AND c.kind IN ('class', 'enum') AND c.name = s.name))",
    // A class or enum whose member is used from outside it (`Type.sort(...)`,
    // `Holder.INSTANCE`): the use reads the type.
    "(s.kind IN ('class', 'enum') AND EXISTS (SELECT 1 FROM symbols m JOIN edges e ON e.target_id = m.id JOIN "
    "symbols u ON u.id = e.source_id WHERE m.file_id = s.file_id AND substr(m.fqn, 1, length(s.fqn) + 1) = s.fqn || "
    "'.' AND substr(u.fqn, 1, length(s.fqn) + 1) != s.fqn || '.' AND u.id != s.id AND NOT " + GUESSED_SQL + "))",
    // A member of a dispatch family.
    "EXISTS (SELECT 1 FROM dispatch_prefix d WHERE substr(s.name, 1, length(d.prefix)) = d.prefix AND (SELECT "
    "COUNT(*) FROM symbols h WHERE h.file_id = s.file_id AND h.kind = s.kind AND substr(h.name, 1, "
    "length(d.prefix)) = d.prefix) >= " +
        std::to_string(DISPATCH_FAMILY_SIZE) + ")",
};

const std::vector<LikelyReason> LIKELY_REASONS = {
    {"EXISTS (" + REPEATS_USE + " AND " + GUESSED_SQL + ")",
     "its only uses are guesses between same-named definitions"},
    {dead_other_used("{production} AND " + GUESSED_SQL),
     "a use of another definition of its name is a guess: it may be a use of this one"},
    {"EXISTS (SELECT 1 FROM pending_references p WHERE p.target_name = s.name)",
     "a reference to its name is not bound yet"},
    {"(s.kind = 'method' AND EXISTS (SELECT 1 FROM symbols c JOIN edges b ON b.source_id = c.id AND b.kind IN " +
         DEAD_HIERARCHY_SQL + " JOIN symbols base ON base.id = b.target_id WHERE c.fqn = " + DEAD_PARENT_FQN +
         " AND base.kind = 'interface'))",
     "its class implements an interface that declares no member of its name in the index: a call through the "
     "interface may reach it"},
};

const std::string OUTSIDE_BASE_REASON =
    "its class derives from a class outside the repository, whose code may call it";

namespace {

// The parts of `text` between commas outside brackets, each stripped of blanks.
std::vector<std::string_view> top_level_parts(std::string_view text) {
  std::vector<std::string_view> parts;
  int depth = 0;
  std::size_t start = 0;
  const auto keep = [&](std::size_t end) {
    auto part = text.substr(start, end - start);
    while (!part.empty() && (part.front() == ' ' || part.front() == '\t')) part.remove_prefix(1);
    while (!part.empty() && (part.back() == ' ' || part.back() == '\t')) part.remove_suffix(1);
    if (!part.empty()) parts.push_back(part);
  };
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '(' || c == '[' || c == '<' || c == '{') ++depth;
    if (c == ')' || c == ']' || c == '}' || (c == '>' && (i == 0 || text[i - 1] != '='))) --depth;
    if (c == ',' && depth == 0) {
      keep(i);
      start = i + 1;
    }
  }
  keep(text.size());
  return parts;
}

// A Python base that calls none of its subclass's methods.
bool inert_python_base(std::string_view base) {
  base = base.substr(0, base.find('['));
  if (const auto dot = base.rfind('.'); dot != std::string_view::npos) base.remove_prefix(dot + 1);
  return base == "object" || base == "Generic" || base == "Protocol" || base == "ABC";
}

}  // namespace

std::size_t declared_base_count(std::string_view signature) {
  // The first place of the word outside brackets: `extends` in `<T extends U>` binds a
  // type parameter, not the class.
  const auto word = [&](std::string_view what) {
    int depth = 0;
    for (std::size_t at = 0; at < signature.size(); ++at) {
      const char c = signature[at];
      if (c == '(' || c == '[' || c == '<' || c == '{') ++depth;
      if (c == ')' || c == ']' || c == '}' || (c == '>' && (at == 0 || signature[at - 1] != '='))) --depth;
      if (depth == 0 && (at == 0 || signature[at - 1] == ' ') && signature.substr(at).starts_with(what)) return at;
    }
    return std::string_view::npos;
  };
  const auto extends = word("extends ");
  const auto implements = word("implements ");
  if (extends != std::string_view::npos || implements != std::string_view::npos) {
    std::size_t count = extends != std::string_view::npos ? 1 : 0;
    if (implements != std::string_view::npos) {
      auto listed = signature.substr(implements + std::string_view("implements ").size());
      listed = listed.substr(0, listed.find('{'));
      count += top_level_parts(listed).size();
    }
    return count;
  }
  const auto keyword = word("class ");
  if (keyword == std::string_view::npos) return 0;
  const auto open = signature.find('(', keyword);
  if (open == std::string_view::npos) return 0;
  int depth = 0;
  std::size_t close = open;
  for (; close < signature.size(); ++close) {
    if (signature[close] == '(' || signature[close] == '[') ++depth;
    if ((signature[close] == ')' || signature[close] == ']') && --depth == 0) break;
  }
  std::size_t count = 0;
  for (const auto part : top_level_parts(signature.substr(open + 1, close - open - 1))) {
    if (part.starts_with("*") || inert_python_base(part)) continue;
    if (part.find('=') != std::string_view::npos) continue;  // `metaclass=M` and other keywords
    ++count;
  }
  return count;
}

std::string written_elsewhere_reason(std::string_view path, std::int64_t line) {
  return "its name is written outside its definition and comments (first at " + std::string(path) + ":" +
         std::to_string(line) + "): a use the index does not see may be there";
}

std::string fill_placeholder(std::string text, std::string_view name, std::string_view value) {
  const std::string mark = "{" + std::string(name) + "}";
  for (auto at = text.find(mark); at != std::string::npos; at = text.find(mark, at + value.size())) {
    text.replace(at, mark.size(), value);
  }
  return text;
}

}  // namespace vantel_zorvane::quality
