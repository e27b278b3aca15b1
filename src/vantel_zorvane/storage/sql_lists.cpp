#include "vantel_zorvane/storage/sql_lists.h"

#include <nlohmann/json.hpp>

namespace vantel_zorvane::storage {

std::string placeholders(std::size_t count, std::string_view separator) {
  std::string out;
  for (std::size_t i = 0; i < count; ++i) {
    if (i) out += separator;
    out += "?";
  }
  return out;
}

std::string json_array(const std::vector<std::string>& values) {
  // Invalid UTF-8 is replaced rather than refused: such a name can match no stored name.
  return nlohmann::json(values).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

}  // namespace vantel_zorvane::storage
