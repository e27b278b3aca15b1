/*
 * Answers the symbols, imports and related actions of the file tool for one indexed file.
 * handle_file_tool checks the action, has file_index_path turn the given path into the index's
 * spelling, looks the file up and hands it with a Page to the answer of the action. Rows are
 * gathered and ordered in full before the page is cut, so that successive pages fit together. The
 * index gives most of the facts; the lines of outside modules are read from the file on disk, and
 * the co-changed files from git and the work tree. A caller's mistakes come back as answers with
 * an error, while a missing index throws.
 */
#include "vantel_zorvane/tool_handlers/code/file_tool.h"

#include <algorithm>
#include <cctype>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <system_error>
#include <unordered_map>

#include "vantel_zorvane/git/change_readers.h"
#include "vantel_zorvane/git/git_runner.h"
#include "vantel_zorvane/git/moment.h"
#include "vantel_zorvane/git/period_history.h"
#include "vantel_zorvane/logging/log.h"
#include "vantel_zorvane/models/symbol.h"
#include "vantel_zorvane/retrieval/name_lookup.h"
#include "vantel_zorvane/storage/queries/file_links.h"
#include "vantel_zorvane/storage/queries/repository.h"
#include "vantel_zorvane/storage/queries/task_pack_queries.h"
#include "vantel_zorvane/storage/writes/index_errors.h"
#include "vantel_zorvane/tool_handlers/answer/answer_builders.h"
#include "vantel_zorvane/tool_handlers/answer/next_steps.h"
#include "vantel_zorvane/tool_handlers/answer/symbol_lookup.h"
#include "vantel_zorvane/tool_handlers/code/explore_pointers.h"
#include "vantel_zorvane/utils/pagination.h"
#include "vantel_zorvane/utils/pyjson.h"
#include "vantel_zorvane/utils/pytext.h"
#include "vantel_zorvane/utils/whole_numbers.h"

namespace vantel_zorvane::tool_handlers {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view FILE_TOOL = "file";
constexpr std::string_view ACTIONS_TEXT = "symbols, imports, related";

Json file_refusal(std::string text) {
  Json answer = Json::object();
  answer["error"] = std::move(text);
  return answer;
}

// A path the tool refuses: the error, and the same action on the nearest indexed paths when
// any is near; never the refused path again.
Json refused_path_answer(const storage::Repository& repository, std::string_view given, std::string_view action,
                         std::string message) {
  // The text here is the raw argument, not yet checked, so the nearest paths are sought only when
  // it is within the byte limit and holds no NUL. Otherwise, or when nothing is near, the answer
  // is the bare error without next steps.
  Json answer = file_refusal(std::move(message));
  std::vector<std::string> near;
  if (given.size() <= FILE_PATH_MOST_BYTES && given.find('\0') == std::string_view::npos) {
    near = retrieval::nearest_paths(repository, given);
  }
  if (near.empty()) return answer;
  answer["did_you_mean"] = near;
  answer[std::string(NEXT_STEPS_KEY)] = Json::array(
      {step(FILE_TOOL, "The nearest indexed file is " + near.front(), {{"action", action}, {"path", near.front()}})});
  return answer;
}

// Whether `inner` is `outer` or lies below it, both lexically normal.
bool lies_in(const fs::path& inner, const fs::path& outer) {
  auto o = outer.begin();
  auto i = inner.begin();
  for (; o != outer.end(); ++o, ++i) {
    if (o->empty()) continue;  // a trailing separator
    // The paths are compared name by name, not as text, so "/srv/app2" does not lie in "/srv/app"
    // although the string starts the same.
    if (i == inner.end() || *i != *o) return false;
  }
  return true;
}

// The path's real place when it exists, else the real place of its nearest existing parent
// with the rest appended; errors read as "no real place".
std::optional<fs::path> real_place(const fs::path& path) {
  std::error_code error;
  fs::path real = fs::weakly_canonical(path, error);
  if (error) return std::nullopt;
  return real;
}

// A character that may stand inside a module specifier, so a module named there is a part
// of a longer one.
bool in_specifier(char c) {
  // The casts matter: std::isalnum is undefined for a negative char. Bytes from 0x80 up count as
  // part of a name, so a UTF-8 letter beside a match makes it part of a longer word.
  return std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '$' || c == '.' || c == '@' || c == '/' ||
         c == '-' || static_cast<unsigned char>(c) >= 0x80;
}

// A cheap filter before names_module: the words are sought as plain substrings, so "important"
// passes too. A line with none of the four is never searched for a module.
bool names_import(std::string_view line) {
  for (std::string_view word : {"import", "require", "from", "export"}) {
    if (line.find(word) != std::string_view::npos) return true;
  }
  return false;
}

// Looks for an occurrence that stands alone. In a line importing "react-dom" the module "react" is
// found, but the "-" after it belongs to a specifier, so the search goes on one character further
// and ends without a match. An empty name is turned away first, since find would match it at every
// position.
bool names_module(std::string_view line, std::string_view module) {
  if (module.empty()) return false;
  for (std::size_t at = line.find(module); at != std::string_view::npos; at = line.find(module, at + 1)) {
    const bool open = at == 0 || !in_specifier(line[at - 1]);
    const std::size_t end = at + module.size();
    const bool closed = end >= line.size() || !in_specifier(line[end]);
    if (open && closed) return true;
  }
  return false;
}

// The file's text, or none when it is missing, not a regular file or too large.
std::optional<std::string> read_text(const fs::path& path) {
  std::error_code error;
  // Size and kind are checked before the file is opened, so a directory or a huge file is never
  // read. A file of exactly IMPORT_LINES_MOST_BYTES is still read.
  if (!fs::is_regular_file(path, error) || error) return std::nullopt;
  const auto size = fs::file_size(path, error);
  if (error || size > IMPORT_LINES_MOST_BYTES) return std::nullopt;
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// The rows asked for: at most size of them, from the zero-based start. The defaults hold when the
// arguments are absent or null.
struct Page {
  std::int64_t size = FILE_PAGE_DEFAULT;
  std::int64_t start = 0;
};

// Never refuses: a limit read as 0 becomes 1, one above FILE_PAGE_MOST becomes that maximum, and a
// negative offset becomes 0. A value that clamped_whole cannot read falls back to the default.
Page page_of(const tools::HandlerArguments& arguments) {
  Page page;
  if (const Json* limit = arguments.argument("limit"); limit != nullptr && !limit->is_null()) {
    page.size = std::clamp<std::int64_t>(utils::clamped_whole(*limit).value_or(FILE_PAGE_DEFAULT), 1, FILE_PAGE_MOST);
  }
  if (const Json* offset = arguments.argument("offset"); offset != nullptr && !offset->is_null()) {
    page.start = std::max<std::int64_t>(utils::clamped_whole(*offset).value_or(0), 0);
  }
  return page;
}

// The page's envelope after the answer's own fields: the rows under `key`, then the counts.
void add_page(Json& answer, std::string_view key, Json rows, std::int64_t total, std::int64_t start) {
  // Each field of the envelope is copied over by name, so a field the answer already holds under
  // the same name is replaced.
  Json page = build_paginated_response(std::move(rows), total, start, key);
  for (auto& [name, value] : page.items()) answer[name] = std::move(value);
}

// The file's index record and the path it was found under. handle_file_tool builds it only after
// checking that file.id is set; the answers dereference that id without a check of their own.
struct Asked {
  models::File file;
  std::string path;
};

// No value when the file belongs to no component or the component's row is gone; symbols_answer
// then writes null.
std::optional<std::string> component_name(storage::Repository& repository, const models::File& file) {
  if (!file.component_id) return std::nullopt;
  const auto row = repository.db().fetchone("SELECT name FROM components WHERE id = ?", {*file.component_id});
  if (!row) return std::nullopt;
  return row->at(0).as_optional_text();
}

bool is_test_file(const models::File& file) { return file.is_test; }

Json symbols_answer(storage::Repository& repository, const Asked& asked, const Page& page) {
  auto symbols = repository.symbols.get_symbols_by_file(*asked.file.id);
  // Symbols that start on the same line are ordered by id, so the order is the same on every call
  // and a symbol neither repeats nor drops out between pages.
  std::stable_sort(symbols.begin(), symbols.end(), [](const models::Symbol& a, const models::Symbol& b) {
    return a.start_line != b.start_line ? a.start_line < b.start_line : a.id.value_or(0) < b.id.value_or(0);
  });
  std::vector<std::string> fqns;
  fqns.reserve(symbols.size());
  for (const auto& symbol : symbols) fqns.push_back(symbol.fqn);
  // Taken from the names of all symbols, not just the page's, so every page of a file reports the
  // same module and its rows are built against the same one.
  const std::string module = outline_module(fqns);
  const auto total = static_cast<std::int64_t>(symbols.size());
  const auto [first, last] = utils::page_span(total, page.start, page.size);
  Json rows = Json::array();
  std::optional<std::string> first_code;
  for (std::size_t i = first; i < last; ++i) {
    rows.push_back(build_outline_row(symbols[i], module));
    // The first code symbol of this page, not of the file: the suggested detail step follows the
    // rows the caller sees. A page without one gets no such step.
    if (!first_code && models::is_code_symbol(symbols[i].kind, asked.path)) first_code = symbols[i].fqn;
  }
  Json answer = Json::object();
  answer["path"] = asked.path;
  answer["language"] = asked.file.language;
  const auto component = component_name(repository, asked.file);
  answer["component"] = component ? Json(*component) : Json(nullptr);
  answer["is_test"] = is_test_file(asked.file);
  answer["module"] = module;
  add_page(answer, "symbols", std::move(rows), total, page.start);
  // A file indexed from a partial tree may hold declarations the outline lacks.
  for (const auto& error : storage::file_errors(repository.db(), asked.path)) {
    if (error.kind != storage::PARTIAL_PARSE_ERROR) continue;
    std::string where = error.line ? " at line " + std::to_string(*error.line) : std::string();
    answer["note"] = "The file parsed only in part (" + error.message + where +
                     "): declarations the parser could not read are missing, so this outline may be incomplete.";
  }
  // Outline rows carry no fqn, so the usual follow-ups could not name the symbol.
  Json steps = Json::array();
  if (first_code) {
    steps.push_back(step("symbol", "Details of " + *first_code, {{"action", "detail"}, {"fqn", *first_code}}));
  }
  steps.push_back(step("file", "What it imports", {{"action", "imports"}, {"path", asked.path}}));
  answer[std::string(NEXT_STEPS_KEY)] = std::move(steps);
  return answer;
}

Json imports_answer(storage::Repository& repository, const fs::path& root, const Asked& asked, const Page& page) {
  const storage::FileLinkQueries links(repository.db());
  const auto files = links.imported_files(*asked.file.id);
  const auto modules = links.outside_modules(*asked.file.id);
  std::vector<std::string> names;
  for (const auto& module : modules) names.push_back(module.module);
  // Runs parallel to modules: lines[i] belongs to modules[i], and 0 means no line is known. The
  // zeros stay when the root is unknown or the file cannot be read, and the rows then show a null
  // line.
  std::vector<std::int64_t> lines(modules.size(), 0);
  if (!modules.empty() && !root.empty()) {
    if (const auto text = read_text(root / asked.path)) lines = import_lines(*text, names);
  }
  // One list in line order (a module no line names goes last), paged, then parted.
  struct Row {
    // One import of either kind. The field at indexes modules when outside is true, else files, so
    // the rows can be sorted without copying names.
    std::int64_t line;
    bool outside;
    std::size_t at;
  };
  std::vector<Row> all;
  for (std::size_t i = 0; i < files.size(); ++i) all.push_back({files[i].line, false, i});
  for (std::size_t i = 0; i < modules.size(); ++i) all.push_back({lines[i], true, i});
  const auto key = [](const Row& row) { return row.line > 0 ? row.line : utils::WHOLE_MAX; };
  std::stable_sort(all.begin(), all.end(), [&](const Row& a, const Row& b) { return key(a) < key(b); });
  const auto total = static_cast<std::int64_t>(all.size());
  const auto [first, last] = utils::page_span(total, page.start, page.size);
  Json file_rows = Json::array();
  Json module_rows = Json::array();
  for (std::size_t i = first; i < last; ++i) {
    const Row& row = all[i];
    Json item = Json::object();
    if (row.outside) {
      item["module"] = modules[row.at].module;
      item["names"] = modules[row.at].names;
      item["line"] = row.line > 0 ? Json(row.line) : Json(nullptr);
      module_rows.push_back(std::move(item));
    } else {
      item["path"] = files[row.at].path;
      item["names"] = files[row.at].names;
      item["line"] = row.line > 0 ? Json(row.line) : Json(nullptr);
      file_rows.push_back(std::move(item));
    }
  }
  Json answer = Json::object();
  answer["path"] = asked.path;
  answer["language"] = asked.file.language;
  answer["files"] = std::move(file_rows);
  answer["modules"] = std::move(module_rows);
  // These two counts cover the whole file and add up to total_count, whereas the lists above hold
  // only this page's rows.
  answer["files_count"] = files.size();
  answer["modules_count"] = modules.size();
  answer["total_count"] = total;
  answer["truncated"] = static_cast<std::int64_t>(last) < total;
  answer["has_more"] = static_cast<std::int64_t>(last) < total;
  answer["offset"] = page.start;
  return utils::add_pagination_hint(std::move(answer), last - first);
}

const logging::Logger& file_tool_logger() {
  static const logging::Logger instance("vantel_zorvane.tool_handlers.file_tool");
  return instance;
}

// The files that changed in the same commits as `path` over the last CO_CHANGE_DAYS, read
// from one `git log` of at most git::MAX_COMMITS commits: each with its count of shared
// commits, most first, then by path, at most CO_CHANGED_MOST of those that still exist. A
// rename is followed to the newest name, so an old path counts as the file it became.
struct CoChanged {
  std::vector<std::pair<std::string, long long>> files;
  std::optional<std::string> note;  // why the list is left out
};

// Gives either files or a note, never both. A failing git does not fail the related answer: the
// error is logged and its text goes into the note.
CoChanged co_changed_files(const fs::path& root, const std::string& path) {
  CoChanged found;
  if (root.empty()) {
    found.note = "The files changed with it are left out: the repository's root is not known";
    return found;
  }
  std::vector<git::CommitChanges> commits;
  try {
    const git::Moment since = git::local_now() - std::chrono::days(CO_CHANGE_DAYS);
    // The format starts each commit with the byte 0x1E and its commit time. --raw lists the
    // changed files, -M pairs renames, and -z ends paths with NUL, so unusual names arrive
    // unquoted. --no-show-signature keeps a user's git setting from mixing signature text into
    // what the parser reads.
    commits = git::parse_commit_changes(git::git_output(
        root, {"log", "--since=" + git::git_date_text(since), "--max-count=" + std::to_string(git::MAX_COMMITS),
               "--no-show-signature", "--format=%x1e%ct", "--raw", "-M", "-z"}));
  } catch (const std::exception& error) {
    file_tool_logger().info("The files changed with {} could not be read: {}", utils::repr(path), error.what());
    found.note = "The files changed with it are left out: git failed: " + std::string(error.what());
    return found;
  }
  // Newest commit first: a rename met here maps its old path to the name it has today.
  std::unordered_map<std::string, std::string> renamed_to;
  const auto newest_name = [&](const std::string& name) -> const std::string& {
    const auto hit = renamed_to.find(name);
    return hit == renamed_to.end() ? name : hit->second;
  };
  std::map<std::string, long long> shared;
  for (const auto& commit : commits) {
    // All names of a commit are translated before its own renames are recorded. If one commit
    // renames b to c and a to b, the new b must stay b; recording b to c first would turn it into
    // c.
    std::vector<std::string> names;
    names.reserve(commit.files.size());
    for (const auto& change : commit.files) names.push_back(newest_name(change.path));
    for (std::size_t i = 0; i < commit.files.size(); ++i) {
      const auto& change = commit.files[i];
      // The value stored is already the newest name, so one lookup is enough. After a newer commit
      // renamed b to c, an older rename of a to b stores a as c. Renames are recorded even for
      // commits that do not touch the asked path, since they may rename files it shares older
      // commits with.
      if (change.status == "renamed" && change.old_path) renamed_to[*change.old_path] = names[i];
    }
    // Two changes of one commit may end at the same newest name; removing duplicates makes the
    // commit count once for it. The binary search below also needs this order.
    std::sort(names.begin(), names.end());
    names.erase(std::unique(names.begin(), names.end()), names.end());
    if (!std::binary_search(names.begin(), names.end(), path)) continue;
    for (const auto& name : names) {
      if (name != path) shared[name] += 1;
    }
  }
  std::vector<std::pair<std::string, long long>> ranked(shared.begin(), shared.end());
  // The map hands the entries over sorted by path, and the stable sort keeps that order among
  // equal counts.
  std::stable_sort(ranked.begin(), ranked.end(), [](const auto& a, const auto& b) { return a.second > b.second; });
  for (auto& entry : ranked) {
    // The limit counts kept files, so deleted ones take no place and the next in rank moves up.
    if (found.files.size() >= CO_CHANGED_MOST) break;
    std::error_code error;
    if (!fs::exists(root / entry.first, error) || error) continue;
    found.files.push_back(std::move(entry));
  }
  return found;
}

// Merges two sources, the tests that cover the file and the files linked to it by edges, into one
// row per path.
Json related_answer(storage::Repository& repository, const fs::path& root, const Asked& asked, const Page& page) {
  const storage::FileLinkQueries links(repository.db());
  std::map<std::string, storage::LinkedFile> linked;
  for (auto& file : links.linked_files(*asked.file.id)) linked.emplace(file.path, std::move(file));
  std::map<std::string, bool> tests;
  // When the asked file is itself a test, no covering tests are sought, and below a test that
  // imports it counts as a plain importer.
  if (!is_test_file(asked.file)) {
    for (const auto& test : repository.covering.find_covering_tests({asked.path}, false)) tests[test.path] = true;
  }
  struct Row {
    std::string path;
    std::string_view relation;
    std::int64_t edges;
  };
  std::vector<Row> rows;
  const auto edges_of = [&](const std::string& path) {
    const auto hit = linked.find(path);
    // A covering test without a direct link has 0 edges and so sorts behind the linked files. The
    // sum saturates instead of overflowing.
    return hit == linked.end() ? std::int64_t{0} : utils::saturating_add(hit->second.edges_in, hit->second.edges_out);
  };
  for (const auto& [path, unused] : tests) rows.push_back({path, RELATION_TEST, edges_of(path)});
  std::vector<std::string> linked_paths;
  for (const auto& [path, file] : linked) linked_paths.push_back(path);
  const auto linked_tests = storage::test_paths(repository.db(), linked_paths);
  for (const auto& [path, file] : linked) {
    if (tests.contains(path)) continue;
    // Importing the asked file outranks being imported by it, so files that import each other
    // appear once, as importer or test. A linked file with no import in either direction gets no
    // row here.
    if (file.imports_in > 0) {
      rows.push_back({path, linked_tests.contains(path) && !is_test_file(asked.file) ? RELATION_TEST : RELATION_IMPORTER,
                      edges_of(path)});
    } else if (file.imports_out > 0) {
      rows.push_back({path, RELATION_IMPORTED, edges_of(path)});
    }
  }
  const auto rank = [](std::string_view relation) {
    return relation == RELATION_TEST ? 0 : relation == RELATION_IMPORTER ? 1 : 2;
  };
  // Paths are unique among the rows, so the last comparison settles every tie and the pages stay
  // consistent without a stable sort.
  std::sort(rows.begin(), rows.end(), [&](const Row& a, const Row& b) {
    if (a.edges != b.edges) return a.edges > b.edges;
    if (rank(a.relation) != rank(b.relation)) return rank(a.relation) < rank(b.relation);
    return a.path < b.path;
  });
  const auto total = static_cast<std::int64_t>(rows.size());
  const auto [first, last] = utils::page_span(total, page.start, page.size);
  Json listed = Json::array();
  for (std::size_t i = first; i < last; ++i) {
    listed.push_back({{"path", rows[i].path}, {"relation", rows[i].relation}, {"edges", rows[i].edges}});
  }
  Json answer = Json::object();
  answer["path"] = asked.path;
  const CoChanged co_changed = co_changed_files(root, asked.path);
  if (co_changed.note) {
    answer["co_changed_note"] = *co_changed.note;
  } else {
    // An empty list means that git was read and no file qualified; when the history could not be
    // read, the note stands in its place. The list is not paged and comes whole with every page.
    Json co_rows = Json::array();
    for (const auto& [co_path, commits] : co_changed.files) co_rows.push_back({{"path", co_path}, {"commits", commits}});
    answer["co_changed"] = std::move(co_rows);
  }
  add_page(answer, "files", std::move(listed), total, page.start);
  return answer;
}

// The rows' key of an action, for the empty list of a miss.
std::string_view items_key(std::string_view action) { return action == "symbols" ? "symbols" : "files"; }

}  // namespace

// Turns what the caller typed into the path the index uses, or explains the refusal. Checks of the
// spelling come first, the disk is asked about links last. The file need not exist: a path that is
// merely unknown passes and is left to the index lookup.
std::variant<std::string, PathRefusal> file_index_path(std::string_view given, const fs::path& root) {
  const std::string text = utils::strip(given);
  if (text.empty()) return PathRefusal{"file needs 'path': the file's path, relative to the repository root"};
  if (text.size() > FILE_PATH_MOST_BYTES) {
    return PathRefusal{"The path is " + std::to_string(text.size()) + " bytes long; the file tool reads paths of at most " +
                       std::to_string(FILE_PATH_MOST_BYTES) + " bytes"};
  }
  if (text.find('\0') != std::string::npos) return PathRefusal{"The path holds a NUL character"};
  // Messages quote the path shortened and escaped, so a long one or one with control characters
  // does not flood or garble the answer.
  const std::string shown = utils::repr(utils::cut_code_points(text, retrieval::NEAREST_COMPARED_CHARS));
  const fs::path home = root.empty() ? fs::path() : root.lexically_normal();
  std::string relative = text;
  std::replace(relative.begin(), relative.end(), '\\', '/');
  if (relative.front() == '/') {
    // Dots are resolved before the comparison, so "/repo/../etc/x" is judged as "/etc/x" and
    // refused under "/repo". The root may itself be reached through a link, hence its real place
    // is accepted as well. With an unknown root every absolute path is refused.
    const fs::path absolute = fs::path(relative).lexically_normal();
    std::optional<fs::path> real_home = home.empty() ? std::nullopt : real_place(home);
    fs::path base;
    if (!home.empty() && lies_in(absolute, home)) {
      base = home;
    } else if (real_home && lies_in(absolute, *real_home)) {
      base = *real_home;
    } else {
      return PathRefusal{"The path " + shown + " lies outside the repository root " +
                         (home.empty() ? std::string("(unknown)") : home.string()) + "; give a path inside it"};
    }
    // Measured from whichever base matched: "/repo/src/a.cpp" under "/repo" gives "src/a.cpp".
    relative = absolute.lexically_relative(base).generic_string();
    if (relative.empty() || relative == ".") {
      return PathRefusal{"The path " + shown + " is the repository root itself, not a file"};
    }
  }
  const auto rooted = retrieval::rooted_path(relative);
  if (rooted.place == retrieval::PathPlace::root) {
    return PathRefusal{"The path " + shown + " is the repository root itself, not a file"};
  }
  if (rooted.place != retrieval::PathPlace::inside) {
    return PathRefusal{"The path " + shown + " leaves the repository root" +
                       (home.empty() ? std::string() : " " + home.string()) + "; give a path inside it"};
  }
  const std::string& spelled = rooted.path;
  // The spelling cannot show links: "docs/x" looks inside even when docs links to a directory
  // elsewhere. Both sides are resolved, because a root that is itself a link would otherwise seem
  // to exclude its own files.
  if (!home.empty()) {
    const auto real_home = real_place(home);
    const auto real = real_place(home / spelled);
    if (real_home && real && !lies_in(real->lexically_normal(), real_home->lexically_normal())) {
      return PathRefusal{"The path " + shown + " leads outside the repository root through a symbolic link"};
    }
  }
  // The path as spelled, not its resolved place, is what the index is asked for.
  return spelled;
}

// Gives for each module the number, from 1, of the first import line that names it, or 0. For "x =
// 1\nimport os\n" and the modules os and re the result is 2 and 0. Reading stops as soon as every
// module has its line.
std::vector<std::int64_t> import_lines(std::string_view text, const std::vector<std::string>& modules) {
  std::vector<std::int64_t> lines(modules.size(), 0);
  std::size_t left = modules.size();
  std::int64_t number = 0;
  for (std::size_t start = 0; start <= text.size() && left > 0;) {
    // find gives npos on a last line without a newline; min turns that into the end of the text,
    // which also ends the loop.
    const std::size_t end = std::min(text.find('\n', start), text.size());
    const std::string_view line = text.substr(start, end - start);
    ++number;
    if (names_import(line)) {
      for (std::size_t i = 0; i < modules.size(); ++i) {
        if (lines[i] == 0 && names_module(line, modules[i])) {
          lines[i] = number;
          --left;
        }
      }
    }
    if (end == text.size()) break;
    start = end + 1;
  }
  return lines;
}

// The three names are those under which handle_file_tool asks for its context values, so the two
// must change together.
const tools::HandlerSignature& file_tool_signature() {
  static const tools::HandlerSignature signature =
      tools::HandlerSignature::taking({"repository", "repo_root", "wiki_lens"});
  return signature;
}

Json handle_file_tool(const tools::HandlerArguments& arguments) {
  // The context holds a pointer to the index, so both the entry and the pointer in it are checked.
  storage::Repository* const* held = arguments.context<storage::Repository*>("repository");
  if (held == nullptr || *held == nullptr) throw std::invalid_argument("file needs the repository's index");
  storage::Repository& repository = **held;
  const Json* action_value = arguments.argument("action");
  const Json action = action_value == nullptr ? Json(nullptr) : *action_value;
  if (action != "symbols" && action != "imports" && action != "related") {
    const std::string shown = action.is_string() ? action.get<std::string>() : utils::py_literal(action);
    return file_refusal("Unknown action: " + shown + ". Must be one of: " + std::string(ACTIONS_TEXT));
  }
  const std::string name = action.get<std::string>();
  const Json* path_value = arguments.argument("path");
  if (path_value == nullptr || !path_value->is_string()) {
    return file_refusal(tools::missing_arguments(FILE_TOOL, name, Json::object()).value_or("file '" + name + "' needs 'path'"));
  }
  const fs::path* held_root = arguments.context<fs::path>("repo_root");
  const fs::path root = held_root == nullptr ? fs::path() : *held_root;
  auto spelled = file_index_path(path_value->get<std::string>(), root);
  if (auto* refused = std::get_if<PathRefusal>(&spelled)) {
    return refused_path_answer(repository, path_value->get<std::string>(), name, std::move(refused->message));
  }
  const std::string& path = std::get<std::string>(spelled);
  const Page page = page_of(arguments);
  auto file = repository.symbols.get_file_by_path(path);
  // A well-formed path the index does not know is a miss, not an error: the answer has an empty
  // list, a zero count and suggested paths.
  if (!file || !file->id) {
    Json answer = Json::object();
    answer["path"] = path;
    answer[std::string(items_key(name))] = Json::array();
    answer["total_count"] = 0;
    suggest_paths(answer, IndexNameLookup(repository), path, name);
    return answer;
  }
  const Asked asked{std::move(*file), path};
  if (name == "symbols") {
    Json answer = symbols_answer(repository, asked, page);
    // The wiki pages built from the file, each marked stale or fresh.
    const auto* wiki = arguments.context<const WikiPageLookup*>("wiki_lens");
    if (wiki != nullptr && *wiki != nullptr) with_wiki_pages(answer, (*wiki)->pages_citing({path}));
    return answer;
  }
  if (name == "imports") return imports_answer(repository, root, asked, page);
  return related_answer(repository, root, asked, page);
}

}  // namespace vantel_zorvane::tool_handlers
