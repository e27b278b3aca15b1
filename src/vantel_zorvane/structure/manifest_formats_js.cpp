// The readers of package.json, pnpm-workspace.yaml and lerna.json.
#include <string>
#include <vector>

#include "vantel_zorvane/structure/manifest_formats.h"
#include "vantel_zorvane/structure/manifest_values.h"
#include "vantel_zorvane/structure/unit_paths.h"

namespace vantel_zorvane::structure::detail {

namespace {

// Members and exclusions of a member list in which "!" marks an exclusion.
void set_member_globs(Manifest& manifest, const std::vector<std::string>& patterns) {
  auto [members, excluded] = split_globs(patterns);
  manifest.members = std::move(members);
  manifest.excluded = std::move(excluded);
}

}  // namespace

Manifest read_package_json(std::string_view text) {
  const nlohmann::json data = json_object(text);
  const nlohmann::json* workspaces = member(data, "workspaces");
  // `workspaces` is either the list itself or an object that holds the list under `packages`; both
  // end in the same pointer, which may be null.
  if (workspaces != nullptr && workspaces->is_object()) workspaces = member(*workspaces, "packages");
  Manifest manifest;
  set_member_globs(manifest, strings(workspaces));
  manifest.name = string(member(data, "name"));
  // Without a name the directory is not a package root, yet its workspace members still count, as
  // for a root file that only ties packages together.
  manifest.package = manifest.name.has_value();
  manifest.containers = {SOURCE_CONTAINER};
  return manifest;
}

Manifest read_pnpm_workspace(std::string_view text) {
  const nlohmann::json data = yaml_safe_load(text);
  Manifest manifest;
  // An empty document loads as null and declares nothing, whereas a list or a scalar at the top
  // level is refused as the wrong shape.
  if (data.is_null()) return manifest;
  if (!data.is_object()) throw ManifestError("not a YAML mapping");
  set_member_globs(manifest, strings(member(data, "packages")));
  return manifest;
}

Manifest read_lerna(std::string_view text) {
  const nlohmann::json data = json_object(text);
  const nlohmann::json* packages = member(data, "packages");
  Manifest manifest;
  // The default glob stands in only when `member` finds no `packages`; a list that is there
  // replaces it, even an empty one.
  set_member_globs(manifest, packages != nullptr ? strings(packages) : std::vector<std::string>{"packages/*"});
  return manifest;
}

}  // namespace vantel_zorvane::structure::detail
