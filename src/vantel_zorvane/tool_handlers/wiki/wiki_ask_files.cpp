/*
 * Turns a model's reply into the text and citations of the files it names, in three steps that
 * feed each other. parse_file_request gives the names, resolve_indexed_files maps them to paths of
 * the index, and render_indexed_files builds one block for each path it can look up. Rendering
 * checks the index again, so a path without a row there is skipped before the disk is touched. No
 * state is kept between calls: the path list is fetched from the database on each resolve.
 */
#include "vantel_zorvane/tool_handlers/wiki/wiki_ask_files.h"

#include <algorithm>
#include <set>

#include "vantel_zorvane/utils/file_read.h"
#include "vantel_zorvane/utils/pyjson.h"
#include "vantel_zorvane/utils/pytext.h"
#include "vantel_zorvane/wiki/records/wiki_text.h"

namespace vantel_zorvane::tool_handlers {

namespace {

using Json = nlohmann::ordered_json;

// The JSON value of `text`, or none for a syntax error.
std::optional<Json> requested_parse(std::string_view text) {
  // With exceptions off, a syntax error comes back as a discarded value, so prose that is not JSON
  // is an ordinary outcome here and not a throw.
  Json value = Json::parse(text, nullptr, /*allow_exceptions=*/false);
  if (value.is_discarded()) return std::nullopt;
  return value;
}

// The first balanced stretch from the first "{" parsed, or none.
std::optional<Json> requested_brace_scan(std::string_view text) {
  // Depth goes up at "{" and down at "}", and the stretch ends where it returns to 0. In 'Sure:
  // {"need_files": ["a.h"]} thanks' that leaves just the object. Only this first stretch is tried;
  // a brace that never closes gives none.
  const std::size_t open = text.find('{');
  if (open == std::string_view::npos) return std::nullopt;
  int depth = 0;
  for (std::size_t i = open; i < text.size(); ++i) {
    if (text[i] == '{') ++depth;
    if (text[i] == '}' && --depth == 0) return requested_parse(text.substr(open, i - open + 1));
  }
  return std::nullopt;
}

// The text with its newlines as one line feed each and bad bytes as U+FFFD.
std::string requested_text(const std::string& bytes) {
  std::string text = utils::is_valid_utf8(bytes) ? bytes : utils::decode_utf8_replace(bytes);
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    // "\r\n" and a lone "\r" both become one "\n"; the extra step skips the "\n" of a pair so that
    // it is not written twice.
    if (text[i] == '\r') {
      out.push_back('\n');
      if (i + 1 < text.size() && text[i + 1] == '\n') ++i;
    } else {
      out.push_back(text[i]);
    }
  }
  return out;
}

// The first line of a docstring, trimmed and cut.
std::string requested_doc_line(std::string_view doc) {
  // Working on code points lets U+0085, U+2028 and U+2029 be compared as single values. The
  // characters that end the line are those Python's str.splitlines breaks at. A docstring that
  // opens with a line break gives an empty line, which the caller leaves out.
  const std::u32string points = utils::to_code_points(doc);
  std::u32string line;
  for (const char32_t c : points) {
    if (c == U'\n' || c == U'\r' || c == 0x0b || c == 0x0c || c == 0x1c || c == 0x1d || c == 0x1e || c == 0x85 ||
        c == 0x2028 || c == 0x2029) {
      break;
    }
    line.push_back(c);
  }
  const std::string trimmed = utils::strip(utils::from_code_points(line));
  return utils::cut_code_points(trimmed, REQUESTED_DOC_CHARS);
}

}  // namespace

std::optional<std::vector<std::string>> parse_file_request(std::string_view content) {
  std::string text = utils::strip(content);
  // A cheap test first: an ordinary answer without the key returns here and is never parsed.
  if (text.find("need_files") == std::string::npos) return std::nullopt;
  if (text.starts_with("```")) {
    std::size_t start = 3;
    // Skips the fence's language tag. For "```json\n{" start moves from 3 to 7 over the letters,
    // then to 8 past the line feed, so the text begins at the brace.
    while (start < text.size() && ((text[start] >= 'a' && text[start] <= 'z') || (text[start] >= 'A' && text[start] <= 'Z'))) {
      ++start;
    }
    if (start < text.size() && text[start] == '\n') ++start;
    text.erase(0, start);
    std::size_t end = text.size();
    while (end > 0 && utils::is_space(static_cast<unsigned char>(text[end - 1]))) --end;
    // The closing fence goes only when it ends the text. With prose after it the fence stays, the
    // whole-text parse fails, and the brace scan finds the object.
    if (end >= 3 && text.compare(end - 3, 3, "```") == 0) {
      std::size_t cut = end - 3;
      if (cut > 0 && text[cut - 1] == '\n') --cut;
      text.erase(cut);
    }
    text = utils::strip(text);
  }
  std::optional<Json> value = requested_parse(text);
  // The scan runs only when the whole text is not JSON. A reply that parses as something else,
  // such as an array around the object, is no request.
  if (!value) value = requested_brace_scan(text);
  if (!value || !value->is_object()) return std::nullopt;
  const auto files = value->find("need_files");
  // An empty array counts as no request, while an array of blanks passes here and returns an empty
  // list, so callers can tell the two apart.
  if (files == value->end() || !files->is_array() || files->empty()) return std::nullopt;
  std::vector<std::string> names;
  for (const Json& element : *files) {
    // An element that is not a string is turned into text, so one odd entry does not discard the
    // others.
    std::string name = utils::strip(element.is_string() ? element.get<std::string>() : utils::py_str(element));
    if (!name.empty()) names.push_back(std::move(name));
  }
  return names;
}

std::vector<std::string> resolve_indexed_files(storage::Repository& repository, const std::vector<std::string>& names,
                                               std::size_t limit) {
  std::vector<std::string> candidates;
  for (const auto& row : repository.db().fetchall("SELECT path FROM files")) {
    std::string path = row.at(0).as_text();
    std::replace(path.begin(), path.end(), '\\', '/');
    candidates.push_back(std::move(path));
  }
  std::vector<std::string> found;
  std::set<std::string> seen;
  for (const std::string& asked : names) {
    std::string name = asked;
    std::replace(name.begin(), name.end(), '\\', '/');
    name = utils::strip(name);
    // Only "./" and "/" prefixes go: a leading dot names a file (".github/ci.yml").
    while (true) {
      // Removing one prefix can uncover another, hence the loop: "././/src/a.h" becomes
      // ".//src/a.h", then "/src/a.h", then "src/a.h".
      if (name.starts_with("./")) {
        name.erase(0, 2);
      } else if (name.starts_with("/")) {
        name.erase(0, 1);
      } else {
        break;
      }
    }
    // What is left of a name like "./.." is only dots and slashes, which names no file.
    if (name.empty() || name.find_first_not_of("./") == std::string::npos) continue;
    for (const std::string& path : candidates) {
      // The added "/" keeps the match on whole components: "ask.h" finds "wiki/ask.h" but not
      // "wiki/task.h". One name may match several paths. The insert runs only after a match, so
      // seen holds just the paths already found.
      if ((path == name || path.ends_with("/" + name)) && seen.insert(path).second) found.push_back(path);
    }
  }
  // Cut after matching, so the paths of the names asked first are the ones kept.
  if (found.size() > limit) found.resize(limit);
  return found;
}

std::pair<std::string, std::vector<Json>> render_indexed_files(
    storage::Repository& repository, const std::vector<std::string>& paths,
    const std::optional<std::filesystem::path>& repo_root, std::int64_t token_budget,
    const std::function<std::int64_t(std::string_view)>& estimate_tokens, std::size_t per_file_chars) {
  std::vector<std::string> blocks;
  std::vector<Json> citations;
  std::int64_t used = 0;
  for (const std::string& path : paths) {
    const std::optional<models::File> file = repository.symbols.get_file_by_path(path);
    if (!file || !file->id) continue;
    std::string text;
    if (repo_root && !wiki::is_secret_file(path)) {
      utils::FileReadError error;
      utils::FileReadOptions options;
      options.no_follow = true;
      // A failed read leaves text empty and its error unused; the file then falls through to the
      // listing of declarations.
      if (std::optional<std::string> bytes = utils::read_regular_file_below(*repo_root, path, error, options)) {
        text = requested_text(*bytes);
      }
    }
    std::string block;
    if (!text.empty()) {
      // Length is measured in code points, the same unit as the cut, so the truncation mark
      // appears exactly when something was removed.
      const bool longer = utils::code_point_length(text) > per_file_chars;
      block = "#### " + path + "\n```\n" + (longer ? utils::cut_code_points(text, per_file_chars) : text) +
              (longer ? "\n... (truncated)" : "") + "\n```";
      citations.push_back(Json{{"path", path}, {"line_start", 0}, {"line_end", 0}});
    } else {
      block = "#### " + path;
      for (const models::Symbol& symbol : repository.symbols.get_symbols_by_file(*file->id)) {
        block += "\n- " + symbol.kind + " `" + symbol.name + symbol.signature.value_or("") + "`";
        if (symbol.docstring && !symbol.docstring->empty()) {
          const std::string line = requested_doc_line(*symbol.docstring);
          if (!line.empty()) block += " \u2014 " + line;
        }
        citations.push_back(Json{{"path", path}, {"line_start", symbol.start_line}, {"line_end", symbol.start_line}});
      }
    }
    const std::int64_t cost = estimate_tokens(block);
    // With a budget of 100 and costs 70, 40 and 10, the second block would make 110 and ends the
    // loop, so the third is not tried although it would fit. The blocks.empty() test lets a first
    // block of any cost through.
    if (used + cost > token_budget && !blocks.empty()) break;
    blocks.push_back(std::move(block));
    used += cost;
  }
  std::string joined;
  for (const std::string& block : blocks) joined += (joined.empty() ? "" : "\n\n") + block;
  return {std::move(joined), std::move(citations)};
}

}  // namespace vantel_zorvane::tool_handlers
