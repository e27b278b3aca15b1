// The component record of the index: one project unit as the `components` table stores
// it, with the closed set of architectural layers. Immutable values; any thread.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace vantel_zorvane::models {

// The architectural layers, stored as their words.
enum class Layer { presentation, application, domain, infrastructure, test, shared };

inline constexpr std::array<Layer, 6> ALL_LAYERS = {Layer::presentation, Layer::application, Layer::domain,
                                                    Layer::infrastructure, Layer::test,        Layer::shared};

std::string_view to_string(Layer layer);
// The layer of a stored word; none for any other text.
std::optional<Layer> parse_layer(std::string_view text);

// One row of `components`. `id` is none until the row is stored; `parent` is the name of
// the component that holds this one, none for the repository's.
struct Component {
  std::optional<std::int64_t> id;
  std::string name;
  Layer layer = Layer::shared;
  std::string path_pattern;
  std::optional<std::string> kind;
  std::optional<std::string> parent;

  bool operator==(const Component&) const = default;
};

// The unit root a component's path pattern was made from: "" for "**", "dir" for "dir/**"
// where "dir" holds no glob character ("*", "?", "["); none for any other pattern.
std::optional<std::string> root_of_pattern(std::string_view pattern);

}  // namespace vantel_zorvane::models
