/*
 * Unpacks a listing answer in two steps: the packed text is cut into records and then into fields,
 * all still strings, and the caller decodes its hex fields afterwards through the unhex functions.
 * Cutting before decoding matters, since decoded text may itself hold a separator.
 */
#include "vantel_zorvane/storage/rows/packed_rows.h"

#include <stdexcept>

#include "vantel_zorvane/utils/pytext.h"

namespace vantel_zorvane::storage {

namespace {

// Empty pieces are kept, so fields hold their positions: "a::b" gives "a", "", "b", and an empty
// text gives one empty piece.
std::vector<std::string> split(std::string_view text, char separator) {
  std::vector<std::string> out;
  std::size_t start = 0;
  for (;;) {
    const auto at = text.find(separator, start);
    if (at == std::string_view::npos) {
      out.emplace_back(text.substr(start));
      return out;
    }
    out.emplace_back(text.substr(start, at - start));
    start = at + 1;
  }
}

int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

}  // namespace

std::vector<std::vector<std::string>> packed_records(const std::vector<std::optional<Row>>& rows) {
  std::vector<std::vector<std::string>> out;
  for (const auto& row : rows) {
    if (!row || row->empty() || (*row)[0].is_null()) continue;
    const auto text = (*row)[0].as_text();
    // Without this check an empty text would add a record of one empty field.
    if (text.empty()) continue;
    for (const auto& record : split(text, RECORD_SEPARATOR[0])) out.push_back(split(record, FIELD_SEPARATOR[0]));
  }
  return out;
}

std::string unhex_bytes(std::string_view field) {
  if (field.size() % 2 != 0) {
    throw std::invalid_argument("a hex field has an even number of digits, got " + std::to_string(field.size()));
  }
  std::string bytes;
  bytes.reserve(field.size() / 2);
  for (std::size_t i = 0; i < field.size(); i += 2) {
    const int high = hex_digit(field[i]);
    const int low = hex_digit(field[i + 1]);
    // A pair is checked before it is combined, as the -1 of a bad digit would corrupt the byte;
    // "4A" gives 4 * 16 + 10 = 74.
    if (high < 0 || low < 0) {
      throw std::invalid_argument("a hex field holds a character that is not a hex digit: '" +
                                  std::string(field.substr(i, 2)) + "'");
    }
    bytes.push_back(static_cast<char>(high * 16 + low));
  }
  return bytes;
}

std::string unhex(std::string_view field) { return utils::decode_utf8_replace(unhex_bytes(field)); }

}  // namespace vantel_zorvane::storage
