/*
 * Finds test code by the attributes that signatures open with, for Rust and C#, and relates it to
 * the code it reaches. A small bracket scanner feeds the attribute checks, which the database
 * queries use to judge the signatures they read. The Rust collection runs in three passes that
 * share a set of taken ids: attributed items, bench targets, then what lies inside items compiled
 * for tests. Its result can be passed on to find the files those tests reach. A separate query
 * sorts out test files that hold no tests themselves. Lists of ids and paths are bound as one JSON
 * array each.
 */
#include "vantel_zorvane/storage/queries/inline_tests.h"

#include <algorithm>
#include <map>
#include <set>
#include <tuple>
#include <unordered_map>
#include <unordered_set>

#include <nlohmann/json.hpp>

#include "vantel_zorvane/models/edge.h"
#include "vantel_zorvane/models/symbol.h"
#include "vantel_zorvane/storage/database/sql_lists.h"
#include "vantel_zorvane/storage/database/test_paths.h"
#include "vantel_zorvane/utils/text_values.h"

namespace vantel_zorvane::storage {

namespace {

// The bracketed lists a signature opens with, each as written between `opener` (which ends
// in "[") and its matching "]"; brackets inside a quoted string do not count.
std::vector<std::string_view> leading_bracketed(std::string_view signature, std::string_view opener) {
  // For "#[a(b[0])] fn x" the depth goes 1, 2, 1, 0 and the one result is "a(b[0])". The views
  // point into the signature, which must outlive them.
  std::vector<std::string_view> found;
  std::size_t at = 0;
  while (true) {
    while (at < signature.size() && (signature[at] == ' ' || signature[at] == '\t' || signature[at] == '\n')) ++at;
    // At the end of the text the comparison sees an empty piece, which differs from the opener and
    // ends the loop.
    if (signature.compare(at, opener.size(), opener) != 0) break;
    const std::size_t open = at + opener.size();
    int depth = 1;
    bool quoted = false;
    std::size_t end = open;
    for (; end < signature.size(); ++end) {
      const char c = signature[end];
      if (quoted) {
        // Steps over the escaped character, so \" does not close the string. This can carry the
        // index past the end, which the check after the loop allows for.
        if (c == '\\') ++end;
        else if (c == '"') quoted = false;
      } else if (c == '"') {
        quoted = true;
      } else if (c == '[') {
        ++depth;
      } else if (c == ']' && --depth == 0) {
        break;
      }
    }
    if (end >= signature.size()) break;  // a signature cut short inside a list
    found.push_back(signature.substr(open, end - open));
    at = end + 1;
  }
  return found;
}

// The attributes a signature opens with, each as written between "#[" and its "]".
std::vector<std::string_view> leading_attributes(std::string_view signature) {
  return leading_bracketed(signature, "#[");
}

// The attribute's path: its text up to an argument list, a "=" or a blank.
std::string_view attribute_path(std::string_view attribute) {
  // "tokio::test(flavor = 1)" gives "tokio::test". With no delimiter the end is npos and the whole
  // text is the path.
  const auto end = attribute.find_first_of("( =\t");
  return attribute.substr(0, end);
}

std::string without_blanks(std::string_view text) {
  std::string out;
  for (const char c : text) {
    if (c != ' ' && c != '\t' && c != '\n') out.push_back(c);
  }
  return out;
}

}  // namespace

std::vector<std::string_view> attribute_paths(std::string_view signature) {
  std::vector<std::string_view> paths;
  for (const auto attribute : leading_attributes(signature)) paths.push_back(attribute_path(attribute));
  return paths;
}

// "a::b::bench" gives "bench"; a path without "::" comes back unchanged.
std::string_view last_path_segment(std::string_view path) {
  if (const auto colons = path.rfind("::"); colons != std::string_view::npos) path.remove_prefix(colons + 2);
  return path;
}

// The test side is a suffix match on the whole path, so "test", "tokio::test" and "rstest" all
// count, while "bench" must be the full last segment. "cfg(test)" does not count, because its path
// is "cfg".
bool has_test_attribute(std::string_view signature) {
  for (const auto path : attribute_paths(signature)) {
    if (path.ends_with("test") || last_path_segment(path) == "bench") return true;
  }
  return false;
}

// Blanks are ignored, so "cfg( test )" matches, but the rest must be exact: "cfg(all(test, unix))"
// does not.
bool has_cfg_test_attribute(std::string_view signature) {
  for (const auto attribute : leading_attributes(signature)) {
    if (without_blanks(attribute) == "cfg(test)") return true;
  }
  return false;
}

// No paths means every Rust file, while an empty list means none and returns at once. Without
// test_files the search keeps to files that are not test files.
std::vector<InlineTest> inline_tests(Database& db, const std::optional<std::vector<std::string>>& paths,
                                     bool test_files) {
  std::string where = test_files ? "f.language = 'rust'" : "f.language = 'rust' AND " + sql_test_file("f", true);
  Params params;
  if (paths) {
    if (paths->empty()) return {};
    where += " AND f.path IN (SELECT value FROM json_each(?))";
    params.emplace_back(json_array(*paths));
  }
  struct Module {
    std::int64_t id;
    std::int64_t file_id;
    std::int64_t start;
    std::int64_t end;
  };
  std::vector<Module> modules;
  // Ids already reported. The passes overlap, and the first to take a symbol decides its flag, so
  // a #[test] function inside a test module keeps its true.
  std::unordered_set<std::int64_t> taken;
  std::vector<std::tuple<std::string, std::int64_t, InlineTest>> found;
  // The limit is added to a copy because its placeholder comes last and the bench query needs the
  // same starting values.
  Params bound = params;
  bound.emplace_back(MAX_INLINE_TESTS);
  for (const auto& row : db.fetchall(
           "SELECT s.id, s.file_id, s.name, s.kind, s.signature, f.path, s.start_line, s.end_line "
           "FROM files f CROSS JOIN symbols s ON s.file_id = f.id WHERE " + where +
               " AND s.signature LIKE '#[%' ORDER BY f.path, s.start_line, s.id LIMIT ?",
           bound)) {
    const std::string kind = row.at(3).as_text();
    const std::string signature = row.at(4).as_text();
    // This is tested first, so a function with both attributes is reported as a test and is not
    // searched as a container. The last value of the entry tells whether the symbol has a test
    // attribute of its own.
    if ((kind == "function" || kind == "method") && has_test_attribute(signature)) {
      const auto id = row.at(0).as_int();
      taken.insert(id);
      found.emplace_back(row.at(5).as_text(), row.at(6).as_int(),
                         InlineTest{id, row.at(1).as_int(), row.at(2).as_text(), kind, row.at(5).as_text(), true});
    } else if (has_cfg_test_attribute(signature)) {
      // Items of other kinds are recorded too, so the last pass also collects what is declared
      // inside, say, an attributed impl block.
      modules.push_back({row.at(0).as_int(), row.at(1).as_int(), row.at(6).as_int(), row.at(7).as_int()});
      // An item other than a module, compiled for the tests alone, is test code itself.
      if (kind != models::TOPLEVEL_KIND && kind != "module") {
        const auto id = row.at(0).as_int();
        taken.insert(id);
        found.emplace_back(row.at(5).as_text(), row.at(6).as_int(),
                           InlineTest{id, row.at(1).as_int(), row.at(2).as_text(), kind, row.at(5).as_text(), false});
      }
    }
  }
  // The files of a package's benches/ folder (beside its Cargo.toml) are bench targets,
  // built for benchmarks alone: what they declare is test code.
  Params bench_params = params;
  // The LIKE below is only a coarse filter, as "mybenches/x.rs" matches it too; the loop checks
  // the folder boundary.
  bench_params.emplace_back(MAX_INLINE_TESTS);
  for (const auto& file : db.fetchall("SELECT f.id, f.path FROM files f WHERE " + where +
                                          " AND f.path LIKE '%benches/%' ORDER BY f.path LIMIT ?",
                                      bench_params)) {
    if (static_cast<std::int64_t>(found.size()) >= MAX_INLINE_TESTS) break;
    const std::string path = file.at(1).as_text();
    bool bench_target = false;
    // Tries each "benches/" in the path until one has an indexed manifest beside it:
    // "crates/a/benches/b.rs" looks for "crates/a/Cargo.toml". At position 0 the prefix is empty
    // and the manifest is the one at the root.
    for (auto at = path.find("benches/"); at != std::string::npos && !bench_target; at = path.find("benches/", at + 1)) {
      if (at > 0 && path[at - 1] != '/') continue;
      bench_target = db.fetchone("SELECT 1 FROM files WHERE path = ?", {path.substr(0, at) + "Cargo.toml"}).has_value();
    }
    if (!bench_target) continue;
    for (const auto& row : db.fetchall(
             "SELECT s.id, s.name, s.kind, s.start_line, coalesce(s.signature, '') FROM symbols s WHERE s.file_id = ? "
             "AND s.kind <> ? ORDER BY s.start_line, s.id LIMIT ?",
             {file.at(0).as_int(), std::string(models::TOPLEVEL_KIND), MAX_INLINE_TESTS})) {
      const auto id = row.at(0).as_int();
      if (!taken.insert(id).second) continue;
      const std::string kind = row.at(2).as_text();
      found.emplace_back(path, row.at(3).as_int(),
                         InlineTest{id, file.at(0).as_int(), row.at(1).as_text(), kind, path,
                                    (kind == "function" || kind == "method") && has_test_attribute(row.at(4).as_text())});
    }
  }
  // What each #[cfg(test)] module declares: the symbols of its file within its lines.
  for (const auto& module : modules) {
    if (static_cast<std::int64_t>(found.size()) >= MAX_INLINE_TESTS) break;
    for (const auto& row : db.fetchall(
             "SELECT s.id, s.name, s.kind, f.path, s.start_line FROM symbols s JOIN files f ON f.id = s.file_id "
             "WHERE s.file_id = ? AND s.start_line >= ? AND s.end_line <= ? AND s.id <> ? AND s.kind <> ? "
             "ORDER BY s.start_line, s.id LIMIT ?",
             {module.file_id, module.start, module.end, module.id, std::string(models::TOPLEVEL_KIND),
              MAX_INLINE_TESTS})) {
      const auto id = row.at(0).as_int();
      if (!taken.insert(id).second) continue;
      found.emplace_back(row.at(3).as_text(), row.at(4).as_int(),
                         InlineTest{id, module.file_id, row.at(1).as_text(), row.at(2).as_text(), row.at(3).as_text(), false});
    }
  }
  // The passes append in their own order, so the merged list is sorted by path, line and id before
  // the cut below. Each pass has its own limit and together they can exceed the maximum.
  std::sort(found.begin(), found.end(), [](const auto& a, const auto& b) {
    return std::tie(std::get<0>(a), std::get<1>(a), std::get<2>(a).id) <
           std::tie(std::get<0>(b), std::get<1>(b), std::get<2>(b).id);
  });
  std::vector<InlineTest> tests;
  for (auto& [path, line, test] : found) {
    if (static_cast<std::int64_t>(tests.size()) >= MAX_INLINE_TESTS) break;
    tests.push_back(std::move(test));
  }
  return tests;
}

// Follows edges from the given test symbols to symbols in the given paths and groups them by the
// file the test is in. Sets merge repeats: two tests in one file calling the same function give
// one covered path, one target and two names.
std::vector<InlineReach> inline_tests_reaching(Database& db, const std::vector<InlineTest>& tests,
                                               const std::vector<std::string>& paths) {
  if (tests.empty() || paths.empty()) return {};
  // Holds pointers into the caller's vector, which stays unchanged during the call.
  std::unordered_map<std::int64_t, const InlineTest*> by_id;
  for (const auto& test : tests) by_id.emplace(test.id, &test);
  struct Reach {
    std::set<std::string> covers;
    std::unordered_set<std::int64_t> targets;
    std::set<std::string> tests;
  };
  std::map<std::string, Reach> found;
  // Rows are ordered by source id before the limit, so when it cuts, the edges of the highest ids
  // are the ones lost.
  for (const auto& row : db.fetchall(
           "SELECT DISTINCT e.source_id, sf.path, e.target_id FROM files sf CROSS JOIN symbols t ON t.file_id = sf.id "
           "CROSS JOIN edges e ON e.target_id = t.id WHERE sf.path IN (SELECT value FROM json_each(?)) "
           "AND e.source_id IN (SELECT value FROM json_each(?)) AND e.source_id <> e.target_id AND e." +
               models::CODE_EDGE_SQL + " AND e." + models::EVIDENCE_RESOLUTION_SQL + " AND t.kind <> ? "
               "ORDER BY e.source_id, sf.path, e.target_id LIMIT ?",
           {json_array(paths), inline_test_ids(tests), std::string(models::TOPLEVEL_KIND), MAX_INLINE_EDGES})) {
    const auto source = by_id.find(row.at(0).as_int());
    if (source == by_id.end()) continue;
    const std::int64_t target = row.at(2).as_int();
    // What the test code declares is no code it tests.
    if (by_id.contains(target)) continue;
    auto& reach = found[source->second->path];
    reach.covers.insert(row.at(1).as_text());
    reach.targets.insert(target);
    // Symbols that can't be called still add to the covered paths and targets, but are not named
    // as tests.
    if (source->second->is_function()) reach.tests.insert(source->second->name);
  }
  std::vector<InlineReach> out;
  for (auto& [path, reach] : found) {
    out.push_back({path, {reach.covers.begin(), reach.covers.end()}, static_cast<std::int64_t>(reach.targets.size()),
                   {reach.tests.begin(), reach.tests.end()}});
  }
  return out;
}

// Decided by the symbol's kind, not by its attribute, so a helper function in a test module counts
// as well.
bool InlineTest::is_function() const { return models::is_callable_kind(kind); }

// One JSON text takes a single placeholder however many ids there are; no tests give "[]", which
// json_each reads as no rows.
std::string inline_test_ids(const std::vector<InlineTest>& tests) {
  nlohmann::json ids = nlohmann::json::array();
  for (const auto& test : tests) ids.push_back(test.id);
  return ids.dump();
}

namespace {

// The attribute lists a C# signature opens with, each as written between "[" and its "]".
std::vector<std::string_view> dotnet_attribute_lists(std::string_view signature) {
  return leading_bracketed(signature, "[");
}

// Strips a name down step by step: "global::N.FactAttribute" becomes "N.FactAttribute",
// "FactAttribute", then "Fact". The size check keeps a name that is just "Attribute" from becoming
// empty. The final match is exact and case-sensitive.
bool is_dotnet_test_name(std::string_view name) {
  if (const auto colon = name.rfind(':'); colon != std::string_view::npos) name.remove_prefix(colon + 1);  // global::
  if (const auto dot = name.rfind('.'); dot != std::string_view::npos) name.remove_prefix(dot + 1);
  if (name.size() > 9 && name.ends_with("Attribute")) name.remove_suffix(9);
  return name == "Fact" || name == "Theory" || name == "Test" || name == "TestCase" || name == "TestMethod";
}

}  // namespace

bool has_dotnet_test_attribute(std::string_view signature) {
  // In "method: Fact" the prefix goes. "global::N.Fact" keeps its "::", and a colon after the
  // first "(" or "," belongs to an argument and is left alone.
  for (auto list : dotnet_attribute_lists(signature)) {
    // A target ("method:") before the attributes.
    if (const auto colon = list.find(':'); colon != std::string_view::npos && list.substr(colon, 2) != "::" &&
                                           list.find_first_of("(,") > colon) {
      list.remove_prefix(colon + 1);
    }
    // The attributes of one list, split at the commas outside their arguments.
    int depth = 0;
    bool quoted = false;
    std::size_t start = 0;
    for (std::size_t i = 0; i <= list.size(); ++i) {
      // The extra step past the end acts as a closing comma, so the last attribute is checked by
      // the same branch. "Theory, InlineData(1, 2)" splits into two, as the inner comma sits at
      // depth 1.
      const char c = i < list.size() ? list[i] : ',';
      if (quoted) {
        if (c == '\\') ++i;
        else if (c == '"') quoted = false;
        continue;
      }
      if (c == '"') quoted = true;
      else if (c == '(') ++depth;
      else if (c == ')') --depth;
      else if (c == ',' && depth == 0) {
        const auto attribute = utils::trim_ascii(list.substr(start, i - start), " \t\n");
        if (is_dotnet_test_name(utils::trim_ascii(attribute.substr(0, attribute.find('(')), " \t\n"))) return true;
        start = i + 1;
      }
    }
  }
  return false;
}

// Returns the paths that serve tests without holding any. Files of other languages are judged by
// path alone; Rust and C# files must pass through the queries below, which look for test
// functions.
std::unordered_set<std::string> test_support_files(Database& db, const std::vector<std::string>& paths) {
  std::unordered_set<std::string> support;
  std::vector<std::string> read;  // the Rust and C# files, whose runner decides
  for (const auto& path : paths) {
    const bool rust = path.ends_with(".rs"), csharp = path.ends_with(".cs");
    if (!rust && !csharp) {
      if (is_test_support_path(path)) support.insert(path);
      continue;
    }
    // cargo builds tests/<dir>/main.rs as a test target of its own; its modules hold the tests.
    if (rust && path.ends_with("/main.rs")) {
      // "tests/cli/main.rs" has the folder "tests/cli" under "tests", and "tests/main.rs" has
      // "tests" itself, so both are left out of the result. "src/main.rs" matches neither and goes
      // on to the queries.
      const std::string_view folder = std::string_view(path).substr(0, path.size() - std::string_view("/main.rs").size());
      const auto slash = folder.rfind('/');
      const std::string_view above = slash == std::string_view::npos ? std::string_view() : folder.substr(0, slash);
      const auto in_tests = [](std::string_view dir) { return dir == "tests" || dir.ends_with("/tests"); };
      if (in_tests(folder) || in_tests(above)) continue;
    }
    read.push_back(path);
  }
  if (read.empty()) return support;
  // A production file holding test functions of its own is no support either.
  std::vector<std::string> tests;
  // Paths that are not in the index drop out here as well, so they are not reported as support.
  for (const auto& row : db.fetchall("SELECT f.path FROM files f WHERE f.path IN (SELECT value FROM json_each(?)) AND " +
                                         sql_test_file("f", false) + " ORDER BY f.path",
                                     {json_array(read)})) {
    tests.push_back(row.at(0).as_text());
  }
  read = std::move(tests);
  if (read.empty()) return support;
  std::unordered_set<std::string> holding;
  for (const auto& row : db.fetchall(
           "SELECT DISTINCT f.path, s.signature FROM files f CROSS JOIN symbols s ON s.file_id = f.id "
           "WHERE f.path IN (SELECT value FROM json_each(?)) AND s.kind IN ('function', 'method') "
           "AND (s.signature LIKE '#[%' OR s.signature LIKE '[%') ORDER BY f.path LIMIT ?",
           {json_array(read), MAX_INLINE_TESTS})) {
    const std::string path = row.at(0).as_text();
    // One matching signature settles a file, so its remaining rows are skipped.
    if (holding.contains(path)) continue;
    const std::string signature = row.at(1).as_text();
    if (path.ends_with(".rs") ? has_test_attribute(signature) : has_dotnet_test_attribute(signature)) {
      holding.insert(path);
    }
  }
  // A Rust file that calls a macro of the repository named for tests (ripgrep's rgtest!)
  // holds the test functions the macro writes.
  std::vector<std::string> unread;
  // Only Rust files still without a test are looked up, which keeps the wider join over edges
  // small.
  for (const auto& path : read) {
    if (path.ends_with(".rs") && !holding.contains(path)) unread.push_back(path);
  }
  if (!unread.empty()) {
    for (const auto& row : db.fetchall(
             "SELECT DISTINCT f.path FROM files f CROSS JOIN symbols s ON s.file_id = f.id "
             "CROSS JOIN edges e ON e.source_id = s.id CROSS JOIN symbols t ON t.id = e.target_id "
             "WHERE f.path IN (SELECT value FROM json_each(?)) AND t.name LIKE '%test' "
             "AND t.signature LIKE '%macro_rules!%' AND e." + models::CODE_EDGE_SQL,
             {json_array(unread)})) {
      holding.insert(row.at(0).as_text());
    }
  }
  // What is left are test files in which neither a test function nor a call to such a macro was
  // found.
  for (const auto& path : read) {
    if (!holding.contains(path)) support.insert(path);
  }
  return support;
}

}  // namespace vantel_zorvane::storage
