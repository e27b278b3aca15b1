// The last two rules of the detection: the test directories right below a base, and the
// fallback units of the files only the repository holds (their top-level directory, and
// below it the conventional directories that hold code).
#include <array>

#include "vantel_zorvane/structure/unit_detection.h"
#include "vantel_zorvane/structure/unit_paths.h"

namespace vantel_zorvane::structure::detail {

namespace {

// A conventional directory directly below one of these is named by its own name alone.
constexpr std::array<std::string_view, 3> SOURCE_ROOT_NAMES = {"app", "lib", "src"};

}  // namespace

std::string legacy_name(const std::vector<std::string>& parts, std::size_t index) {
  const std::string& part = parts[index];
  const std::string& parent = parts[index - 1];
  if (parent.find('.') != std::string::npos) return parent + "." + part;
  const std::string lowered = lower_text(parent);
  for (auto name : SOURCE_ROOT_NAMES) {
    if (lowered == name) return part;
  }
  return parent + "/" + part;
}

void Detection::test_directories(const std::string& base) {
  for (const auto& child : tree_.children_of(base)) {
    if (!is_test_name(child)) continue;
    std::optional<std::string> named_after;
    if (!base.empty()) named_after = base;
    place(join_path(base, child), Draft{UnitKind::directory, child, named_after});
  }
}

void Detection::fallback() {
  // Which unit an earlier rule gave a file is asked of the drafts as the pass begins; the
  // drafts this pass adds do not hide the files below them from it.
  std::unordered_map<std::string, std::string> snapshot;
  for (const auto& entry : drafts_) snapshot.emplace(entry.first, entry.first);
  for (const auto& path : paths_) {
    if (path.find('/') == std::string::npos) continue;
    const auto holder = most_specific<std::string>(snapshot, path);
    if (!holder || !holder->empty()) continue;
    const auto parts = split_segments(path);
    place(parts[0], Draft{UnitKind::directory, parts[0]});
    std::string directory = parts[0];
    for (std::size_t index = 1; index + 1 < parts.size(); ++index) {
      directory += "/";
      directory += parts[index];
      if (!directory_layer(lower_text(parts[index]))) continue;
      if (has_draft(directory) || !tree_.holds_code(directory)) continue;
      place(directory, Draft{UnitKind::directory, legacy_name(parts, index)});
    }
  }
}

}  // namespace vantel_zorvane::structure::detail
