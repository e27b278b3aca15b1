/*
 * Lists the indexed symbols that a change touches, and copies such lists onto other JSON rows.
 * touched_symbols drives the work: changed_line_spans settles which lines changed, line_ranges
 * flattens them into the ranges of one index query, and the symbols found are regrouped by path as
 * JSON. attach_symbols is a separate, later step that takes the finished map.
 */
#include "vantel_zorvane/git/touched_symbols.h"

#include "vantel_zorvane/models/symbol.h"

namespace vantel_zorvane::git {

const std::unordered_set<std::string>& CHANGE_KINDS() { return models::retrievable_kinds(); }

SpansByPath changed_line_spans(const std::filesystem::path& repo_root, const std::optional<std::string>& base_commit,
                               const std::string& head_commit, const std::vector<FileChange>& files, bool merge_base) {
  SpansByPath spans;
  std::vector<std::string> edited;
  for (const auto& file : files) {
    // A deleted file has no lines on the head side; touched_symbols still gives its path a list.
    if (file.status == "deleted") continue;
    if (!base_commit || file.status == "added" || file.status == "copied") {
      spans.insert_or_assign(file.path, {WHOLE_FILE});
      continue;
    }
    edited.push_back(file.path);
    // Limited to the new path alone, git would show a rename as a wholly added file, so the old
    // path goes along to let the two be paired.
    if (file.old_path) edited.push_back(*file.old_path);
  }
  // A change of only added, copied or deleted files ends here, before any patch is read.
  if (edited.empty() || !base_commit) return spans;
  auto read = reading_git([&] {
    return diff_line_spans(repo_root, *base_commit, head_commit,
                           LineSpanRequest{.merge_base = merge_base, .paths = std::move(edited)});
  });
  for (auto& [path, path_spans] : read) spans.insert_or_assign(path, path_spans);
  return spans;
}

std::vector<storage::LineRange> line_ranges(const SpansByPath& spans, const std::vector<std::string>& paths) {
  std::vector<storage::LineRange> ranges;
  for (const auto& path : paths) {
    const auto* path_spans = spans.find(path);
    if (!path_spans) continue;
    for (const auto& span : *path_spans) ranges.push_back(storage::LineRange{path, span.start, span.end});
  }
  return ranges;
}

utils::OrderedMap<Json> touched_symbols(storage::Repository& repository, const std::filesystem::path& repo_root,
                                        const std::optional<std::string>& base_commit, const std::string& head_commit,
                                        const std::vector<FileChange>& files, bool merge_base, std::size_t per_file) {
  const auto spans = changed_line_spans(repo_root, base_commit, head_commit, files, merge_base);
  std::vector<std::string> paths;
  paths.reserve(files.size());
  for (const auto& file : files) paths.push_back(file.path);
  const auto found = storage::symbols_on_lines(repository.db(), line_ranges(spans, paths), CHANGE_KINDS(), per_file);

  // Rows gathered per path first, so each list is made once.
  utils::OrderedMap<std::size_t> places;
  std::vector<Json> lists;
  for (const auto& path : paths) {
    // A path listed twice keeps its first place: a, b, a gives a list 0 and b list 1.
    if (places.contains(path)) continue;
    places.insert_or_assign(path, lists.size());
    lists.push_back(Json::array());
  }
  for (const auto& symbol : found) {
    const std::size_t* place = places.find(symbol.path);
    // A symbol under a path that `files` lacks gets a new list after the others.
    if (!place) {
      places.insert_or_assign(symbol.path, lists.size());
      lists.push_back(Json::array());
      place = places.find(symbol.path);
    }
    lists[*place].push_back(symbol_row(symbol));
  }
  utils::OrderedMap<Json> symbols;
  // Each index belongs to one path, so moving its list out empties no other entry.
  for (const auto& [path, place] : places) symbols.insert_or_assign(path, std::move(lists[place]));
  return symbols;
}

Json symbol_row(const storage::SymbolOnLines& symbol) {
  Json row = Json::object();
  row["name"] = symbol.name;
  row["kind"] = symbol.kind;
  row["fqn"] = symbol.fqn;
  row["line"] = symbol.start_line;
  row["end_line"] = symbol.end_line;
  return row;
}

void attach_symbols(Json& rows, const utils::OrderedMap<Json>& symbols) {
  for (auto& row : rows) {
    const auto path = row.find("path");
    // A row whose "path" is missing or not a string is treated like a path the map lacks. The list
    // is copied, so several rows may share one path.
    const Json* list = path != row.end() && path->is_string() ? symbols.find(path->get_ref<const std::string&>()) : nullptr;
    row["symbols"] = list ? *list : Json::array();
  }
}

}  // namespace vantel_zorvane::git
