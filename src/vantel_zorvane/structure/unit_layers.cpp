// Which draft root owns each indexed file, and the architectural layer of a unit: "test"
// in a test directory; else what the conventional names say of its directory or of the
// directory holding it; else its holder's layer; else whether it holds code.
#include <algorithm>

#include "vantel_zorvane/structure/unit_detection.h"
#include "vantel_zorvane/structure/unit_paths.h"

namespace vantel_zorvane::structure::detail {

namespace {

using models::Layer;

// The keys are views of string literals, which live as long as the program. They are all lower
// case, so a name has to be lowered before the lookup.
const std::unordered_map<std::string_view, Layer>& directory_layers() {
  static const auto* table = new std::unordered_map<std::string_view, Layer>{
      {"controllers", Layer::presentation},   {"api", Layer::presentation},
      {"handlers", Layer::presentation},      {"pages", Layer::presentation},
      {"views", Layer::presentation},         {"components", Layer::presentation},
      {"services", Layer::application},       {"usecases", Layer::application},
      {"application", Layer::application},    {"apps", Layer::application},
      {"domain", Layer::domain},              {"entities", Layer::domain},
      {"models", Layer::domain},              {"ports", Layer::domain},
      {"infrastructure", Layer::infrastructure}, {"repositories", Layer::infrastructure},
      {"persistence", Layer::infrastructure}, {"database", Layer::infrastructure},
      {"config", Layer::infrastructure},      {"middleware", Layer::infrastructure},
      {"adapters", Layer::infrastructure},    {"storage", Layer::infrastructure},
      {"transport", Layer::infrastructure},   {"scripts", Layer::infrastructure},
      {"tools", Layer::infrastructure},       {"tests", Layer::test},
      {"test", Layer::test},                  {"specs", Layer::test},
      {"utils", Layer::shared},               {"helpers", Layer::shared},
      {"lib", Layer::shared},                 {"shared", Layer::shared},
      {"common", Layer::shared},              {"packages", Layer::shared},
      {"libs", Layer::shared},                {"crates", Layer::shared},
      {"docs", Layer::shared},
  };
  return *table;
}

// The part after the last of `separators` (the whole text without one).
std::string_view after_last(std::string_view text, std::string_view separators) {
  // Any one of the characters separates, and the last of them counts: with "_-", a_b-c gives c.
  auto at = text.find_last_of(separators);
  return at == std::string_view::npos ? text : text.substr(at + 1);
}

}  // namespace

// Matches the whole name only; trying parts of a compound name is left to the caller.
std::optional<Layer> directory_layer(std::string_view lowered_name) {
  const auto& table = directory_layers();
  auto found = table.find(lowered_name);
  if (found == table.end()) return std::nullopt;
  return found->second;
}

// Each root is mapped to itself, so the value that the lookup returns is the owning root. A path
// without an owner is left out, and the rest keep the order of paths_.
std::vector<std::pair<std::string, std::string>> Detection::owners() const {
  std::unordered_map<std::string, std::string> by_root;
  for (const auto& entry : drafts_) by_root.emplace(entry.first, entry.first);
  std::vector<std::pair<std::string, std::string>> owned;
  owned.reserve(paths_.size());
  for (const auto& path : paths_) {
    if (auto owner = most_specific<std::string>(by_root, path)) owned.emplace_back(std::move(*owner), path);
  }
  return owned;
}

// Goes from the strongest evidence to the weakest and returns at the first hit. The empty root has
// no name to judge, so it starts at the holder's layer.
Layer Detection::layer(std::string_view root, std::optional<Layer> held_in) const {
  if (!root.empty()) {
    const auto parts = split_segments(root);
    // Looks at every segment, so a unit anywhere below a test directory is test even if its own
    // name would say otherwise.
    if (std::any_of(parts.begin(), parts.end(), [](const std::string& part) { return is_test_name(part); })) {
      return Layer::test;
    }
    const std::string own = lower_text(parts.back());
    // Tries the full name, then its last dotted part, then the part after the last _ or -. For
    // acme.domain the second gives domain; for order-services the third gives services, hence
    // application. The views point into own, which must stay alive through the loop.
    for (std::string_view candidate : {std::string_view(own), after_last(own, "."), after_last(own, "_-")}) {
      if (auto found = directory_layer(candidate)) return *found;
    }
    // Only the directory directly above is asked, and only by its full name: packages/billing is
    // shared through packages, while packages/x/billing gets nothing from it.
    if (parts.size() >= 2) {
      if (auto found = directory_layer(lower_text(parts[parts.size() - 2]))) return *found;
    }
  }
  if (held_in) return *held_in;
  // The last resort, reached when neither names nor a holder decide.
  return tree_.holds_code(root) ? Layer::application : Layer::shared;
}

}  // namespace vantel_zorvane::structure::detail
