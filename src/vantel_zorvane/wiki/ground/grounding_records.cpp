/*
 * Gathers the fact blocks of a grounding in reading order, turns index declarations into the JSON
 * records the symbol blocks render, and drops repeated records when symbol lists meet.
 */
#include "vantel_zorvane/wiki/ground/grounding_records.h"

#include <utility>

namespace vantel_zorvane::wiki {

void Prose::add(std::string text, std::vector<Json> seeds, std::string name, std::string key) {
  // A block with seeds but no text is still kept, so its citations reach GroundingParts::seeds().
  if (text.empty() && seeds.empty()) return;
  blocks.push_back(FactBlock{std::move(text), std::move(seeds), std::move(name), std::move(key)});
}

Json symbol_dict(const storage::ScopeSymbol& symbol, const FanIn* fan_in) {
  // Stands in for a null `fan_in`, so the record has the same fields with or without one.
  static const FanIn knows_nothing;
  const FanIn& use = fan_in == nullptr ? knows_nothing : *fan_in;
  Json record = Json::object();
  record["fqn"] = symbol.fqn;
  record["name"] = symbol.name;
  record["file"] = symbol.path;
  record["kind"] = symbol.kind;
  record["line"] = symbol.start_line;
  record["end_line"] = symbol.end_line;
  record["sid"] = symbol.id;
  record["signature"] = symbol.signature.value_or("");
  record["docstring"] = symbol.docstring.value_or("");
  record["body_digest"] = symbol.body_digest.value_or("");
  record["fan_in"] = use.outside(symbol.id);
  record["inside_refs"] = use.inside(symbol.id);
  record["api"] = use.api(symbol.id);
  return record;
}

namespace {

// A missing, null or empty field all give "", so such records share one key; a value that is no
// string counts by its JSON text.
std::string grounding_record_text(const Json& record, const char* key) {
  const auto found = record.find(key);
  if (found == record.end() || found->is_null()) return {};
  return found->is_string() ? found->get<std::string>() : found->dump();
}

}  // namespace

std::vector<Json> dedupe_symbols(std::vector<Json> symbols) {
  std::set<std::pair<std::string, std::string>> seen;
  std::vector<Json> kept;
  kept.reserve(symbols.size());
  for (Json& record : symbols) {
    if (!record.is_object()) continue;
    // The key texts are copies, taken before the record is moved. Two declarations with one fqn in
    // one file, such as overloads, count as one even on different lines.
    if (!seen.emplace(grounding_record_text(record, "file"), grounding_record_text(record, "fqn")).second) continue;
    kept.push_back(std::move(record));
  }
  return kept;
}

}  // namespace vantel_zorvane::wiki
