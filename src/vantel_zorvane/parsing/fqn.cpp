/*
 * Turns file paths into dotted name prefixes and settles names that clash. Both prefix functions
 * split and join a path the same way and differ only in the extension. _unique_fqn is the one
 * function with state, held in a registry that the caller passes for each file.
 */
#include "vantel_zorvane/parsing/fqn.h"

#include <vector>

#include "vantel_zorvane/utils/language_registry.h"
#include "vantel_zorvane/utils/path_separators.h"

namespace vantel_zorvane::parsing {

namespace {

// Splits at the path separators, dropping empty and "." components; ".." stays.
std::vector<std::string_view> components(std::string_view path) {
  // The parts are views into `path` and must not outlive it.
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  // Runs one step past the end so that the last component is closed like the others: "a//./b"
  // gives "a" and "b".
  for (std::size_t i = 0; i <= path.size(); ++i) {
    if (i == path.size() || utils::is_path_separator(path[i])) {
      const std::string_view part = path.substr(start, i - start);
      if (!part.empty() && part != ".") parts.push_back(part);
      start = i + 1;
    }
  }
  return parts;
}

std::string join_dotted(const std::vector<std::string_view>& parts) {
  std::string out;
  for (std::size_t i = 0; i < parts.size(); ++i) {
    if (i > 0) out += '.';
    out += parts[i];
  }
  // Strips dots after joining, so "../a" first reads "...a" and ends as "a". A path of nothing but
  // dots gives an empty prefix.
  const std::size_t first = out.find_first_not_of('.');
  return first == std::string::npos ? std::string() : out.substr(first);
}

}  // namespace

std::string fqn_prefix(std::string_view path) {
  auto parts = components(path);
  if (!parts.empty()) {
    const std::string_view last = parts.back();
    const std::size_t dot = last.rfind('.');
    // Only the last extension goes: "a.test.ts" becomes "a.test". A leading dot (".gitignore") or
    // a trailing one starts no extension, so those names stay whole.
    if (dot != std::string_view::npos && dot != 0 && dot + 1 != last.size()) parts.back() = last.substr(0, dot);
  }
  return join_dotted(parts);
}

std::string fqn_prefix_with_extension(std::string_view path) { return join_dotted(components(path)); }

std::pair<int, std::string> fqn_precedence(std::string_view path) {
  const auto language = utils::detect_language(path);
  const auto tier = utils::tier_of(language.value_or(""));
  std::string key(path);
  // One separator in the key makes the order of two files the same whichever platform wrote their
  // paths.
  for (char& c : key) {
    if (utils::is_path_separator(c)) c = '/';
  }
  return {detail::_tier_precedence(tier ? utils::to_string(*tier) : "config"), std::move(key)};
}

namespace detail {

int _tier_precedence(std::string_view tier) {
  if (tier == "code") return 0;
  if (tier == "docs") return 1;
  if (tier == "config") return 2;
  if (tier == "data") return 3;
  return 2;
}

// Unlike fqn_prefix, this keeps empty components and the extension: "a//b.py" becomes "a..b.py".
std::string _dotted(std::string_view path) {
  std::string out(path);
  for (char& c : out) {
    if (utils::is_path_separator(c)) c = '.';
  }
  const std::size_t first = out.find_first_not_of('.');
  return first == std::string::npos ? std::string() : out.substr(first);
}

// Three declarations of "Foo" get "Foo", "Foo#2" and "Foo#3". Counting resumes at the base's last
// number, and a candidate already in `seen` is passed over, so a name that itself reads "Foo#2" is
// not given twice.
std::string _unique_fqn(std::string_view base, FqnRegistry& registry) {
  auto repeat = registry.repeats.find(base);
  int number = (repeat == registry.repeats.end() ? 0 : repeat->second) + 1;
  auto numbered = [&base](int n) { return std::string(base) + std::string(DUPLICATE_FQN_MARK) + std::to_string(n); };
  std::string candidate = number == 1 ? std::string(base) : numbered(number);
  while (registry.seen.contains(candidate)) candidate = numbered(++number);
  // `repeat` is still valid here, as nothing was inserted into the map since the lookup.
  if (repeat == registry.repeats.end()) {
    registry.repeats.emplace(std::string(base), number);
  } else {
    repeat->second = number;
  }
  registry.seen.insert(candidate);
  return candidate;
}

std::optional<std::string> _key_segment(std::string_view name, std::string_view language) {
  if (language == "toml") return std::nullopt;
  // An empty name gives [""] and "a.b" gives ["a.b"]; "ab" gives none.
  if (!name.empty() && name.find('.') == std::string_view::npos) return std::nullopt;
  return "[\"" + std::string(name) + "\"]";
}

}  // namespace detail

}  // namespace vantel_zorvane::parsing
