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

}  // namespace vantel_zorvane::models
