// The packed-answer format: a listing query answers with one row whose one text packs
// every record (group_concat with RECORD_SEPARATOR; fields joined by FIELD_SEPARATOR;
// text fields as hex()), so only one row crosses into the application.
//
// Pure; any thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "vantel_zorvane/storage/database/database.h"

namespace vantel_zorvane::storage {

inline constexpr std::string_view RECORD_SEPARATOR = ",";
inline constexpr std::string_view FIELD_SEPARATOR = ":";

// The records of the rows' first values, in order; a missing row, NULL or "" holds none.
std::vector<std::vector<std::string>> packed_records(const std::vector<std::optional<Row>>& rows);
// The text of a hex() field; ill-formed UTF-8 becomes U+FFFD per maximal subsequence.
// Throws std::invalid_argument for an odd length or a non-hex digit.
std::string unhex(std::string_view field);
// The bytes of a hex() field as they are, valid UTF-8 or not (a path to open); the same
// errors as unhex.
std::string unhex_bytes(std::string_view field);

}  // namespace vantel_zorvane::storage
