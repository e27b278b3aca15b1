// The readers of Cargo.toml and pyproject.toml.
#include <string>
#include <vector>

#include "vantel_zorvane/structure/manifest_formats.h"
#include "vantel_zorvane/structure/manifest_values.h"
#include "vantel_zorvane/structure/unit_paths.h"

namespace vantel_zorvane::structure::detail {

namespace {

// The members and exclusions of a workspace table's "members" and "exclude".
void set_workspace_members(Manifest& manifest, const toml::table& workspace) {
  auto [members, excluded] = split_globs(strings(member(workspace, "members")), strings(member(workspace, "exclude")));
  manifest.members = std::move(members);
  manifest.excluded = std::move(excluded);
}

// The package directories of a "packages" list of the poetry table: each table's
// "include" below its "from", leaving out globs and single .py files.
std::vector<std::string> poetry_packages(const toml::node* value) {
  std::vector<std::string> directories;
  const toml::array* items = value != nullptr ? value->as_array() : nullptr;
  if (items == nullptr) return directories;
  for (const toml::node& item : *items) {
    const toml::table* entry = item.as_table();
    if (entry == nullptr) continue;
    const std::optional<std::string> include = string(member(*entry, "include"));
    // A glob names no single directory and a ".py" entry is a module file, so neither can stand as
    // a package directory. An entry without a usable `include` is skipped, and the rest of the
    // list is still read.
    if (!include || is_glob(*include) || include->ends_with(".py")) continue;
    // Without `from` the base is empty and the directory is the `include` alone; with `from` "lib"
    // and `include` "shop" it is "lib/shop".
    const std::string base = string(member(*entry, "from")).value_or("");
    directories.push_back(join_path(clean_path(base), clean_path(*include)));
  }
  return directories;
}

}  // namespace

Manifest read_cargo(std::string_view text) {
  const toml::table document = toml_document(text);
  Manifest manifest;
  set_workspace_members(manifest, table(document, "workspace"));
  // A Cargo.toml with only a `workspace` table declares members but is no package itself, so the
  // flag depends on the `package` table being there, not on its name.
  manifest.package = document.contains("package");
  manifest.name = string(member(table(document, "package"), "name"));
  manifest.containers = {SOURCE_CONTAINER};
  return manifest;
}

Manifest read_pyproject(std::string_view text) {
  const toml::table document = toml_document(text);
  const toml::table& tool = table(document, "tool");
  const toml::table& poetry = table(tool, "poetry");
  Manifest manifest;
  set_workspace_members(manifest, table(table(tool, "uv"), "workspace"));
  manifest.name = string(member(table(document, "project"), "name"));
  // The name in the `project` table wins; poetry's own name is asked for only when that one is
  // missing.
  if (!manifest.name) manifest.name = string(member(poetry, "name"));
  // Unlike in `read_cargo`, the file's presence is enough: a pyproject.toml without any name still
  // marks a package root.
  manifest.package = true;
  manifest.python_packages = poetry_packages(member(poetry, "packages"));
  manifest.containers = {SOURCE_CONTAINER};
  return manifest;
}

}  // namespace vantel_zorvane::structure::detail
