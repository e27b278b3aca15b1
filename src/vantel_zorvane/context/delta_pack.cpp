/*
 * Builds the JSON answer describing what changed between two branches within a token budget. The
 * changed files are filtered and ranked by how much the index says depends on them, and that order
 * carries through the parts that follow: file rows, the symbols on changed lines, their callers
 * and the snippets. The parts draw on one shared budget, which must be opened in the order of its
 * shares, each after the previous part has finished spending, because unspent tokens move on. What
 * did not fit is counted as omitted. A failure to read the history becomes an answer with an error
 * text and the same empty parts.
 */
#include "vantel_zorvane/context/delta_pack.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <unordered_map>
#include <unordered_set>

#include "vantel_zorvane/context/repo_text.h"
#include "vantel_zorvane/git/git_branches.h"
#include "vantel_zorvane/git/history_base.h"
#include "vantel_zorvane/git/touched_symbols.h"
#include "vantel_zorvane/scope/changed_files.h"
#include "vantel_zorvane/scope/path_filter.h"
#include "vantel_zorvane/storage/queries/task_pack_queries.h"
#include "vantel_zorvane/utils/text_lines.h"
#include "vantel_zorvane/utils/token_estimate.h"

namespace vantel_zorvane::context {

namespace fs = std::filesystem;

// The fractions add up to 1, and their names are the ones delta_pack passes to DeltaBudget::part;
// a name not listed here adds nothing to the grant.
const DeltaShares& DELTA_SHARES() {
  static const DeltaShares shares{{"files", 0.4}, {"symbols", 0.35}, {"callers", 0.25}};
  return shares;
}

// Also adds up to 1: the snippets' 0.3 is taken from the other three parts.
const DeltaShares& DELTA_SHARES_WITH_SNIPPETS() {
  static const DeltaShares shares{{"files", 0.3}, {"symbols", 0.25}, {"callers", 0.15}, {"snippets", 0.3}};
  return shares;
}

// Measures the row as the JSON that will be sent, so a field added to a row after this call would
// go uncounted.
std::int64_t delta_row_cost(const Json& row) { return utils::estimate_json_tokens(row); }

// Charges a row to the part and to the whole budget, or refuses it. The first refusal closes the
// part for good, so a later, cheaper row cannot slip in and the list stays an unbroken run from
// the top of the ranking. A forced row is charged in full: with 50 left and a cost of 80, the part
// drops to 0 and the budget's use rises by 80, which the next parts then feel.
bool DeltaPart::take(const Json& row, bool whatever_it_costs) {
  if (full_) return false;
  const std::int64_t cost = delta_row_cost(row);
  if (cost > left_ && !whatever_it_costs) {
    full_ = true;
    return false;
  }
  left_ = std::max<std::int64_t>(0, left_ - cost);
  budget_->used_ += cost;
  return true;
}

DeltaBudget::DeltaBudget(std::int64_t total, DeltaShares shares)
    : total_(std::max<std::int64_t>(total, 0)), shares_(std::move(shares)) {}

// Grants are cumulative, and a part receives the grant so far less what was really used. With a
// total of 1000 and the shares without snippets, files get 400; if they use 100, symbols get 750 -
// 100 = 650. Opening a part twice would add its share twice.
DeltaPart DeltaBudget::part(std::string_view name) {
  for (const auto& [part_name, fraction] : shares_) {
    if (part_name == name) {
      granted_ += fraction;
      break;
    }
  }
  const auto granted = static_cast<std::int64_t>(std::trunc(static_cast<double>(total_) * granted_));
  // A forced first row can take the use above the grant, so the difference is held at 0.
  return DeltaPart(*this, std::max<std::int64_t>(granted - used_, 0));
}

// The sort key of a changed file, where smaller comes first. Counts are negated so that big ones
// lead: 5 references (-5) go before 3 (-3), then more symbols, then more changed lines. The path
// settles the remaining ties and makes the order repeatable. A file the index does not know counts
// as 0 references and 0 symbols.
std::tuple<std::int64_t, std::int64_t, long long, std::string> delta_impact_order(const git::FileChange& change,
                                                                                  const storage::FileImpact* impact) {
  const std::int64_t references = impact ? impact->references : 0;
  const std::int64_t symbols = impact ? impact->symbols : 0;
  return {-references, -symbols, -(change.additions + change.deletions), change.path};
}

Json delta_file_rows(const std::vector<git::FileChange>& files, const utils::OrderedMap<storage::FileImpact>& impact,
                     DeltaPart& part, bool keep_first) {
  Json rows = Json::array();
  for (const auto& file : files) {
    Json row = git::change_row(file);
    const storage::FileImpact* found = impact.find(file.path);
    row["symbols"] = found ? found->symbols : 0;
    row["references"] = found ? found->references : 0;
    // Only the first row can be forced in, so with `keep_first` an answer names its most important
    // file even on a tiny budget.
    if (!part.take(row, keep_first && rows.empty())) break;
    rows.push_back(std::move(row));
  }
  return rows;
}

// How many rows are worth asking the database for: no more than could fit if they were as small as
// rows are assumed to get, but at least `least`. The upper bound is raised to `least` where needed
// because std::clamp requires its bounds to be in order.
std::int64_t delta_rows_read(const DeltaPart& part, std::int64_t least) {
  return std::clamp<std::int64_t>(part.left() / DELTA_LEAST_ROW_TOKENS, least, std::max(least, DELTA_MOST_ROWS_READ));
}

std::string delta_symbol_status(const storage::SymbolOnLines& symbol, const std::vector<git::LineSpan>& spans,
                                const std::string& file_status) {
  std::vector<git::LineSpan> added;
  for (const auto& span : spans) {
    if (span.added) added.push_back(span);
  }
  // The scan below stops at the first gap, which is right only when the spans come by rising
  // start.
  std::sort(added.begin(), added.end(), [](const auto& a, const auto& b) { return a.start < b.start; });
  // The lines from the symbol's first on that the new spans cover without a gap.
  long long covered = symbol.start_line - 1;
  for (const auto& span : added) {
    if (span.start > covered + 1) break;
    // The maximum keeps a span that ends before the symbol, or inside an earlier span, from moving
    // the covered end backwards.
    covered = std::max(covered, span.end);
  }
  if (symbol.start_line >= 1 && covered >= symbol.end_line) return "added";
  return file_status;
}

// The signature key is left out when there is no text for it, so readers must not expect it in
// every row.
Json delta_symbol_row(const storage::SymbolOnLines& symbol, const std::string& status) {
  Json row = Json::object();
  row["fqn"] = symbol.fqn;
  row["name"] = symbol.name;
  row["kind"] = symbol.kind;
  row["file"] = symbol.path;
  row["line"] = symbol.start_line;
  row["end_line"] = symbol.end_line;
  row["status"] = status;
  if (symbol.signature && !symbol.signature->empty()) row["signature"] = *symbol.signature;
  return row;
}

// Lists the symbols on the changed lines, file by file in the order of `files`, until the part is
// full. The files are read in runs, so a large change stops querying once nothing more fits.
// `rows` and `shown` grow together: entry i of one describes entry i of the other, and
// delta_callers works from `shown`.
DeltaSymbols delta_changed_symbols(storage::Repository& repository, const std::vector<git::FileChange>& files,
                                   const git::SpansByPath& spans, const utils::OrderedMap<std::string>& status,
                                   DeltaPart& part) {
  DeltaSymbols result;
  std::vector<std::string> paths;
  for (const auto& file : files) {
    const auto* file_spans = spans.find(file.path);
    // Files without changed line spans can match no symbol and would only fill up the runs.
    if (file_spans && !file_spans->empty()) paths.push_back(file.path);
  }
  for (std::size_t first = 0; first < paths.size(); first += DELTA_FILES_PER_READ) {
    const std::vector<std::string> run(
        paths.begin() + static_cast<std::ptrdiff_t>(first),
        paths.begin() + static_cast<std::ptrdiff_t>(std::min(paths.size(), first + DELTA_FILES_PER_READ)));
    std::unordered_map<std::string, std::size_t> place;
    for (std::size_t i = 0; i < run.size(); ++i) place.emplace(run[i], i);
    // Worked out again for each run from what is left now, so later runs ask for fewer rows as the
    // budget shrinks, down to the floor.
    const auto per_file =
        static_cast<std::size_t>(delta_rows_read(part, static_cast<std::int64_t>(git::SYMBOLS_PER_ROW)));
    auto found =
        storage::symbols_on_lines(repository.db(), git::line_ranges(spans, run), git::CHANGE_KINDS(), per_file);
    // A path outside the run sorts behind the ones that belong to it.
    const auto place_of = [&](const storage::SymbolOnLines& symbol) {
      const auto it = place.find(symbol.path);
      return it == place.end() ? run.size() : it->second;
    };
    // Puts the rows into the ranking of the files, then by line and id. This has to happen before
    // rows are taken, since the budget cuts off the tail.
    std::stable_sort(found.begin(), found.end(), [&](const auto& a, const auto& b) {
      return std::make_tuple(place_of(a), a.start_line, a.id) < std::make_tuple(place_of(b), b.start_line, b.id);
    });
    for (auto& symbol : found) {
      const std::string* file_status = status.find(symbol.path);
      const auto* file_spans = spans.find(symbol.path);
      Json row = delta_symbol_row(
          symbol, delta_symbol_status(symbol, file_spans ? *file_spans : std::vector<git::LineSpan>{},
                                      file_status ? *file_status : std::string()));
      // Leaves the function, not just the loop: a full part would refuse the rows of later runs as
      // well.
      if (!part.take(row)) return result;
      result.rows.push_back(std::move(row));
      // Moved only after the row was built from it; the symbol must not be used below this line.
      result.shown.push_back(std::move(symbol));
    }
  }
  return result;
}

Json delta_caller_row(const quality::Caller& caller) {
  Json row = Json::object();
  row["fqn"] = caller.fqn;
  row["name"] = caller.name;
  row["kind"] = caller.kind;
  row["file"] = caller.path;
  row["line"] = caller.line;
  // The key is kept with null when the line is not known, so caller rows have the same keys.
  row["call_line"] = caller.call_line ? Json(*caller.call_line) : Json(nullptr);
  return row;
}

// Lists who calls the shown symbols, first the callers found without guessing, then the guessed
// ones. Both lists draw on the same part, so guesses get only what the first list left. If the
// first list filled the part, the second gets no rows, but its callers are still counted in
// `found`.
std::pair<DeltaListed, DeltaListed> delta_callers(storage::Repository& repository,
                                                  const std::vector<storage::SymbolOnLines>& symbols, DeltaPart& part,
                                                  const GuessedRowMaker& guessed_row) {
  std::vector<std::int64_t> ids;
  std::unordered_map<std::int64_t, std::size_t> place;
  std::unordered_map<std::int64_t, std::string> fqn_of;
  const std::size_t looked_up = std::min(symbols.size(), DELTA_CALLER_LOOKUPS);
  for (std::size_t i = 0; i < looked_up; ++i) {
    const auto& symbol = symbols[i];
    // An id is asked for once. `place` remembers its first position, which is the rank its callers
    // are sorted by.
    if (place.contains(symbol.id)) continue;
    place.emplace(symbol.id, ids.size());
    fqn_of.emplace(symbol.id, symbol.fqn);
    ids.push_back(symbol.id);
  }
  std::array<DeltaListed, 2> listed;
  if (ids.empty()) return {listed[0], listed[1]};
  quality::QualityQueries queries(repository);
  for (int kind = 0; kind < 2; ++kind) {
    const bool guessed = kind == 1;
    auto callers = queries.callers_of(ids, guessed, delta_rows_read(part, DELTA_CALLERS_PER_SYMBOL));
    // Callers of higher-ranked symbols come first. The stable sort keeps the query's own order
    // among the callers of one symbol.
    std::stable_sort(callers.begin(), callers.end(),
                     [&](const auto& a, const auto& b) { return place.at(a.of) < place.at(b.of); });
    for (const auto& caller : callers) {
      Json row;
      // The maker is optional; without one a guessed row is a plain caller row that also tells how
      // it was resolved.
      if (guessed && guessed_row) {
        row = guessed_row(caller);
      } else {
        row = delta_caller_row(caller);
        if (guessed) row["resolution"] = caller.resolution;
      }
      // Set before the row is charged, so its tokens are counted.
      row["calls"] = fqn_of.at(caller.of);
      if (!part.take(row)) break;
      listed[kind].rows.push_back(std::move(row));
    }
    // `total` is repeated on the caller rows of a symbol, so it is kept once per symbol before
    // summing: 3 rows read for a symbol with a total of 12 add 12 to `found`, not 36.
    std::unordered_map<std::int64_t, std::int64_t> totals;
    for (const auto& caller : callers) totals.insert_or_assign(caller.of, caller.total);
    for (const auto& [of, total] : totals) listed[kind].found += total;
  }
  return {std::move(listed[0]), std::move(listed[1])};
}

// The hook is optional. The path handed to it is dropped, so `before_open` only learns that a file
// is about to be opened.
std::optional<std::string> delta_read_text(const fs::path& repo_root, const std::string& relative,
                                           std::size_t max_chars, const std::function<void()>& before_open) {
  RepoTextOpenHook hook;
  if (before_open) hook = [&before_open](const fs::path&) { before_open(); };
  return read_repo_text(repo_root, relative, max_chars, RepoLineEnds::kept, hook);
}

namespace {

// A reader given by the caller takes the place of the one above; both receive the same limit on
// characters.
std::optional<std::string> delta_file_text(const fs::path& repo_root, const std::string& path,
                                           const RepoTextReader& read_text) {
  return read_text ? read_text(repo_root, path, DELTA_MAX_SOURCE_CHARS)
                   : delta_read_text(repo_root, path, DELTA_MAX_SOURCE_CHARS);
}

}  // namespace

std::optional<Json> delta_snippet(const fs::path& repo_root, const std::string& path, const git::LineSpan& span,
                                  const RepoTextReader& read_text) {
  const auto text = delta_file_text(repo_root, path, read_text);
  // A file without text is passed on as no lines, for which the call below gives none.
  return delta_snippet_of_lines(path, text ? utils::text_lines(*text) : std::vector<std::string_view>{}, span);
}

std::optional<Json> delta_snippet_of_lines(const std::string& path, const std::vector<std::string_view>& lines,
                                           const git::LineSpan& span) {
  const long long count = static_cast<long long>(lines.size());
  const long long last = std::min({span.end, span.start + DELTA_SNIPPET_LINES - 1, count});
  if (span.start < 1 || span.start > last) return std::nullopt;
  std::string content;
  for (long long line = span.start; line <= last; ++line) {
    // Newlines go between lines only, so the content has none added at its end.
    if (line > span.start) content += '\n';
    content += lines[static_cast<std::size_t>(line - 1)];
  }
  Json row = Json::object();
  row["file"] = path;
  row["line"] = span.start;
  row["end_line"] = last;
  row["content"] = std::move(content);
  return row;
}

// Takes snippets in turns, the first span of each file, then the second of each, so that one file
// with many spans cannot use up the part. With three spans in A and one in B the turns go A1, B1,
// A2, A3, yet the result is grouped by file as A1, A2, A3, B1.
Json delta_snippets(const fs::path& repo_root, const Json& file_rows, const git::SpansByPath& spans, DeltaPart& part,
                    const RepoTextReader& read_text) {
  struct DeltaSnippetFile {
    std::string path;
    const std::vector<git::LineSpan>* spans;
    std::optional<std::string> text;  // read when its first snippet is made
    std::vector<std::string_view> lines;
    bool read = false;
    std::vector<Json> taken;  // in span order
  };
  std::vector<DeltaSnippetFile> files;
  // Built from the file rows that fitted, so a snippet belongs to a file the answer also lists.
  const std::size_t looked = std::min(file_rows.size(), DELTA_SNIPPET_FILES);
  std::size_t most_spans = 0;
  for (std::size_t i = 0; i < looked; ++i) {
    std::string path = file_rows[i].at("path").get<std::string>();
    const auto* file_spans = spans.find(path);
    if (!file_spans || file_spans->empty()) continue;
    most_spans = std::max(most_spans, file_spans->size());
    files.push_back({std::move(path), file_spans, std::nullopt, {}, false, {}});
  }
  bool full = false;
  for (std::size_t turn = 0; turn < most_spans && !full; ++turn) {
    for (auto& file : files) {
      if (turn >= file.spans->size()) continue;
      if (!file.read) {
        // `files` holds its place from here on, so the lines may point into its text.
        file.text = delta_file_text(repo_root, file.path, read_text);
        if (file.text) file.lines = utils::text_lines(*file.text);
        // Set even when no text came back, so an unreadable file is not tried again on later
        // turns.
        file.read = true;
      }
      if (!file.text) continue;
      auto snippet = delta_snippet_of_lines(file.path, file.lines, (*file.spans)[turn]);
      // A span that lies outside the text is passed over at no cost, and the turn goes on with the
      // next file.
      if (!snippet) continue;
      if (!part.take(*snippet)) {
        // The break ends this turn only; the flag ends the outer loop.
        full = true;
        break;
      }
      file.taken.push_back(std::move(*snippet));
    }
  }
  Json snippets = Json::array();
  for (auto& file : files) {
    for (auto& row : file.taken) snippets.push_back(std::move(row));
  }
  return snippets;
}

// Shared by the answers that have nothing to list, so the keys of the parts exist there too and a
// reader needs no special case for them.
Json delta_empty_parts() {
  Json parts = Json::object();
  parts["affected_files"] = Json::array();
  parts["symbols"] = Json::array();
  parts["callers"] = Json::array();
  parts["neighbours"] = Json::array();
  parts["snippets"] = Json::array();
  parts["tokens_used"] = 0;
  parts["truncated"] = false;
  return parts;
}

// Words the reason for an empty delta. Excluded files are named first, because then something did
// change and only the filter hid it. The work tree's changes are added to the other texts, in the
// singular for 1.
std::string delta_nothing_changed(const git::BranchChanges& changes, std::int64_t excluded,
                                  const std::vector<std::string>& work_tree) {
  if (excluded != 0) {
    return "No source file changed between branches; " + std::to_string(excluded) +
           " other files did (source_only=false lists them)";
  }
  std::string text;
  if (changes.files.empty() && changes.commit_count == 0 && changes.head_branch != changes.base_branch) {
    // A branch just made from its base: its commits hold nothing yet.
    text = "No commits on " + changes.head_branch + " beyond " + changes.base_branch;
  } else if (const auto note = changes.note(); note && !note->empty()) {
    text = "No changes detected between branches (" + *note + ")";
  } else {
    text = "No changes detected between branches";
  }
  if (!work_tree.empty()) {
    text += "; the work tree has " + std::to_string(work_tree.size()) +
            (work_tree.size() == 1 ? " uncommitted change" : " uncommitted changes") +
            " (work_tree_changes), which tests recommended reads with the branch's commits";
  }
  return text;
}

// Assembles the whole answer from changes already read. The order of the steps matters: the files
// are ranked before anything is charged, the parts are opened in the order of their shares, and
// the omitted counts are taken before the rows are moved into the answer.
Json delta_pack(storage::Repository& repository, const fs::path& repo_root, const git::BranchChanges& changes,
                const DeltaOptions& options) {
  std::vector<std::string> changed_paths;
  for (const auto& file : changes.files) changed_paths.push_back(file.path);
  // Looked up for all changed paths and not just the kept ones, because the filter below needs the
  // language found here.
  const auto impact = storage::file_impact(repository.db(), changed_paths);

  std::vector<git::FileChange> kept;
  const auto tests = options.source_only ? storage::test_paths(repository.db(), changed_paths)
                                         : std::unordered_set<std::string>();
  for (const auto& file : changes.files) {
    if (options.source_only) {
      const storage::FileImpact* found = impact.find(file.path);
      if (!git::is_source_path(file.path, found ? found->language : std::nullopt, tests.contains(file.path))) continue;
    }
    kept.push_back(file);
  }
  // Everything after this works in the order set here, including the symbols, whose file order
  // comes from `kept`.
  std::stable_sort(kept.begin(), kept.end(), [&](const auto& a, const auto& b) {
    return delta_impact_order(a, impact.find(a.path)) < delta_impact_order(b, impact.find(b.path));
  });

  Json answer = Json::object();
  answer["base_branch"] = changes.base_branch;
  answer["target_branch"] = changes.head_branch;
  answer["commit_count"] = changes.commit_count;
  answer["total_changed_files"] = kept.size();
  const auto excluded = static_cast<std::int64_t>(changes.files.size() - kept.size());
  answer["excluded_files"] = excluded;
  if (kept.empty()) {
    answer.update(delta_empty_parts());
    // The checked-out branch's uncommitted work is what its delta lacks.
    std::vector<std::string> work_tree;
    // With `warn` set, the target is not the checked-out commit, so the work tree's changes would
    // say nothing about it.
    if (!options.warn && excluded == 0) {
      work_tree = scope::changed_files_in_worktree(repo_root).paths;
      // The index's own data files are not the user's work and would otherwise show up as
      // uncommitted changes.
      std::erase_if(work_tree, [](const std::string& path) { return scope::is_index_data_path(path); });
    }
    answer["message"] = delta_nothing_changed(changes, excluded, work_tree);
    if (!work_tree.empty()) {
      const std::size_t named = std::min(work_tree.size(), DELTA_MAX_WORK_TREE_NAMED);
      answer["work_tree_changes"] =
          std::vector<std::string>(work_tree.begin(), work_tree.begin() + static_cast<std::ptrdiff_t>(named));
      // The full number, while the list above is cut to the first few.
      answer["work_tree_changes_count"] = work_tree.size();
    }
    return answer;
  }

  const auto spans = git::changed_line_spans(repo_root, changes.base_commit, changes.head_commit, kept, true);
  std::vector<std::string> kept_paths;
  for (const auto& file : kept) kept_paths.push_back(file.path);
  Json pages = options.pages_citing ? options.pages_citing(kept_paths) : Json::array();
  // What the callback returns is not ours to rely on: anything but an array is treated as no
  // pages.
  if (!pages.is_array()) pages = Json::array();
  // The pages are not cut to fit; their cost comes off the budget before the parts are granted. If
  // they cost more than the budget, DeltaBudget raises the negative total to 0.
  const std::int64_t pages_cost = pages.empty() ? 0 : delta_row_cost(pages);

  DeltaBudget budget(options.token_budget - pages_cost,
                     options.include_snippets ? DELTA_SHARES_WITH_SNIPPETS() : DELTA_SHARES());
  auto files_part = budget.part("files");
  Json file_rows = delta_file_rows(kept, impact, files_part, options.keep_first_file);

  utils::OrderedMap<std::string> status;
  for (const auto& file : kept) status.insert_or_assign(file.path, file.status);
  auto symbols_part = budget.part("symbols");
  auto symbols = delta_changed_symbols(repository, kept, spans, status, symbols_part);
  // Counted over all kept files, whether or not their rows fitted, so that the difference to the
  // rows shown is what was omitted.
  const std::int64_t total =
      storage::count_symbols_on_lines(repository.db(), git::line_ranges(spans, kept_paths), git::CHANGE_KINDS());

  // Opened even when no callers are wanted: opening adds the callers' share to the grant, and the
  // unused tokens then pass to the snippets.
  auto callers_part = budget.part("callers");
  std::pair<DeltaListed, DeltaListed> callers;
  if (options.include_call_graph) callers = delta_callers(repository, symbols.shown, callers_part, options.guessed_row);

  Json snippets = Json::array();
  if (options.include_snippets) {
    auto snippets_part = budget.part("snippets");
    snippets = delta_snippets(repo_root, file_rows, spans, snippets_part, options.read_text);
  }

  // These counts need the rows still in place; the moves below empty the sources.
  const auto files_omitted = static_cast<std::int64_t>(kept.size() - file_rows.size());
  const std::int64_t symbols_omitted = total - static_cast<std::int64_t>(symbols.rows.size());
  // Covers only the symbols whose callers were looked up. With the call graph off both `found`
  // values are 0, and so are the omitted counts.
  const std::int64_t callers_omitted = callers.first.found - static_cast<std::int64_t>(callers.first.rows.size());
  const std::int64_t neighbours_omitted =
      callers.second.found - static_cast<std::int64_t>(callers.second.rows.size());

  answer["affected_files"] = std::move(file_rows);
  answer["symbols"] = std::move(symbols.rows);
  answer["callers"] = std::move(callers.first.rows);
  answer["neighbours"] = std::move(callers.second.rows);
  answer["snippets"] = std::move(snippets);
  answer["tokens_used"] = budget.used() + pages_cost;
  // Speaks of files, symbols, callers and neighbours; snippets do not enter into it.
  answer["truncated"] = files_omitted != 0 || symbols_omitted != 0 || callers_omitted != 0 || neighbours_omitted != 0;
  answer["total_changed_symbols"] = total;
  answer["files_omitted"] = files_omitted;
  answer["symbols_omitted"] = symbols_omitted;
  answer["callers_omitted"] = callers_omitted;
  answer["neighbours_omitted"] = neighbours_omitted;
  if (!pages.empty()) answer["wiki_pages"] = std::move(pages);
  if (options.warn) answer["warning"] = DELTA_TARGET_WARNING;
  return answer;
}

// The entry point: resolves the branches, then hands over to delta_pack. A HistoryError from
// either step becomes an answer with an `error` text; other exceptions pass through to the caller.
Json build_delta_pack(storage::Repository& repository, const fs::path& repo_root, const DeltaRequest& request) {
  try {
    const auto changes =
        git::branch_changes(repo_root, request.base_branch, request.target_branch, "target_branch");
    bool elsewhere = false;
    // Compared by commit and not by name, so a target branch that points at the checked-out commit
    // brings no warning. Without a named target the question does not arise.
    if (request.target_branch) elsewhere = git::resolve_commit(repo_root, "HEAD") != changes.head_commit;
    return delta_pack(repository, repo_root, changes,
                      DeltaOptions{.token_budget = std::clamp<std::int64_t>(request.token_budget, 0,
                                                                            DELTA_MAX_TOKEN_BUDGET),
                                   .include_call_graph = request.include_call_graph,
                                   .include_snippets = request.include_snippets,
                                   .source_only = request.source_only,
                                   .warn = elsewhere,
                                   .pages_citing = request.pages_citing,
                                   .guessed_row = request.guessed_row,
                                   .read_text = request.read_text,
                                   .keep_first_file = request.keep_first_file});
  } catch (const git::HistoryError& error) {
    Json answer = delta_empty_parts();
    answer["error"] = error.what();
    return answer;
  }
}

}  // namespace vantel_zorvane::context
