// A page's grounding before a budget cuts it, and its two fits: to the token budget of a
// page the language model writes, and to the size cap of a page_context answer an agent
// is given. Also the citation seeds of a grounding and the text of its symbol blocks.
//
// A fit keeps blocks whole: a fact block or a symbol body is shown whole or not at all,
// best first, so a code fence is never cut in two, and what it leaves out is named (a
// listing of declarations, a `truncated` note).
//
// Records are immutable once built; every function is pure. Any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

namespace vantel_zorvane::wiki {

using Json = nlohmann::ordered_json;

// The share of a budget kept for symbol blocks whatever the fact blocks take.
inline constexpr double SYM_BUDGET_FLOOR = 0.35;
// The most characters of JSON in a page_context answer.
inline constexpr std::size_t PAGE_CONTEXT_MAX_CHARS = 40000;
// The fields of a page_context answer the cap rebuilds; every other field stays.
inline constexpr std::string_view FITTED_FIELDS[] = {"grounding", "symbols", "citation_seeds"};
// A capped answer is measured with this many "x" in place of its note.
inline constexpr std::size_t NOTE_PLACEHOLDER_CHARS = 600;
// The most left-out items a note names one by one.
inline constexpr std::size_t NOTE_ITEMS = 6;
// The most symbol blocks listed by one line each after those kept whole.
inline constexpr std::size_t LISTED_MAX = 30;
// The most characters of a listed line's signature or doc.
inline constexpr std::size_t LISTED_CHARS = 80;
inline constexpr std::string_view LISTED_HEADING =
    "## More declarations (lines and signature only; ask for a body with query=)";
// The most lines of a logic skeleton a symbol block shows.
inline constexpr std::size_t SKELETON_LINES = 12;

// The budget keys of fact blocks.
inline constexpr std::string_view README_KEY = "readme";
inline constexpr std::string_view DIGEST_KEY = "digest";
inline constexpr std::string_view DOCUMENT_KEY = "document";

// How a page type spends the room of its grounding.
struct SectionBudget {
  std::int64_t readme_chars = 4000;   // the README characters the README block carries
  std::vector<std::string> first;     // keys of the fact blocks a capped answer keeps first
  std::vector<std::pair<std::string, double>> shares;  // key to the most share of the room
  std::int64_t document_chars = 0;    // characters of the page's own documents; 0: none read
  bool operator==(const SectionBudget&) const = default;
};

// The budget of a page type: "getting-started" and "decisions" have their own, every other
// id (the empty one too) the default.
const SectionBudget& section_budget(std::string_view type_id);

// One fact block: its Markdown, the citation seeds it stands on, how a cap note names it
// (empty: by its heading) and its budget key (README_KEY, DIGEST_KEY, DOCUMENT_KEY or empty).
struct FactBlock {
  std::string text;
  std::vector<Json> seeds;
  std::string name;
  std::string key;
  bool operator==(const FactBlock&) const = default;

  // `name`, else "the '<heading>' block": the first line less its leading "#" and blanks,
  // cut before its first " (".
  std::string label() const;
};

// One symbol block: its rendered text and the symbol record it renders.
struct SymbolBlock {
  std::string text;
  Json symbol;
  bool operator==(const SymbolBlock&) const = default;
};

// The sums of an anchored page's unit, which its lead states: its indexed files, their
// declarations and lines, its main types (most used from outside the page first) and its
// entry points (exported, used by nothing in production).
struct UnitSummary {
  std::int64_t files = 0;
  std::int64_t declarations = 0;
  std::int64_t lines = 0;
  std::vector<std::string> main_types;
  std::vector<std::string> entry_points;
  bool operator==(const UnitSummary&) const = default;
};

// A page's grounding before it is fitted.
struct GroundingParts {
  std::vector<FactBlock> prose;     // reading order
  std::vector<SymbolBlock> blocks;  // best first
  std::set<std::string> files;      // the files the fact blocks stand on
  double code_floor = SYM_BUDGET_FLOOR;
  SectionBudget budget;
  std::optional<UnitSummary> unit;  // an anchored page's; none for any other
  bool operator==(const GroundingParts&) const = default;

  // The citable seeds of every fact block, in reading order.
  std::vector<Json> seeds() const;
};

// ---- citation seeds
// {"path", "line_start", "line_end"} over start..cap_span(start, end).
Json seed(std::string path, std::int64_t start, std::int64_t end = 0);
// The seeds whose line_start (missing: 0) is at least 1, in order, duplicates kept.
std::vector<Json> citable(const std::vector<Json>& seeds);
// One seed per symbol record with a file and a line: seed(norm(file), line, end_line).
std::vector<Json> symbol_seeds(const std::vector<Json>& symbols);

// ---- symbol blocks and listings
// The Markdown block of one declaration (no newline at its end).
std::string render_symbol(const Json& symbol);
// One listed line: "- `fqn` (kind) — path:Lspan: summary".
std::string listed_line(const Json& symbol);
// LISTED_HEADING and one listed line per record; empty for no records.
std::string listing(const std::vector<Json>& symbols);

// ---- the token fit
// The leading blocks whose token estimates stay within `budget` (the first always).
std::vector<std::string> assemble_blocks(const std::vector<std::string>& blocks, std::int64_t budget);
// How many symbol blocks, best first and whole, `budget` keeps beside the fact blocks.
std::size_t blocks_within(const GroundingParts& parts, std::int64_t budget);

// A grounding fitted to a token budget.
struct Grounding {
  std::string text;
  std::vector<std::string> symbols;  // the fqns of every candidate block, kept or not
  std::vector<std::string> files;    // sorted
  std::vector<Json> seeds;           // the fact blocks' seeds, then the candidates'
  bool operator==(const Grounding&) const = default;
};
Grounding assemble_grounding(const GroundingParts& parts, std::int64_t budget);

// ---- the page_context cap
// The characters of `value`'s JSON as the cap measures it: ", " and ": " separators, no
// indentation, non-ASCII written as itself, only the escapes JSON requires.
std::size_t json_size(const Json& value);
// The `truncated` note of a capped answer.
std::string cap_note(const std::vector<std::string>& left_out, bool ask = false);
// The note item of the symbol blocks shown without body; empty when kept >= total.
std::vector<std::string> code_cut(std::int64_t kept, std::int64_t listed, std::int64_t total);
// The largest n in [0, high] for which `fits` holds (bisection; `fits` is never asked 0).
std::int64_t most(std::int64_t high, const std::function<bool(std::int64_t)>& fits);

// The size of a candidate answer with `prose`, `count` bodies and `listed` listed lines
// (none: the full listing window).
using CandidateSize =
    std::function<std::size_t(const std::vector<FactBlock>& prose, std::int64_t count, std::optional<std::int64_t> listed)>;
struct FittedProse {
  std::vector<FactBlock> prose;       // the blocks that stay, reading order
  std::vector<std::string> dropped;   // labels of those left out, reading order
  bool operator==(const FittedProse&) const = default;
};
FittedProse fit_prose(const GroundingParts& parts, const CandidateSize& size, std::int64_t total);

// `result` itself when its JSON is within PAGE_CONTEXT_MAX_CHARS; else the prior markdown
// dropped first, then "grounding", "symbols" and "citation_seeds" rebuilt from whole blocks
// of `parts` and "truncated" naming what was left out.
Json fit_page_context(const Json& result, const GroundingParts& parts, std::int64_t budget);

}  // namespace vantel_zorvane::wiki
