/*
 * Converts layers to and from their stored words and recovers a unit's root from its path pattern.
 * Parsing compares against to_string, so one switch defines both directions.
 */
#include "vantel_zorvane/models/component.h"

namespace vantel_zorvane::models {

std::string_view to_string(Layer layer) {
  switch (layer) {
    case Layer::presentation: return "presentation";
    case Layer::application: return "application";
    case Layer::domain: return "domain";
    case Layer::infrastructure: return "infrastructure";
    case Layer::test: return "test";
    case Layer::shared: return "shared";
  }
  return "shared";
}

std::optional<Layer> parse_layer(std::string_view text) {
  for (Layer layer : ALL_LAYERS) {
    if (to_string(layer) == text) return layer;
  }
  return std::nullopt;
}

std::optional<std::string> root_of_pattern(std::string_view pattern) {
  if (pattern == "**") return std::string();
  constexpr std::string_view tail = "/**";
  if (!pattern.ends_with(tail)) return std::nullopt;
  const std::string_view root = pattern.substr(0, pattern.size() - tail.size());
  if (root.find_first_of("*?[") != std::string_view::npos) return std::nullopt;
  return std::string(root);
}

}  // namespace vantel_zorvane::models
