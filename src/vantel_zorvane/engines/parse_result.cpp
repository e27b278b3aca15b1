#include "vantel_zorvane/engines/parse_result.h"

#include <nlohmann/json.hpp>

namespace vantel_zorvane::engines {

namespace {

using nlohmann::json;

// Each record is an array of its fields in declaration order; an absent value is nil.
template <class T>
json optional_value(const std::optional<T>& value) {
  return value ? json(*value) : json(nullptr);
}

json symbol_json(const models::Symbol& s) {
  return json::array({optional_value(s.id), s.file_id, s.name, s.kind, s.fqn, s.start_line, s.end_line,
                      optional_value(s.signature), s.is_export, optional_value(s.docstring),
                      optional_value(s.body_digest)});
}

json reference_json(const ReferenceInfo& r) {
  return json::array({r.name, r.line, r.kind, optional_value(r.qualifier), optional_value(r.source_fqn),
                      optional_value(r.module), optional_value(r.alias)});
}

[[noreturn]] void malformed(const std::string& what) { throw std::invalid_argument("Malformed parse result: " + what); }

const json& fields(const json& value, std::size_t count, const char* record) {
  if (!value.is_array() || value.size() != count) {
    malformed(std::string(record) + " must be an array of " + std::to_string(count) + " fields");
  }
  return value;
}

template <class T>
T get(const json& value, const char* field) {
  try {
    return value.get<T>();
  } catch (const json::exception&) {
    malformed(std::string("bad value for ") + field);
  }
}

template <class T>
std::optional<T> get_optional(const json& value, const char* field) {
  if (value.is_null()) return std::nullopt;
  return get<T>(value, field);
}

models::Symbol symbol_from(const json& value) {
  const json& f = fields(value, 11, "a symbol");
  models::Symbol s;
  s.id = get_optional<std::int64_t>(f[0], "symbol id");
  s.file_id = get<std::int64_t>(f[1], "symbol file_id");
  s.name = get<std::string>(f[2], "symbol name");
  s.kind = get<std::string>(f[3], "symbol kind");
  s.fqn = get<std::string>(f[4], "symbol fqn");
  s.start_line = get<int>(f[5], "symbol start_line");
  s.end_line = get<int>(f[6], "symbol end_line");
  s.signature = get_optional<std::string>(f[7], "symbol signature");
  s.is_export = get<bool>(f[8], "symbol is_export");
  s.docstring = get_optional<std::string>(f[9], "symbol docstring");
  s.body_digest = get_optional<std::string>(f[10], "symbol body_digest");
  return s;
}

ReferenceInfo reference_from(const json& value) {
  const json& f = fields(value, 7, "a reference");
  return ReferenceInfo{get<std::string>(f[0], "reference name"),       get<int>(f[1], "reference line"),
                       get<std::string>(f[2], "reference kind"),       get_optional<std::string>(f[3], "qualifier"),
                       get_optional<std::string>(f[4], "source_fqn"),  get_optional<std::string>(f[5], "module"),
                       get_optional<std::string>(f[6], "alias")};
}

}  // namespace

std::vector<std::uint8_t> to_msgpack(const ParseResult& result) {
  json symbols = json::array();
  for (const auto& symbol : result.symbols) symbols.push_back(symbol_json(symbol));
  json references = json::array();
  for (const auto& reference : result.references) references.push_back(reference_json(reference));
  json syntax_error = result.syntax_error ? json::array({result.syntax_error->line, result.syntax_error->message})
                                          : json(nullptr);
  json module = result.module ? symbol_json(*result.module) : json(nullptr);
  const json record = json::array({result.path, result.language, result.content_hash, std::move(symbols),
                                   std::move(references), result.errors, std::move(syntax_error), std::move(module)});
  return json::to_msgpack(record);
}

ParseResult parse_result_from_msgpack(std::span<const std::uint8_t> bytes) {
  json record;
  try {
    record = json::from_msgpack(bytes.begin(), bytes.end());
  } catch (const json::exception& error) {
    malformed(error.what());
  }
  const json& f = fields(record, 8, "a parse result");
  ParseResult result;
  result.path = get<std::string>(f[0], "path");
  result.language = get<std::string>(f[1], "language");
  result.content_hash = get<std::string>(f[2], "content_hash");
  if (!f[3].is_array() || !f[4].is_array() || !f[5].is_array()) malformed("symbols, references and errors are lists");
  for (const auto& symbol : f[3]) result.symbols.push_back(symbol_from(symbol));
  for (const auto& reference : f[4]) result.references.push_back(reference_from(reference));
  result.errors = get<std::vector<std::string>>(f[5], "errors");
  if (!f[6].is_null()) {
    const json& issue = fields(f[6], 2, "a syntax issue");
    result.syntax_error = SyntaxIssue{get<int>(issue[0], "syntax line"), get<std::string>(issue[1], "syntax message")};
  }
  if (!f[7].is_null()) result.module = symbol_from(f[7]);
  return result;
}

}  // namespace vantel_zorvane::engines
