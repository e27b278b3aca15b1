/*
 * Indexes a list of slash-separated file paths as a directory tree, with "" as the root.
 * FileTree::of walks from every file's directory towards the root and fills the maps of files,
 * children, lower-cased names and code directories together; the lookups below then just read
 * them. Directories come from file paths alone, so an empty one does not appear.
 */
#include "vantel_zorvane/structure/file_tree.h"

#include "vantel_zorvane/utils/language_registry.h"
#include "vantel_zorvane/utils/pytext.h"

namespace vantel_zorvane::structure {

namespace {

// One shared empty set, so that the lookups can return a reference for an unknown directory.
const FileTree::Names& no_tree_names() {
  static const FileTree::Names empty;
  return empty;
}

// The parent of a directory other than the root ("" for a top-level one) and its name.
std::pair<std::string_view, std::string_view> split_tree_path(std::string_view text) {
  auto slash = text.rfind('/');
  if (slash == std::string_view::npos) return {std::string_view{}, text};
  return {text.substr(0, slash), text.substr(slash + 1)};
}

}  // namespace

// Pure ASCII text is lowered byte by byte; one byte from 0x80 up sends the whole text to
// utils::lower.
std::string lower_text(std::string_view text) {
  bool ascii = true;
  for (char c : text) {
    if (static_cast<unsigned char>(c) >= 0x80) {
      ascii = false;
      break;
    }
  }
  if (!ascii) return utils::lower(text);
  std::string out(text);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

bool is_code(std::string_view file_name) {
  const auto* spec = utils::LANGUAGES().classify(file_name);
  return spec != nullptr && spec->tier == utils::LanguageTier::code;
}

// The name is lowered but the table is not, so its entries must be in lower case to be found.
bool is_test_name(std::string_view directory_name) {
  const auto& names = utils::LANGUAGES().test_dir_names();
  return names.find(lower_text(directory_name)) != names.end();
}

FileTree FileTree::of(const std::vector<std::string>& paths) {
  FileTree tree;
  for (const auto& path : paths) {
    auto [directory, file_name] = split_tree_path(path);
    auto found = tree.files.find(directory);
    if (found == tree.files.end()) found = tree.files.emplace(std::string(directory), Names{}).first;
    found->second.emplace(file_name);
    const bool code = is_code(file_name);
    // Up to the root. Once a directory is known (and known as code when this file is
    // code), so are all its ancestors: the rest of the walk would change nothing.
    std::string_view current = directory;
    while (true) {
      const bool known = tree.directories.find(current) != tree.directories.end();
      // After "src/a/x.md", the file "src/a/y.py" finds "src/a" known but not as code, so it
      // climbs again to mark the ancestors; a further file there stops at once.
      if (known && (!code || tree.code.find(current) != tree.code.end())) break;
      if (!known) {
        tree.directories.emplace(current);
        // emplace does not overwrite: of "Src" and "src", the first one seen keeps the lowered
        // entry.
        tree.lowered.emplace(lower_text(current), std::string(current));
      }
      if (code) tree.code.emplace(current);
      // Must come before the split, which would otherwise enter "" as a child of the root.
      if (current.empty()) break;
      auto [parent, name] = split_tree_path(current);
      auto parent_children = tree.children.find(parent);
      if (parent_children == tree.children.end()) {
        parent_children = tree.children.emplace(std::string(parent), Names{}).first;
      }
      parent_children->second.emplace(name);
      current = parent;
    }
  }
  return tree;
}

// The exact spelling wins; otherwise the stored one is returned, so "SRC" finds "Src".
std::optional<std::string> FileTree::find(std::string_view directory) const {
  if (holds_directory(directory)) return std::string(directory);
  auto found = lowered.find(lower_text(directory));
  if (found == lowered.end()) return std::nullopt;
  return found->second;
}

const FileTree::Names& FileTree::children_of(std::string_view directory) const {
  auto found = children.find(directory);
  return found == children.end() ? no_tree_names() : found->second;
}

// The reference points into the tree, or at the shared empty set, so it must not outlive the tree.
const FileTree::Names& FileTree::files_of(std::string_view directory) const {
  auto found = files.find(directory);
  return found == files.end() ? no_tree_names() : found->second;
}

}  // namespace vantel_zorvane::structure
