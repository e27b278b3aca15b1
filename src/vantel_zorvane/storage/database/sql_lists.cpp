#include "vantel_zorvane/storage/database/sql_lists.h"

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

Params id_params(std::span<const std::int64_t> ids) {
  Params params;
  params.reserve(ids.size());
  for (const auto id : ids) params.emplace_back(static_cast<long long>(id));
  return params;
}

}  // namespace vantel_zorvane::storage
