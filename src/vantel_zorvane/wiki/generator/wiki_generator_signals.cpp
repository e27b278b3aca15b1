// The importance signals of a wiki's code pages, per production file: its PageRank in the
// file dependency graph, its entry points, its commits of the last 90 days and the
// documents of the repository that name it.
#include <algorithm>
#include <map>

#include "vantel_zorvane/utils/language_registry.h"
#include "vantel_zorvane/utils/pytext.h"
#include "vantel_zorvane/utils/regex.h"
#include "vantel_zorvane/wiki/generator/wiki_generator.h"
#include "vantel_zorvane/wiki/records/wiki_text.h"

namespace vantel_zorvane::wiki {

namespace {

// Collects four maps from file path to a raw number and returns them keyed by signal. Each map
// holds only paths from the caller's set, and a file may be missing from any of them. The numbers
// are not scaled to one another: PageRank is a score, the others are counts. Three signals come
// from data the generator supplies, while doc_mentions reads documents itself and matches the
// tokens this expression finds.
const utils::Regex& mention_regex() {
  static const utils::Regex regex{std::string(MENTION_PATTERN)};
  return regex;
}

// The skipped prefix is compared with the path as written, while the suffixes are compared with
// its lowercase form.
bool signals_is_document(std::string_view path) {
  if (path.starts_with(DOC_SKIP_PREFIX)) return false;
  const std::string lower = utils::lower(path);
  return std::ranges::any_of(DOC_SUFFIXES, [&lower](const char* suffix) { return lower.ends_with(suffix); });
}

// A hotspot's commits as a number: 0 for a missing, null or non-numeric count.
double signals_commits(const nlohmann::ordered_json& row) {
  if (!row.is_object()) return 0.0;
  const auto found = row.find("commits");
  if (found == row.end() || !found->is_number()) return 0.0;
  return found->get<double>();
}

}  // namespace

// Entry point paths are normalised before the lookup, while hotspot and PageRank keys are compared
// as they are, so `paths` has to hold normalised paths.
Signals WikiGenerator::importance_signals(const std::set<std::string>& paths) {
  std::unordered_map<std::string, double> entry_counts;
  for (const auto& row : entry_point_rows()) {
    const std::string path = norm(row.path);
    if (paths.contains(path)) entry_counts[path] += 1.0;
  }

  std::unordered_map<std::string, double> churn;
  // Held in a local so that the map it refers to stays alive for the whole loop.
  const SharedChurn hot = hotspots();
  for (const auto& [path, row] : *hot) {
    if (paths.contains(path)) churn[path] = signals_commits(row);
  }

  std::unordered_map<std::string, double> pagerank;
  for (const auto& [path, score] : file_pagerank()) {
    if (paths.contains(path)) pagerank.emplace(path, score);
  }

  Signals signals;
  signals[SIGNAL_PAGERANK] = std::move(pagerank);
  signals[SIGNAL_ENTRY_POINTS] = std::move(entry_counts);
  signals[SIGNAL_CHURN] = std::move(churn);
  signals[SIGNAL_DOC_MENTIONS] = doc_mentions(paths);
  return signals;
}

// Returns every indexed file that is not excluded, whatever its kind; doc_mentions picks out the
// documents.
std::vector<storage::ListedFile> WikiGenerator::indexed_documents() const {
  std::vector<storage::ListedFile> rows = indexed_files();
  std::erase_if(rows, [this](const storage::ListedFile& row) { return is_excluded(norm(row.path)); });
  return rows;
}

std::unordered_map<std::string, double> WikiGenerator::doc_mentions(const std::set<std::string>& paths) const {
  // File name to the paths that carry it; `paths` is ordered, so each list is too.
  std::unordered_map<std::string, std::vector<std::string>> by_name;
  for (const std::string& path : paths) by_name[std::string(utils::path_file_name(path))].push_back(path);

  std::vector<std::string> documents;
  for (const auto& row : indexed_documents()) {
    std::string path = norm(row.path);
    if (signals_is_document(path)) documents.push_back(std::move(path));
  }
  // Sorting brings duplicates together for the removal below, and makes the cap keep the same
  // documents for the same index.
  std::ranges::sort(documents);
  documents.erase(std::unique(documents.begin(), documents.end()), documents.end());
  if (documents.size() > MAX_DOCS_READ) documents.resize(MAX_DOCS_READ);

  std::unordered_map<std::string, double> counts;
  for (const std::string& document : documents) {
    const std::string text = read_text(document, DETECTOR_READ_CHARS);
    // A set, so a name repeated within one document is looked up once.
    std::set<std::string> tokens;
    mention_regex().finditer(text, [&tokens](const utils::RegexMatch& match) {
      tokens.emplace(*match.group());
      return true;
    });
    // Each document adds at most 1 to a file, however often it names it. A token also matches by
    // file name alone: "util.py" credits both src/a/util.py and src/b/util.py, and so does the
    // full path of either one.
    std::set<std::string> named;
    for (const std::string& token : tokens) {
      if (paths.contains(token)) named.insert(token);
      const auto found = by_name.find(std::string(utils::path_file_name(token)));
      if (found != by_name.end()) named.insert(found->second.begin(), found->second.end());
    }
    for (const std::string& path : named) counts[path] += 1.0;
  }
  return counts;
}

}  // namespace vantel_zorvane::wiki
