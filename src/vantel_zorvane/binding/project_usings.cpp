/*
 * Collects the usings of a C# project from its build files and its C# files, and keeps the list
 * per project. A lookup climbs from the file's folder to the project's, then reads
 * Directory.Build.props, the project files, Directory.Build.targets and last the C# files, in that
 * order. Each using found goes through add_using, which drops repeats and holds the bound. Folder
 * listings, the project of a folder and finished lists are memoised without a lock, so threads
 * must not share one object unguarded.
 */
#include "vantel_zorvane/binding/project_usings.h"

#include <algorithm>
#include <cctype>
#include <utility>

#include <pugixml.hpp>

#include "vantel_zorvane/utils/path_separators.h"
#include "vantel_zorvane/utils/pytext.h"

namespace vantel_zorvane::binding {

namespace {

std::string path_in(const std::string& directory, std::string_view name) {
  return directory.empty() ? std::string(name) : directory + "/" + std::string(name);
}

// A dotted name of identifiers (`Lib.Execution`, `@Lib.Tools`), nothing else.
bool is_dotted_name(std::string_view name) {
  if (name.empty() || name.front() == '.' || name.back() == '.') return false;
  for (std::size_t at = 0; at < name.size(); ++at) {
    const unsigned char c = static_cast<unsigned char>(name[at]);
    // Looking one byte back stays in range, since a leading dot was refused above and a dot here
    // is at index 1 or later. "A..B" fails at its second dot.
    if (c == '.' && name[at - 1] == '.') return false;
    // Bytes from 0x80 up pass, so identifiers with UTF-8 letters are accepted without being
    // decoded.
    if (c != '.' && c != '_' && c != '@' && std::isalnum(c) == 0 && c < 0x80) return false;
  }
  return true;
}

// The first of equal usings keeps its place, and equality includes is_static. Past the bound
// further ones are dropped silently, which also bounds the linear search.
void add_using(std::vector<ProjectUsing>& usings, ProjectUsing using_one) {
  if (usings.size() >= MAX_PROJECT_USINGS) return;
  if (std::find(usings.begin(), usings.end(), using_one) == usings.end()) usings.push_back(std::move(using_one));
}

// The line without its comments; `in_comment` carries a `/* ... */` across lines.
std::string without_comments(std::string_view line, bool& in_comment) {
  std::string code;
  for (std::size_t at = 0; at < line.size();) {
    if (in_comment) {
      const auto end = line.find("*/", at);
      if (end == std::string_view::npos) break;
      in_comment = false;
      at = end + 2;
      code.push_back(' ');
    } else if (line.compare(at, 2, "//") == 0) {
      break;
    } else if (line.compare(at, 2, "/*") == 0) {
      in_comment = true;
      at += 2;
    } else {
      code.push_back(line[at++]);
    }
  }
  return code;
}

}  // namespace

namespace detail {

std::vector<ProjectUsing> msbuild_usings(std::string_view xml) {
  std::vector<ProjectUsing> usings;
  pugi::xml_document document;
  if (!document.load_buffer(xml.data(), xml.size(), pugi::parse_default, pugi::encoding_utf8)) return usings;
  // Depth first in document order, an element under a Condition left out with all it holds.
  std::vector<pugi::xml_node> pending;
  // Children are pushed from last to first because the stack gives back the last one pushed; a
  // Remove item depends on this document order to see the items before it.
  for (auto child = document.last_child(); child; child = child.previous_sibling()) pending.push_back(child);
  while (!pending.empty()) {
    const pugi::xml_node node = pending.back();
    pending.pop_back();
    if (node.type() != pugi::node_element || node.attribute("Condition")) continue;
    if (std::string_view(node.name()) == "Using") {
      const std::string_view include = node.attribute("Include").value();
      const std::string_view remove = node.attribute("Remove").value();
      if (!remove.empty()) {
        std::erase_if(usings, [&](const ProjectUsing& each) { return each.name == utils::strip(remove); });
      }
      const std::string name = utils::strip(include);
      // An item with only a Remove attribute has an empty name here, which is_dotted_name refuses,
      // so it adds nothing.
      if (!is_dotted_name(name) || node.attribute("Alias")) continue;
      add_using(usings, {name, utils::strip(std::string_view(node.attribute("Static").value())) == "true"});
      continue;
    }
    for (auto child = node.last_child(); child; child = child.previous_sibling()) pending.push_back(child);
  }
  return usings;
}

std::vector<ProjectUsing> global_usings(std::string_view source) {
  std::vector<ProjectUsing> usings;
  if (source.starts_with("\xEF\xBB\xBF")) source.remove_prefix(3);
  bool in_comment = false;
  std::size_t from = 0;
  while (from < source.size()) {
    auto end = source.find('\n', from);
    if (end == std::string_view::npos) end = source.size();
    const std::string code = utils::strip(without_comments(source.substr(from, end - from), in_comment));
    from = end + 1;
    if (code.empty() || code.starts_with('#') || code.starts_with("extern alias ")) continue;
    if (code.starts_with("[assembly:") || code.starts_with("[module:")) continue;
    // Usings stand before every declaration: the first other line ends the head.
    const bool global = code.starts_with("global using ");
    if (!global && !code.starts_with("using ")) break;
    if (!global) continue;
    std::string_view rest = std::string_view(code).substr(std::string_view("global using ").size());
    if (!rest.ends_with(';')) continue;
    rest.remove_suffix(1);
    std::string body = utils::strip(rest);
    bool is_static = false;
    if (body.starts_with("static ")) {
      is_static = true;
      body = utils::strip(std::string_view(body).substr(7));
    }
    // For "global using static global::Lib.Tools;" the body is "static global::Lib.Tools", then
    // "global::Lib.Tools" with is_static set, and the 8 characters erased here leave "Lib.Tools".
    if (body.starts_with("global::")) body.erase(0, 8);
    if (body.find('=') != std::string::npos || !is_dotted_name(body)) continue;
    add_using(usings, {std::move(body), is_static});
  }
  return usings;
}

}  // namespace detail

std::vector<ProjectUsing> file_global_usings(std::string_view source) {
  // A directive cut in two by this limit has lost its semicolon, and global_usings passes over it.
  return detail::global_usings(source.substr(0, MAX_USING_HEAD_BYTES));
}

ProjectUsings::ProjectUsings(std::vector<std::string> cs_paths, ReadText read, ListFiles list)
    : _cs_paths(std::move(cs_paths)), _read(std::move(read)), _list(std::move(list)) {
  // The search by folder prefix in of() needs this order, and without duplicates no file is read
  // twice for a project.
  std::sort(_cs_paths.begin(), _cs_paths.end());
  _cs_paths.erase(std::unique(_cs_paths.begin(), _cs_paths.end()), _cs_paths.end());
}

const std::vector<std::string>& ProjectUsings::_files_of(const std::string& directory) {
  if (const auto it = _listings.find(directory); it != _listings.end()) return it->second;
  auto names = _list(directory);
  // _nearest looks names up by binary search, which needs them sorted.
  std::sort(names.begin(), names.end());
  return _listings.emplace(directory, std::move(names)).first->second;
}

// Every folder climbed through gets the answer, also when it is none. With App.csproj in
// "src/App", a call for "src/App/Models" records "src/App" for both folders, and a later call for
// a sibling folder stops at the second. The root "" is examined before the climb ends.
std::optional<std::string> ProjectUsings::_project_of(const std::string& directory) {
  // Up from the directory to the first that holds a project file or is known already.
  std::vector<std::string> climbed;
  std::optional<std::string> project;
  for (std::string at = directory;; at = utils::parent_folder(at)) {
    if (const auto it = _projects.find(at); it != _projects.end()) {
      project = it->second;
      break;
    }
    climbed.push_back(at);
    const auto& names = _files_of(at);
    if (std::any_of(names.begin(), names.end(), [](const std::string& name) { return name.ends_with(".csproj"); })) {
      project = at;
      break;
    }
    if (at.empty()) break;
  }
  for (const auto& each : climbed) _projects.emplace(each, project);
  return project;
}

// The search begins in the directory itself and stops at the first hit, so a nearer file hides
// those further up.
std::optional<std::string> ProjectUsings::_nearest(const std::string& directory, std::string_view file_name) {
  std::string at = directory;
  while (true) {
    const auto& names = _files_of(at);
    if (std::binary_search(names.begin(), names.end(), file_name)) return path_in(at, file_name);
    if (at.empty()) return std::nullopt;
    at = utils::parent_folder(at);
  }
}

const std::vector<ProjectUsing>& ProjectUsings::of(std::string_view path, const StoredUsings& stored) {
  static const std::vector<ProjectUsing> none;
  const auto project = _project_of(utils::parent_folder(path));
  if (!project) return none;
  if (const auto it = _usings.find(*project); it != _usings.end()) return it->second;
  std::vector<ProjectUsing> usings;
  const auto read_into = [&](const std::string& file) {
    const auto text = _read(file);
    if (!text) return;
    for (auto& each : detail::msbuild_usings(*text)) add_using(usings, std::move(each));
  };
  // The build files the build reads before the project file, then the project file.
  if (const auto props = _nearest(*project, "Directory.Build.props")) read_into(*props);
  for (const auto& name : _files_of(*project)) {
    if (name.ends_with(".csproj")) read_into(path_in(*project, name));
  }
  if (const auto targets = _nearest(*project, "Directory.Build.targets")) read_into(*targets);
  // The trailing slash keeps "src/App" from taking in "src/AppTests/A.cs". For a project at the
  // root the prefix is empty and matches each path.
  const std::string prefix = project->empty() ? std::string() : *project + "/";
  for (auto it = std::lower_bound(_cs_paths.begin(), _cs_paths.end(), prefix);
       it != _cs_paths.end() && it->starts_with(prefix); ++it) {
    // A folder below may hold a project of its own; its files share the prefix but belong to that
    // nearer project.
    if (_project_of(utils::parent_folder(*it)) != project) continue;
    // An empty stored list is an answer too: the file is then not read.
    if (auto kept = stored ? stored(*it) : std::nullopt) {
      for (auto& each : *kept) add_using(usings, std::move(each));
      continue;
    }
    auto text = _read(*it);
    if (!text) continue;
    for (auto& each : file_global_usings(*text)) add_using(usings, std::move(each));
  }
  // The list is final once kept: later calls for the project return it whatever their `stored`
  // would give. The reference stays valid when the map grows.
  return _usings.emplace(*project, std::move(usings)).first->second;
}

}  // namespace vantel_zorvane::binding
