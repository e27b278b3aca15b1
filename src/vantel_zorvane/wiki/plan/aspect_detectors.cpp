#include "vantel_zorvane/wiki/plan/aspect_detectors.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <string_view>
#include <utility>

#include "vantel_zorvane/utils/regex.h"

namespace vantel_zorvane::wiki {

namespace {

// The fewest data-class declarations that count for a file.
constexpr std::int64_t ASPECT_MIN_DATACLASSES = 3;
// The directory prefixes of design documents, and the endings of documents.
constexpr std::array<std::string_view, 5> ASPECT_DECISION_DIRS = {"docs/design/", "docs/decisions/", "docs/adr/",
                                                                  "adr/", "docs/architecture/adr/"};
constexpr std::array<std::string_view, 3> ASPECT_DECISION_EXTS = {".md", ".rst", ".txt"};
// The lowest score that makes a file an extension point: one registry, or two contracts.
constexpr std::int64_t ASPECT_MIN_EXTENSION_SCORE = 2;
// A registry constant weighs this many contract classes.
constexpr std::int64_t ASPECT_REGISTRY_WEIGHT = 3;

// The white space of Python's \s: PCRE2's also takes U+180E and lacks U+001C to U+001F.
constexpr const char* ASPECT_PY_SPACE = R"((?:(?!\x{180e})[\s\x{1c}-\x{1f}]))";

// One table definition statement, without regard to case; Python's ignore-case also matches
// the dotless i and the dotted capital I to the I of VIRTUAL, which PCRE2's folding does not.
const utils::Regex& aspect_table_definition_pattern() {
  static const utils::Regex pattern(std::string(R"(\bCREATE)") + ASPECT_PY_SPACE + R"(+(?:V[I\x{131}\x{130}]RTUAL)" +
                                        ASPECT_PY_SPACE + R"(+)?TABLE\b)",
                                    utils::RegexOptions{.ignore_case = true});
  return pattern;
}

// One data-class declaration: a line whose first text is @dataclass or @dataclasses.dataclass.
// "^" matches after LF only, as Python's MULTILINE does.
const utils::Regex& aspect_dataclass_pattern() {
  static const utils::Regex pattern(std::string("^") + ASPECT_PY_SPACE + R"(*@(?:dataclasses\.)?dataclass\b)",
                                    utils::RegexOptions{.multiline = true});
  return pattern;
}

std::int64_t aspect_count_matches(const utils::Regex& pattern, std::string_view text) {
  std::int64_t count = 0;
  pattern.finditer(text, [&count](const utils::RegexMatch&) {
    ++count;
    return true;
  });
  return count;
}

// The paths of the best `max_files` pairs: the highest score first, equal scores by path.
std::vector<std::string> aspect_best_paths(std::vector<std::pair<std::int64_t, std::string>> scored,
                                           std::size_t max_files) {
  std::sort(scored.begin(), scored.end(), [](const auto& left, const auto& right) {
    if (left.first != right.first) return left.first > right.first;
    return left.second < right.second;
  });
  std::vector<std::string> paths;
  for (auto& [score, path] : scored) {
    if (paths.size() >= max_files) break;
    paths.push_back(std::move(path));
  }
  return paths;
}

// The checks read only ASCII text, and no character outside ASCII lower-cases to one they
// read (the Kelvin sign's "k" is in none of them), so ASCII lower-casing gives what Python's
// str.lower does here.
std::string aspect_ascii_lower(std::string_view text) {
  std::string lower(text);
  for (char& c : lower) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return lower;
}

bool aspect_is_decision_doc(std::string_view path) {
  const std::string lower = aspect_ascii_lower(path);
  const std::string_view text(lower);
  const bool document = std::any_of(ASPECT_DECISION_EXTS.begin(), ASPECT_DECISION_EXTS.end(),
                                    [text](std::string_view ending) { return text.ends_with(ending); });
  if (!document) return false;
  const bool in_decision_dir = std::any_of(ASPECT_DECISION_DIRS.begin(), ASPECT_DECISION_DIRS.end(),
                                           [text](std::string_view prefix) { return text.starts_with(prefix); });
  return in_decision_dir || ("/" + lower).find("/adr/") != std::string::npos;
}

}  // namespace

std::vector<std::string> data_model_files(const std::map<std::string, std::string>& texts, std::size_t max_files) {
  std::vector<std::pair<std::int64_t, std::string>> scored;
  for (const auto& [path, text] : texts) {
    const std::int64_t tables = aspect_count_matches(aspect_table_definition_pattern(), text);
    const std::int64_t classes = aspect_count_matches(aspect_dataclass_pattern(), text);
    const std::int64_t score = 3 * tables + (classes >= ASPECT_MIN_DATACLASSES ? classes : 0);
    if (score != 0) scored.emplace_back(score, path);
  }
  return aspect_best_paths(std::move(scored), max_files);
}

std::vector<std::string> decision_docs(const std::vector<std::string>& paths, std::size_t max_files) {
  std::vector<std::string> kept;
  for (const auto& path : paths) {
    if (aspect_is_decision_doc(path)) kept.push_back(path);
  }
  std::sort(kept.begin(), kept.end());
  if (kept.size() > max_files) kept.resize(max_files);
  return kept;
}

std::vector<std::string> extension_files(const std::map<std::string, std::int64_t>& interfaces,
                                         const std::map<std::string, std::int64_t>& registries, std::size_t max_files) {
  std::map<std::string, std::int64_t> scores;
  for (const auto& [path, contracts] : interfaces) scores[path] += contracts;
  for (const auto& [path, registry] : registries) scores[path] += ASPECT_REGISTRY_WEIGHT * registry;
  std::vector<std::pair<std::int64_t, std::string>> scored;
  for (const auto& [path, score] : scores) {
    if (score >= ASPECT_MIN_EXTENSION_SCORE) scored.emplace_back(score, path);
  }
  return aspect_best_paths(std::move(scored), max_files);
}

}  // namespace vantel_zorvane::wiki
