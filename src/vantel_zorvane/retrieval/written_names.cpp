#include "vantel_zorvane/retrieval/written_names.h"

#include <algorithm>
#include <array>
#include <optional>
#include <string>

#include "vantel_zorvane/parsing/fqn.h"
#include "vantel_zorvane/storage/queries/repository.h"

namespace vantel_zorvane::retrieval {

namespace {

constexpr std::array<std::string_view, 3> SCRIPT_LANGUAGES = {"javascript", "typescript", "tsx"};
// The languages whose code names another package's declaration by the package it declares.
constexpr std::array<std::string_view, 3> DECLARED_PACKAGE_LANGUAGES = {"java", "kotlin", "csharp"};

bool one_of(std::span<const std::string_view> words, std::string_view word) {
  return std::find(words.begin(), words.end(), word) != words.end();
}

// `text` ends with `tail` after a `separator` (or is it).
bool ends_at(std::string_view text, std::string_view tail, char separator) {
  if (text == tail) return true;
  return text.size() > tail.size() && text.ends_with(tail) && text[text.size() - tail.size() - 1] == separator;
}

// What `fqn` names inside the file at `path`: the text after one of the file's prefixes and
// "."; none for the file itself or another file's.
std::optional<std::string_view> inside_file(std::string_view fqn, std::string_view path) {
  for (const std::string& prefix : {parsing::fqn_prefix_with_extension(path), parsing::fqn_prefix(path)}) {
    if (fqn.size() > prefix.size() + 1 && fqn.starts_with(prefix) && fqn[prefix.size()] == '.') {
      return fqn.substr(prefix.size() + 1);
    }
  }
  return std::nullopt;
}

std::string_view directory_of(std::string_view path) {
  const auto slash = path.rfind('/');
  return slash == std::string_view::npos ? std::string_view() : path.substr(0, slash);
}

// The path without the extension of its file name.
std::string_view without_extension(std::string_view path) {
  const auto slash = path.rfind('/');
  const auto dot = path.rfind('.');
  if (dot == std::string_view::npos || (slash != std::string_view::npos && dot < slash + 2)) return path;
  return path.substr(0, dot);
}

// A script's module specifier names the file at `path`: its path with or without the
// extension, or its directory for an index file, or a tail of one of those at a "/".
bool names_script(std::string_view specifier, std::string_view path) {
  std::string written(specifier);
  std::replace(written.begin(), written.end(), '\\', '/');
  std::string_view spec = written;
  while (spec.starts_with("./")) spec.remove_prefix(2);
  while (spec.starts_with("/")) spec.remove_prefix(1);
  if (spec.empty()) return false;
  const std::string_view stem = without_extension(path);
  if (ends_at(path, spec, '/') || ends_at(stem, spec, '/')) return true;
  const std::string_view directory = directory_of(path);
  return !directory.empty() && stem.substr(directory.size()) == "/index" && ends_at(directory, spec, '/');
}

// A Python import path names the module at `path`: a tail of its dotted path, a package by
// its directory rather than its __init__.
bool names_python_module(std::string_view module, std::string_view path) {
  std::string dotted(without_extension(path));
  if (dotted == "__init__" || dotted.ends_with("/__init__")) dotted.resize(dotted.size() - std::string_view("__init__").size());
  while (dotted.ends_with('/')) dotted.pop_back();
  std::replace(dotted.begin(), dotted.end(), '/', '.');
  return !dotted.empty() && ends_at(dotted, module, '.');
}

// A Go qualifier names the package of the file: its package clause, or its directory as an
// import path writes it (a tail of the import path, or the import path of the directory).
bool names_go_package(std::string_view module, const storage::SymbolInFile& declared) {
  if (declared.package && module == *declared.package) return true;
  const std::string_view directory = directory_of(declared.path);
  if (directory.empty()) return false;
  return ends_at(directory, module, '/') || ends_at(module, directory, '/');
}

}  // namespace

bool written_as(std::string_view written, const storage::SymbolInFile& declared) {
  const auto inside = inside_file(declared.symbol.fqn, declared.path);
  if (!inside) return false;
  if (one_of(SCRIPT_LANGUAGES, declared.language)) {
    const auto hash = written.find('#');
    return hash != std::string_view::npos && written.substr(hash + 1) == *inside &&
           names_script(written.substr(0, hash), declared.path);
  }
  if (written.size() <= inside->size() + 1 || !ends_at(written, *inside, '.')) return false;
  const std::string_view module = written.substr(0, written.size() - inside->size() - 1);
  if (one_of(DECLARED_PACKAGE_LANGUAGES, declared.language)) return declared.package && module == *declared.package;
  if (declared.language == "go") return names_go_package(module, declared);
  if (declared.language == "python") return names_python_module(module, declared.path);
  return false;
}

std::pair<std::vector<storage::SymbolWithPath>, std::int64_t> written_name_matches(
    const storage::Repository& repository, std::string_view written, std::int64_t limit) {
  std::pair<std::vector<storage::SymbolWithPath>, std::int64_t> matches{{}, 0};
  if (written.size() > MAX_WRITTEN_CHARS) return matches;
  const auto last = written.find_last_of(".#");
  const std::string_view name = last == std::string_view::npos ? written : written.substr(last + 1);
  if (name.empty() || last == std::string_view::npos) return matches;
  for (auto& declared : repository.navigation.symbols_named(name, MAX_WRITTEN_CANDIDATES)) {
    if (!written_as(written, declared)) continue;
    if (matches.second++ < limit) matches.first.push_back({std::move(declared.symbol), std::move(declared.path)});
  }
  return matches;
}

}  // namespace vantel_zorvane::retrieval
