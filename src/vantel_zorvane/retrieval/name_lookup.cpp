/*
 * Turns a written target into a path, a plain name or a dotted name, and uses these forms to find
 * symbols and paths in the index. The splitting in parts_of underlies both the guessed and the
 * dotted name, and rooted_path underlies the path form. The nearest lookups fetch candidates,
 * score them by similarity without regard to case and keep the best. The lookup of one symbol
 * tries its steps from the strictest to the loosest and stops at the first that finds anything.
 */
#include "vantel_zorvane/retrieval/name_lookup.h"

#include <algorithm>
#include <unordered_set>

#include "vantel_zorvane/retrieval/written_names.h"
#include "vantel_zorvane/storage/queries/repository.h"
#include "vantel_zorvane/storage/rows/like.h"
#include "vantel_zorvane/storage/rows/paths.h"
#include "vantel_zorvane/utils/pytext.h"
#include "vantel_zorvane/utils/similarity.h"

namespace vantel_zorvane::retrieval {

namespace {

// The parts of a qualified target, split at ".", "::", "#", "/", "\\" and ":". A "#" that
// begins a part is the first character of a private member's name ("Ky.#retry").
std::vector<std::string> parts_of(std::string_view target) {
  // Starts with one empty part, so back() is valid from the first character on and the result is
  // never empty. A trailing separator leaves an empty last part: "a.b/" gives "a", "b" and "".
  std::vector<std::string> parts(1);
  for (std::size_t i = 0; i < target.size(); ++i) {
    const char c = target[i];
    // Only a "#" at the start of a part is kept. In "date.ts#format" it follows "ts", so it
    // separates "ts" from "format".
    if (c == '#' && parts.back().empty()) {
      parts.back().push_back(c);
      continue;
    }
    if (c == '.' || c == '#' || c == '/' || c == '\\' || c == ':') {
      // Skips the second colon, so "a::b" gives two parts and not three with an empty one between.
      if (c == ':' && i + 1 < target.size() && target[i + 1] == ':') ++i;
      parts.emplace_back();
      continue;
    }
    parts.back().push_back(c);
  }
  return parts;
}

// Blanks, parentheses and the characters "?", "*" and "%" mark a phrase, a call or a pattern
// rather than a name.
bool reads_as_name(std::string_view part) {
  if (part.empty()) return false;
  for (const char c : part) {
    if (c == ' ' || c == '\t' || c == '(' || c == ')' || c == '?' || c == '*' || c == '%') return false;
  }
  return true;
}

// Expects "/" separators; a path that ends in one gives an empty name.
std::string_view file_name(std::string_view path) {
  const std::size_t slash = path.rfind('/');
  return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

// The sort is stable, so equal scores keep the order they came in; nearest_paths relies on this
// for its ties.
template <class T>
void keep_best(std::vector<std::pair<double, T>>& scored, std::size_t limit) {
  std::stable_sort(scored.begin(), scored.end(), [](const auto& a, const auto& b) { return a.first > b.first; });
  if (scored.size() > limit) scored.resize(limit);
}

}  // namespace

// A leading "/" counts as the repository root, not the file system's: "/src/a.ts" becomes
// "src/a.ts", and "/" alone is the root. Empty or blank input has no place at all.
RootedPath rooted_path(std::string_view target) {
  std::string path = utils::strip(target);
  if (path.empty()) return {};
  // Must come first, since the steps below look for "/" only.
  std::replace(path.begin(), path.end(), '\\', '/');
  while (!path.empty() && path.front() == '/') path.erase(path.begin());
  if (path.empty()) return {PathPlace::root, ""};
  path = storage::normalize_posix_path(path);
  if (path == ".") return {PathPlace::root, ""};
  // Runs on the normalised path, so "a/../.." has already become "..". The test for "../" lets a
  // name that merely begins with two dots, such as "..rc", stay inside.
  if (path == ".." || path.rfind("../", 0) == 0) return {PathPlace::outside, ""};
  return {PathPlace::inside, path};
}

std::string index_path(std::string_view target) { return rooted_path(target).path; }

std::string guessed_name(std::string_view target) {
  std::string last = utils::strip(parts_of(utils::strip(target)).back());
  // The size test leaves a bare "()" as it is, and reads_as_name then refuses it. "flush()"
  // becomes "flush", while "flush(x)" keeps its parentheses and gives an empty name.
  if (last.size() > 2 && last.compare(last.size() - 2, 2, "()") == 0) last.resize(last.size() - 2);
  return reads_as_name(last) ? last : "";
}

std::string dotted(std::string_view target) {
  const auto parts = parts_of(utils::strip(target));
  if (parts.size() == 1) return guessed_name(target);
  std::string joined;
  for (const auto& part : parts) {
    // Empty parts are dropped, so "a..b." becomes "a.b", and a target made only of separators
    // gives an empty string.
    if (part.empty()) continue;
    if (!joined.empty()) joined += ".";
    joined += part;
  }
  return joined;
}

std::vector<NearSymbol> nearest_symbols(const storage::Repository& repository, std::string_view wanted,
                                        std::size_t limit) {
  const std::string cut = utils::cut_code_points(wanted, NEAREST_COMPARED_CHARS);
  std::string name = guessed_name(cut);
  // A target whose last part is no name, such as a phrase, is searched by its whole text.
  if (name.empty()) name = utils::strip(cut);
  if (name.empty() || limit == 0) return {};
  // Names that hold the wanted name, or share its first two characters, are scored.
  std::vector<std::string> patterns = {"%" + storage::escape_like(name) + "%"};
  if (name.size() >= 2) patterns.push_back(storage::escape_like(name.substr(0, 2)) + "%");
  storage::SearchOptions options;
  options.limit = static_cast<std::int64_t>(NEAREST_SYMBOL_POOL);
  const auto page = repository.search.search_symbols(patterns, options);
  const std::string wanted_lower = utils::lower(name);
  std::vector<std::pair<double, models::Symbol>> scored;
  for (const auto& symbol : page.symbols) {
    const double ratio = utils::similarity_ratio(wanted_lower, utils::lower(symbol.name));
    if (ratio >= NEAREST_CUTOFF) scored.emplace_back(ratio, symbol);
  }
  // Ties go by fqn, so the order does not depend on how the search returned its rows.
  std::stable_sort(scored.begin(), scored.end(), [](const auto& a, const auto& b) {
    if (a.first != b.first) return a.first > b.first;
    return a.second.fqn < b.second.fqn;
  });
  // Cut before the paths are fetched, so the batch asks for no more than `limit` ids.
  if (scored.size() > limit) scored.resize(limit);
  std::vector<std::int64_t> ids;
  for (const auto& [ratio, symbol] : scored) ids.push_back(symbol.id.value_or(0));
  const auto paths = repository.navigation.get_file_paths_batch(ids);
  std::vector<NearSymbol> near;
  for (auto& [ratio, symbol] : scored) {
    const auto path = paths.find(symbol.id.value_or(0));
    near.push_back({std::move(symbol), path == paths.end() ? "" : path->second});
  }
  return near;
}

std::vector<std::string> nearest_paths(const storage::Repository& repository, std::string_view wanted,
                                       std::size_t limit) {
  const std::string cut = utils::cut_code_points(wanted, NEAREST_COMPARED_CHARS);
  // The root and a path outside the repository have no index path; they are compared as written.
  const std::string path = index_path(cut).empty() ? utils::strip(cut) : index_path(cut);
  if (path.empty() || limit == 0) return {};
  const std::string wanted_name = utils::lower(file_name(path));
  const std::string wanted_path = utils::lower(path);
  std::vector<std::pair<double, std::string>> scored;
  for (auto& candidate : repository.navigation.indexed_paths()) {
    const double by_name = utils::similarity_ratio(wanted_name, utils::lower(file_name(candidate)));
    const double by_path = utils::similarity_ratio(wanted_path, utils::lower(candidate));
    // The better of the two counts: "utils.py" matches "src/app/utils.py" fully by file name
    // although the whole paths differ much.
    const double ratio = std::max(by_name, by_path);
    if (ratio >= NEAREST_CUTOFF) scored.emplace_back(ratio, std::move(candidate));
  }
  // Indexed paths come sorted, so equal scores stay in path order.
  keep_best(scored, limit);
  std::vector<std::string> near;
  for (auto& [ratio, candidate] : scored) near.push_back(std::move(candidate));
  return near;
}

std::optional<std::string> SymbolResolution::note(std::string_view asked) const {
  if (asked == symbol.fqn) return std::nullopt;
  return "'" + std::string(asked) + "' resolved to " + symbol.fqn;
}

SymbolLookup look_up_symbol(const storage::Repository& repository, std::string_view name) {
  SymbolLookup lookup;
  const std::string asked = utils::strip(name);
  if (asked.empty()) return lookup;
  // An exact fqn wins at once, even when other symbols end with the same dotted name.
  if (auto symbol = repository.symbols.get_symbol_by_fqn(asked)) {
    lookup.resolution = SymbolResolution{std::move(*symbol)};
    return lookup;
  }
  // One answer resolves; several are the namesakes, and no later step is tried.
  const auto settle = [&lookup](std::pair<std::vector<storage::SymbolWithPath>, std::int64_t> found) {
    // The count is the total while the list is capped: 25 matches leave at most MAX_NAMESAKES
    // listed and a namesake_count of 25. The list's size is tested as well, because front() needs
    // an element.
    if (found.second == 1 && found.first.size() == 1) {
      lookup.resolution = SymbolResolution{std::move(found.first.front().symbol)};
    } else if (found.second > 1) {
      for (auto& one : found.first) lookup.namesakes.push_back({std::move(one.symbol), std::move(one.path)});
      lookup.namesake_count = found.second;
    }
    return found.second > 0;
  };
  const std::string qualified = dotted(asked);
  // An empty dotted name would have nothing to match, so this step is skipped.
  if (!qualified.empty() && settle(repository.navigation.namesakes(qualified, std::nullopt, MAX_NAMESAKES))) {
    return lookup;
  }
  // The name as its language writes it: a package, namespace or module path before the name
  // inside the file, where the stored fqn has the file's path.
  if (settle(written_name_matches(repository, asked, MAX_NAMESAKES))) return lookup;
  // "path:name": the one symbol of that name, or of that qualified name, in that file.
  const std::size_t colon = asked.rfind(':');
  // The last colon must have text on both sides and must not be the end of a "::", so "a::b" is
  // not read as a path. "src/date.ts:format" splits into "src/date.ts" and "format".
  if (colon != std::string::npos && colon > 0 && colon + 1 < asked.size() && asked[colon - 1] != ':') {
    const std::string path = index_path(asked.substr(0, colon));
    const std::string symbol_name = utils::strip(asked.substr(colon + 1));
    // An empty path, from the root or from outside the repository, is not looked up; the file's id
    // is what restricts the search to that file.
    if (const auto file = path.empty() ? std::nullopt : repository.symbols.get_file_by_path(path); file && file->id) {
      // When the text after the colon has no dotted form, it is searched as it was written.
      const std::string qualified_name = dotted(symbol_name);
      settle(repository.navigation.namesakes(qualified_name.empty() ? symbol_name : qualified_name, *file->id,
                                             MAX_NAMESAKES));
    }
  }
  return lookup;
}

// Drops the namesakes, so a caller cannot tell an ambiguous name from an unknown one;
// look_up_symbol keeps that difference.
std::optional<SymbolResolution> resolve_symbol(const storage::Repository& repository, std::string_view name) {
  return look_up_symbol(repository, name).resolution;
}

}  // namespace vantel_zorvane::retrieval
