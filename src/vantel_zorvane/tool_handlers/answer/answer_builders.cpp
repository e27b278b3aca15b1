/*
 * Turns symbols, references, components and status facts into JSON rows, and writes whole answers
 * as text. Optional inputs pass through optional_text, which makes an absent value a JSON null; a
 * builder then either sends its row through without_nulls to drop such keys or leaves them in so
 * that the shape stays fixed. Summaries come from first_sentence, and both they and code lines are
 * shortened by cut_text. An outline takes two steps: outline_module finds the shared prefix, then
 * build_outline_row strips it from each name. code_lines is the part that touches the disk, and
 * its texts fit the `code` argument of build_reference.
 */
#include "vantel_zorvane/tool_handlers/answer/answer_builders.h"

#include <algorithm>
#include <cstring>
#include <system_error>

#include "vantel_zorvane/logging/log.h"
#include "vantel_zorvane/utils/file_read.h"
#include "vantel_zorvane/utils/pagination.h"
#include "vantel_zorvane/utils/pyjson.h"
#include "vantel_zorvane/utils/pytext.h"
#include "vantel_zorvane/utils/text_lines.h"
#include "vantel_zorvane/utils/whole_numbers.h"

namespace vantel_zorvane::tool_handlers {

namespace {

const logging::Logger& logger() {
  static const logging::Logger instance("vantel_zorvane.tool_handlers.answer_builders");
  return instance;
}

Json optional_text(const std::optional<std::string>& text) { return text ? Json(*text) : Json(); }

// Compares whole path components, so /repo-old is not inside /repo, while the base itself counts
// as inside. ".." and symbolic links are not interpreted here, so both paths must be resolved
// beforehand, as code_lines does.
bool inside(const std::filesystem::path& target, const std::filesystem::path& base) {
  const auto [base_end, target_at] = std::mismatch(base.begin(), base.end(), target.begin(), target.end());
  return base_end == base.end();
}

// The flag is tested first; the code is read as an errno number only for the other failures.
std::string read_error_text(const utils::FileReadError& error) {
  if (error.not_regular) return "not a regular file";
  return std::strerror(error.code);
}

}  // namespace

// fitted_answer measures its byte limit on this text, so a change of separators or escaping also
// changes which answers get cut.
std::string tool_result_text(const Json& result) {
  return utils::json_dumps(result, {.separators = {{",", ":"}}, .ensure_ascii = false, .non_finite_as_null = true});
}

std::string cut_text(std::string_view text, std::size_t chars) { return utils::cut_with_mark(text, chars); }

// Works on collapsed text: "Reads v1.2 files. Returns rows." gives "Reads v1.2 files.", because
// the dot inside "v1.2" is followed by a digit and not by a space. An abbreviation followed by a
// space does end the sentence, so "See e.g. this" gives "See e.g.".
std::optional<std::string> first_sentence(const std::optional<std::string>& docstring) {
  if (!docstring || docstring->empty()) return std::nullopt;
  // Stripped before the paragraph search, since a docstring that opens with blank lines would
  // otherwise have an empty first paragraph. With no blank line, find gives npos and the whole
  // text is the paragraph.
  const std::string text = utils::strip(*docstring);
  const std::size_t paragraph_end = text.find("\n\n");
  const std::string paragraph = text.substr(0, paragraph_end);
  std::string collapsed;
  for (const std::string& word : utils::split(paragraph)) {
    if (!collapsed.empty()) collapsed.push_back(' ');
    collapsed += word;
  }
  // Collapsed, the only white space left is a single space, so a sentence ends at the
  // first ".", "!" or "?" followed by one.
  std::size_t end = std::string::npos;
  // Writing the bound as i + 1 keeps the look at the next character in range and copes with empty
  // text, where size() - 1 would wrap. A mark at the very end is not matched; `end` then stays
  // npos and the whole paragraph is taken.
  for (std::size_t i = 0; i + 1 < collapsed.size(); ++i) {
    const char c = collapsed[i];
    if ((c == '.' || c == '!' || c == '?') && collapsed[i + 1] == ' ') {
      end = i + 1;
      break;
    }
  }
  std::string sentence = cut_text(collapsed.substr(0, end), SUMMARY_CHARS);
  // Reached with empty text when the docstring holds nothing but white space.
  if (sentence.empty()) return std::nullopt;
  return sentence;
}

// Groups the wanted lines by file first, then resolves, reads and splits each file once and picks
// its lines. A file that can't be used is skipped without ending the loop, so the other places
// still get their text. A blank line within the file has an entry with empty text, unlike a line
// that doesn't exist.
std::map<Place, std::string> code_lines(const std::optional<std::filesystem::path>& root,
                                        const std::vector<Place>& places) {
  std::map<Place, std::string> found;
  if (!root) return found;
  std::error_code ignored;
  // The root is resolved in the same way as each target below; if only one side had its symbolic
  // links followed, the component comparison in `inside` could reject files that do lie under the
  // root.
  const std::filesystem::path base = std::filesystem::weakly_canonical(std::filesystem::absolute(*root, ignored), ignored);
  std::vector<std::string> paths;
  std::map<std::string, std::vector<std::int64_t>> lines_of;
  for (const auto& [path, line] : places) {
    // try_emplace reports whether the path is new, so `paths` keeps the order of first appearance,
    // and files are read and logged in that order and not in the map's sorted one. A repeated line
    // of the same file is dropped just below.
    auto [entry, fresh] = lines_of.try_emplace(path);
    if (fresh) paths.push_back(path);
    if (std::find(entry->second.begin(), entry->second.end(), line) == entry->second.end()) entry->second.push_back(line);
  }
  for (const std::string& path : paths) {
    std::error_code error;
    // Resolved before the test because joining alone doesn't confine the path: "../x" under /repo
    // becomes /x, and an absolute path replaces the base altogether. Such places are passed over
    // without a log line.
    const std::filesystem::path target = std::filesystem::weakly_canonical(base / path, error);
    if (error || !inside(target, base)) continue;
    utils::FileReadError read_error;
    const std::optional<std::string> bytes = utils::read_regular_file(target, read_error);
    if (!bytes) {
      logger().logf(logging::LogLevel::info, "code_lines: %s is not read (%s)", path, read_error_text(read_error));
      continue;
    }
    // Lines counted as the symbols' lines are (at LF), not where Python would split them.
    const std::string text = utils::decode_utf8_replace(*bytes);
    // The lines are views, so `text` has to stay alive as a named local until the loop below has
    // copied what it needs.
    const std::vector<std::string_view> lines = utils::text_lines(text);
    for (std::int64_t line : lines_of[path]) {
      if (line < 1 || line > static_cast<std::int64_t>(lines.size())) continue;
      found[{path, line}] = cut_text(utils::strip(lines[static_cast<std::size_t>(line - 1)]), CODE_LINE_CHARS);
    }
  }
  return found;
}

// Looks at the row's own fields only; a null nested inside a value stays.
Json without_nulls(const Json& row) {
  Json kept = Json::object();
  for (const auto& [key, value] : row.items()) {
    if (!value.is_null()) kept[key] = value;
  }
  return kept;
}

// The docstring itself is not sent, only its first sentence; a symbol without one has no "summary"
// key.
Json build_symbol_search_result(const models::Symbol& symbol, const std::optional<std::string>& file_path) {
  return without_nulls({{"fqn", symbol.fqn},
                        {"name", symbol.name},
                        {"kind", symbol.kind},
                        {"file", optional_text(file_path)},
                        {"line", symbol.start_line},
                        {"signature", optional_text(symbol.signature)},
                        {"summary", optional_text(first_sentence(symbol.docstring))}});
}

// Keeps nulls, so a client finds the same keys for every symbol, with the docstring whole as the
// symbol holds it.
Json build_symbol_full_details(const models::Symbol& symbol, const std::optional<std::string>& file_path) {
  return {{"found", true},
          {"fqn", symbol.fqn},
          {"name", symbol.name},
          {"kind", symbol.kind},
          {"file", optional_text(file_path)},
          {"start_line", symbol.start_line},
          {"end_line", symbol.end_line},
          {"signature", optional_text(symbol.signature)},
          {"is_export", symbol.is_export},
          {"docstring", optional_text(symbol.docstring)},
          {"docstring_truncated", symbol.docstring_truncated()}};
}

// Narrows a running prefix fqn by fqn. For "a.b.C" and "a.b.C.run" the parents are [a, b] and [a,
// b, C]; two parts agree, so the module is "a.b".
std::string outline_module(const std::vector<std::string>& fqns) {
  // Unset means that no fqn was seen yet, which differs from an empty list, meaning that nothing
  // is shared. Without the distinction the next fqn would refill a prefix that had already shrunk
  // to nothing.
  std::optional<std::vector<std::string>> common;
  for (const std::string& fqn : fqns) {
    std::vector<std::string> parents = utils::split(fqn, ".");
    // Drops the symbol's own name. An fqn without a dot leaves no parents, which makes the module
    // empty for the whole file.
    parents.pop_back();
    if (!common) {
      common = std::move(parents);
      continue;
    }
    std::size_t shared = 0;
    while (shared < common->size() && shared < parents.size() && (*common)[shared] == parents[shared]) ++shared;
    common->resize(shared);
  }
  std::string module;
  if (common) {
    for (const std::string& part : *common) {
      if (!module.empty()) module.push_back('.');
      module += part;
    }
  }
  return module;
}

Json build_outline_row(const models::Symbol& symbol, std::string_view module) {
  // The dot belongs to the prefix, so module "a.b" shortens "a.b.C.run" to "C.run" but leaves
  // "a.bc.f" whole. A symbol whose fqn is the module itself also keeps its full name.
  const std::string prefix = module.empty() ? std::string() : std::string(module) + ".";
  const std::string name =
      !prefix.empty() && symbol.fqn.starts_with(prefix) ? symbol.fqn.substr(prefix.size()) : symbol.fqn;
  return without_nulls({{"name", name},
                        {"kind", symbol.kind},
                        {"line", symbol.start_line},
                        {"end_line", symbol.end_line != symbol.start_line ? Json(symbol.end_line) : Json()},
                        {"signature", optional_text(symbol.signature)},
                        {"summary", optional_text(first_sentence(symbol.docstring))}});
}

// An unknown file becomes "" here and not null, while an absent signature or component stays as
// null.
Json build_api_endpoint(const models::Symbol& symbol, const std::optional<std::string>& file_path,
                        const std::optional<std::string>& component_name) {
  return {{"fqn", symbol.fqn},
          {"name", symbol.name},
          {"kind", symbol.kind},
          {"file", file_path.value_or("")},
          {"line", symbol.start_line},
          {"signature", optional_text(symbol.signature)},
          {"component", optional_text(component_name)}};
}

Json build_reference(const Reference& reference, const std::optional<std::string>& code) {
  // A caller that is not an object is treated as an empty one, so both caller fields come out null
  // and are dropped below.
  const Json caller = reference.caller_symbol.is_object() ? reference.caller_symbol : Json::object();
  auto entry = [&](const char* key) {
    const auto found = caller.find(key);
    return found == caller.end() ? Json() : *found;
  };
  // File and line are set apart from the optional fields because without_nulls would remove an
  // unknown line, which this row must show as null. The optional ones are appended afterwards,
  // which fixes the key order.
  Json row = {{"file", reference.file_path}, {"line", reference.line ? Json(*reference.line) : Json()}};
  const Json optional = without_nulls({{"code", optional_text(code)},
                                       {"caller", entry("fqn")},
                                       {"caller_kind", entry("kind")},
                                       {"usage_type", optional_text(reference.usage_type)}});
  for (const auto& [key, value] : optional.items()) row[key] = value;
  return row;
}

// An absent layer or path pattern stays in the row as null.
Json build_component(const ComponentInfo& component) {
  return {{"name", component.name},
          {"layer", optional_text(component.layer)},
          {"path_pattern", optional_text(component.path_pattern)},
          {"file_count", component.file_count},
          {"symbol_count", component.symbol_count}};
}

Json build_test_coverage(std::string_view test_file, std::string_view source_file,
                         const std::vector<std::string>& symbols_imported) {
  Json row = {{"test_file", test_file}, {"source_file", source_file}};
  if (!symbols_imported.empty()) row["symbols_imported"] = symbols_imported;
  return row;
}

// More follows when the page's end lies before the total: offset 20 with 10 items of 35 ends at
// 30, so has_more is true; offset 30 with 5 items ends at 35, so it is false.
Json build_paginated_response(Json items, std::int64_t total_count, std::int64_t offset, std::string_view items_key) {
  // Counted before `items` is moved into the page; anything but an array counts as 0.
  const std::size_t count = items.is_array() ? items.size() : 0;
  // The saturating sum keeps an offset near the integer limit from wrapping to a negative number,
  // which would claim that more items follow.
  const bool more = utils::saturating_add(offset, static_cast<std::int64_t>(count)) < total_count;
  Json page = Json::object();
  page[std::string(items_key)] = std::move(items);
  page["total_count"] = total_count;
  page["truncated"] = more;
  page["has_more"] = more;
  page["offset"] = offset;
  return utils::add_pagination_hint(std::move(page), count);
}

// Keeps the keys and order of build_paginated_response, so clients read both alike; no pagination
// hint is added.
Json build_empty_paginated_response(std::string_view items_key) {
  Json page = Json::object();
  page[std::string(items_key)] = Json::array();
  page["total_count"] = 0;
  page["truncated"] = false;
  page["has_more"] = false;
  page["offset"] = 0;
  return page;
}

Json build_index_status_response(const IndexStatus& status) {
  Json answer = {{"status", status.status},
                 {"health", status.health},
                 {"branch", optional_text(status.branch)},
                 {"progress", status.progress},
                 {"files_indexed", status.files_indexed},
                 {"symbols_indexed", status.symbols_indexed},
                 {"last_updated", optional_text(status.last_updated)},
                 {"errors_count", status.errors_count}};
  // The phase keys are left out both when unset and when empty, whereas branch and last_updated
  // stay as null.
  if (status.phase && !status.phase->empty()) answer["phase"] = *status.phase;
  if (status.phase_detail && !status.phase_detail->empty()) answer["phase_detail"] = *status.phase_detail;
  return answer;
}

}  // namespace vantel_zorvane::tool_handlers
