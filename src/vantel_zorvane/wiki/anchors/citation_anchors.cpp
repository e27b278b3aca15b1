/*
 * Ties page citations to declarations and keeps their line numbers current, and digs a JSON object
 * out of a free-form reply. Rewriting goes through the same prose filter as listing, so a citation
 * inside a fenced block is left alone by both. Anchoring picks one declaration for a line range,
 * and its result can be handed to the function that records it in the citation. No state is kept
 * between calls.
 */
#include "vantel_zorvane/wiki/anchors/citation_anchors.h"

#include <algorithm>
#include <optional>
#include <stdexcept>

#include <fmt/format.h>

#include "vantel_zorvane/utils/json_depth.h"
#include "vantel_zorvane/utils/pytext.h"
#include "vantel_zorvane/wiki/records/fenced_blocks.h"

namespace vantel_zorvane::wiki {

namespace {

// One less than the number of lines, which is enough because spans are only compared with each
// other.
std::int64_t line_span(const models::Symbol& symbol) {
  return static_cast<std::int64_t>(symbol.end_line) - symbol.start_line;
}

// The object `candidate` parses to, if it is one within the depth bound.
std::optional<nlohmann::ordered_json> parsed_object(std::string_view candidate) {
  // Depth is checked before parsing, so text nested too deeply never reaches the parser.
  if (candidate.empty() || utils::json_too_deep(candidate)) return std::nullopt;
  // The `false` turns parse exceptions off: bad input comes back as a discarded value, and the
  // caller can try its next candidate.
  nlohmann::ordered_json value = nlohmann::ordered_json::parse(candidate, nullptr, false);
  if (value.is_discarded() || !value.is_object()) return std::nullopt;
  return value;
}

// The end (exclusive) of the balanced braces that open at `open`, outside JSON strings.
std::optional<std::size_t> balanced_end(std::string_view text, std::size_t open) {
  std::size_t depth = 0;
  bool in_string = false;
  for (std::size_t pos = open; pos < text.size(); ++pos) {
    const char c = text[pos];
    if (in_string) {
      if (c == '\\') {
        // Skips the escaped character, so that `\"` does not end the string.
        ++pos;
      } else if (c == '"') {
        in_string = false;
      }
    } else if (c == '"') {
      in_string = true;
    } else if (c == '{') {
      ++depth;
    } else if (c == '}' && --depth == 0) {
      return pos + 1;
    }
  }
  // The text ran out with a brace or a string still open. For comparison, `{"a":"}"}` gives 9,
  // since the brace inside the string is not counted.
  return std::nullopt;
}

}  // namespace

bool is_unanchored_kind(std::string_view kind) {
  return std::find(UNANCHORED_KINDS.begin(), UNANCHORED_KINDS.end(), kind) != UNANCHORED_KINDS.end();
}

bool same_kind_of_declaration(std::string_view was, std::string_view now) {
  if (was == now) return true;
  static constexpr std::array<std::array<std::string_view, 3>, 4> families = {{
      {"function", "method", "constructor"},
      {"variable", "constant", ""},
      {"property", "field", ""},
      {"type", "type_alias", ""},
  }};
  for (const auto& family : families) {
    const auto in = [&family](std::string_view kind) {
      // The empty entries only pad the shorter families; without this test an empty kind would
      // match "variable" or "field".
      return !kind.empty() && std::find(family.begin(), family.end(), kind) != family.end();
    };
    if (in(was) && in(now)) return true;
  }
  return false;
}

bool names_file(std::string_view token) {
  const std::string lowered = utils::lower(token);
  return std::any_of(FILE_NAME_EXTENSIONS.begin(), FILE_NAME_EXTENSIONS.end(),
                     [&](std::string_view extension) { return lowered.ends_with(extension); });
}

nlohmann::ordered_json anchored(const nlohmann::ordered_json& citation, const models::Symbol* symbol) {
  nlohmann::ordered_json result = citation;
  // Fields from an earlier anchoring stay as they were in this case.
  if (symbol == nullptr) return result;
  result["symbol"] = symbol->fqn;
  result["name"] = symbol->name;
  result["symbol_kind"] = symbol->kind;
  result["symbol_start"] = symbol->start_line;
  result["symbol_end"] = symbol->end_line;
  return result;
}

const models::Symbol* anchor_symbol(const std::vector<models::Symbol>& symbols, std::int64_t first, std::int64_t last) {
  if (first < 1) return nullptr;
  // A reversed range is read as its first line alone: 12 to 5 becomes 12 to 12.
  last = std::max(last, first);
  const models::Symbol* enclosing = nullptr;
  const models::Symbol* overlapping = nullptr;
  std::int64_t best_overlap = 0;
  for (const models::Symbol& symbol : symbols) {
    if (is_unanchored_kind(symbol.kind)) continue;
    if (symbol.start_line <= first && last <= symbol.end_line) {
      // Among nested declarations the later start (then the shorter span) is the inner one.
      if (enclosing == nullptr || line_span(symbol) < line_span(*enclosing) ||
          (line_span(symbol) == line_span(*enclosing) && symbol.start_line > enclosing->start_line)) {
        enclosing = &symbol;
      }
      continue;
    }
    const std::int64_t overlap =
        std::min<std::int64_t>(last, symbol.end_line) - std::max<std::int64_t>(first, symbol.start_line) + 1;
    // On equal overlap the shorter declaration wins. `overlap > 0` also keeps `overlapping` from
    // being dereferenced while it is still null, as `best_overlap` starts at 0.
    if (overlap > best_overlap ||
        (overlap == best_overlap && overlap > 0 && line_span(symbol) < line_span(*overlapping))) {
      best_overlap = overlap;
      overlapping = &symbol;
    }
  }
  return enclosing != nullptr ? enclosing : overlapping;
}

std::vector<CitationMatch> prose_citations(std::string_view text) {
  std::vector<CitationMatch> citations = find_citations(text);
  // Without a fence marker there is nothing to filter, so the block scan is skipped.
  if (citations.empty() || (text.find("```") == std::string_view::npos && text.find("~~~") == std::string_view::npos)) {
    return citations;
  }
  const FencedBlocks blocks(text);
  std::erase_if(citations, [&](const CitationMatch& citation) { return blocks.at(citation.start) != nullptr; });
  return citations;
}

std::string rewrite_citations(std::string_view text, const CitationMoves& moves) {
  if (moves.empty()) return std::string(text);
  std::string out;
  out.reserve(text.size());
  std::size_t copied = 0;
  // Relies on citations coming in text order: `copied` marks how far the input has been written
  // out, and an unmoved citation is simply carried along with the next stretch copied.
  for (const CitationMatch& citation : prose_citations(text)) {
    const auto move = moves.find(citation.key);
    if (move == moves.end()) continue;
    out.append(text.substr(copied, citation.byte_start - copied));
    out += format_citation(citation.path, move->second.start, move->second.end);
    copied = citation.byte_end;
  }
  out.append(text.substr(copied));
  return out;
}

nlohmann::ordered_json extract_json_object(std::string_view reply) {
  // Checked first, as the steps below may scan the reply many times.
  if (reply.size() > MAX_REPLY_BYTES) {
    throw std::invalid_argument(
        fmt::format("the reply holds {} bytes, more than the {} read for a JSON object", reply.size(), MAX_REPLY_BYTES));
  }
  const std::string whole = utils::strip(reply);
  if (auto object = parsed_object(whole)) return *object;
  const CodePointText text(reply);
  const FencedBlocks blocks(text);
  for (const FencedBlock& block : blocks.blocks()) {
    if (auto object = parsed_object(utils::strip(text.slice(block.body_start, block.body_end)))) return *object;
  }
  std::size_t tried = 0;
  // A failed start moves on to the very next "{", even one inside the braces just tried, so an
  // inner object can be returned when the outer text does not parse. In `use {x} then {"a":1}` the
  // first start fails and the second succeeds. Unbalanced starts count towards the limit too.
  for (std::size_t open = reply.find('{'); open != std::string_view::npos && tried < MAX_OBJECT_STARTS;
       open = reply.find('{', open + 1), ++tried) {
    const std::optional<std::size_t> end = balanced_end(reply, open);
    if (!end) continue;
    if (auto object = parsed_object(reply.substr(open, *end - open))) return *object;
  }
  throw std::invalid_argument("the reply holds no JSON object");
}

}  // namespace vantel_zorvane::wiki
