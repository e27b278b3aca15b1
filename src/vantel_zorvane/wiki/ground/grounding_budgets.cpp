/*
 * Turns prose fact blocks and ranked symbol blocks into the grounding text of a page, with the
 * files, symbols and citation seeds that go with it. One path measures in estimated tokens:
 * assemble_grounding takes a leading run of symbol blocks through blocks_within, lists the next
 * ones by line, and gives the prose the room that remains. The other measures the JSON characters
 * of a whole answer: fit_page_context lets an answer under the cap through unchanged, else gives
 * up the prior page text, then prose through fit_prose, then code bodies and listed lines. Both
 * paths cut symbol blocks from the end, so the blocks must arrive best first. Symbol records are
 * read through one set of field helpers, which throw std::invalid_argument on a malformed record.
 */
#include "vantel_zorvane/wiki/ground/grounding_budgets.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <map>
#include <stdexcept>

#include <fmt/format.h>

#include "vantel_zorvane/utils/json_depth.h"
#include "vantel_zorvane/utils/pyjson.h"
#include "vantel_zorvane/utils/pytext.h"
#include "vantel_zorvane/utils/token_estimate.h"
#include "vantel_zorvane/utils/whole_numbers.h"
#include "vantel_zorvane/wiki/anchors/citation_ranges.h"
#include "vantel_zorvane/wiki/records/page_types.h"
#include "vantel_zorvane/wiki/records/wiki_text.h"

namespace vantel_zorvane::wiki {

namespace {

// The fact blocks a capped answer never leaves out begin with one of these.
constexpr std::string_view kAlwaysKeptHeadings[] = {FILE_CARDS_HEADING, REQUESTED_CONTEXT_HEADING};
constexpr std::string_view kGroundingSeparator = "\n\n";
// Both sentences start with a space because they are appended straight to a finished note.
constexpr std::string_view kCapAskSentence =
    " Ask for code with query=\"<file path or symbol>, ...\"; read another page with wiki(action=\"read\", page_id=...).";
constexpr std::string_view kCapOverSentence = " The file cards and the other fields alone exceed it.";

// Subtraction can overflow only when the signs differ, so the sign of b tells which end was
// passed: WHOLE_MAX - (-1) is held at WHOLE_MAX, and WHOLE_MIN - 1 at WHOLE_MIN.
std::int64_t budget_saturating_sub(std::int64_t a, std::int64_t b) {
  std::int64_t difference = 0;
  if (!__builtin_sub_overflow(a, b, &difference)) return difference;
  return b < 0 ? utils::WHOLE_MAX : utils::WHOLE_MIN;
}

// Sizes are compared with signed budgets, so a size above WHOLE_MAX is held there instead of
// turning negative in the cast.
std::int64_t budget_as_whole(std::size_t value) {
  return value > static_cast<std::size_t>(utils::WHOLE_MAX) ? utils::WHOLE_MAX : static_cast<std::int64_t>(value);
}

// A record's field, or null when the record lacks it. A record must be a JSON object.
const Json* symbol_field(const Json& record, std::string_view name) {
  if (!record.is_object()) {
    throw std::invalid_argument(fmt::format("a symbol record must be a JSON object, not {}", record.type_name()));
  }
  const auto found = record.find(name);
  // A field holding JSON null reads the same as a missing one, so callers have one case to handle.
  return found == record.end() || found->is_null() ? nullptr : &*found;
}

// Whether a value counts as there: not null, empty, zero or false.
bool budget_present(const Json* value) {
  if (value == nullptr) return false;
  switch (value->type()) {
    case Json::value_t::null:
    case Json::value_t::discarded:
      return false;
    case Json::value_t::string:
      return !value->get_ref<const std::string&>().empty();
    case Json::value_t::array:
    case Json::value_t::object:
      return !value->empty();
    case Json::value_t::boolean:
      return value->get<bool>();
    case Json::value_t::number_integer:
      return value->get<std::int64_t>() != 0;
    case Json::value_t::number_unsigned:
      return value->get<std::uint64_t>() != 0;
    // NaN differs from 0.0 and therefore counts as present.
    case Json::value_t::number_float:
      return value->get<double>() != 0.0;
    case Json::value_t::binary:
      return !value->get_binary().empty();
  }
  return false;
}

// A value in its plain text form: text unchanged, anything else as Python's str() of it.
std::string budget_plain_text(const Json& value) {
  if (value.is_string()) return value.get<std::string>();
  return utils::py_literal(value);
}

// The plain text of a field, or `absent` when the record lacks it.
std::string budget_field_text(const Json& record, std::string_view name, std::string_view absent = "") {
  const Json* value = symbol_field(record, name);
  return value == nullptr ? std::string(absent) : budget_plain_text(*value);
}

// A decimal text as a whole number, as int() reads it (white space and a sign allowed),
// held at the ends of the 64-bit range.
std::optional<std::int64_t> budget_parse_whole(std::string_view raw) {
  const std::string text = utils::strip(raw);
  std::size_t at = 0;
  bool negative = false;
  // One sign at most is consumed here; a second one fails the digit test below, and a sign with
  // nothing after it is no number.
  if (at < text.size() && (text[at] == '+' || text[at] == '-')) negative = text[at++] == '-';
  if (at >= text.size()) return std::nullopt;
  std::int64_t value = 0;
  for (; at < text.size(); ++at) {
    const char c = text[at];
    if (c < '0' || c > '9') return std::nullopt;
    const int digit = c - '0';
    // Digits are added with the sign already applied, so "-12" runs 0, -1, -12. Building the
    // magnitude first could not reach the lowest 64-bit value, which has no positive counterpart.
    // Once an end of the range is reached, further digits leave the value there.
    value = utils::saturating_add(utils::saturating_mul(value, 10), negative ? -digit : digit);
  }
  return value;
}

// A field read as a whole number: 0 when it is not present; a number held to 64 bits, a
// flag as 0 or 1, a decimal text as its number. Anything else is the caller's error.
std::int64_t budget_field_whole(const Json& record, std::string_view name) {
  const Json* value = symbol_field(record, name);
  // This also takes false and the empty text, so the boolean seen on the next line can only be
  // true. A text of blanks alone is present, finds no digits and ends in the throw.
  if (!budget_present(value)) return 0;
  if (value->is_boolean()) return 1;
  std::optional<std::int64_t> whole;
  if (value->is_number()) {
    whole = utils::clamped_whole(*value);
  } else if (value->is_string()) {
    whole = budget_parse_whole(value->get_ref<const std::string&>());
  }
  // Still unset for a list, an object, a text that is no decimal number, or a number that
  // clamped_whole gives nothing for.
  if (!whole) {
    throw std::invalid_argument(
        fmt::format("the field '{}' is not a whole number: {}", name, utils::py_literal(*value)));
  }
  return *whole;
}

// The flag, and not a test for an empty result, decides on the separator: an empty first text
// still gets one after it, so "" and "a" joined by ", " give ", a". Callers that want no gap leave
// empty texts out beforehand.
template <typename Texts>
std::string budget_join(const Texts& texts, std::string_view separator) {
  std::string joined;
  bool first = true;
  for (const auto& text : texts) {
    if (!first) joined += separator;
    joined += text;
    first = false;
  }
  return joined;
}

// The prose as one text, blocks in their given order. blocks_within and assemble_grounding both
// use it, so the tokens charged for prose are those of the text that is later cut.
std::string grounding_prose(const GroundingParts& parts) {
  std::vector<std::string_view> texts;
  texts.reserve(parts.prose.size());
  for (const FactBlock& block : parts.prose) texts.push_back(block.text);
  return budget_join(texts, kGroundingSeparator);
}


}  // namespace

// ---- grounding parts

const SectionBudget& section_budget(std::string_view type_id) {
  // The budgets are function statics, so the returned reference stays valid after the call. A page
  // type without an entry of its own gets the default-built one.
  static const SectionBudget fallback;
  static const SectionBudget getting_started{28000, {std::string(README_KEY)}, {{std::string(DIGEST_KEY), 0.25}}, 0};
  static const SectionBudget decisions{4000, {std::string(DOCUMENT_KEY)}, {}, 24000};
  if (type_id == "getting-started") return getting_started;
  if (type_id == "decisions") return decisions;
  return fallback;
}

// The name a cap note uses for a dropped block. Without a name it comes from the first line of the
// text, less its leading marks and anything from " (" on: "## Recent activity (git, last 90d)"
// gives "the 'Recent activity' block".
std::string FactBlock::label() const {
  if (!name.empty()) return name;
  std::string_view heading = text;
  heading = heading.substr(0, heading.find('\n'));
  // A line of nothing but "#" and spaces finds no position; the min then strips the whole line,
  // where removing more than its size would be undefined.
  heading.remove_prefix(std::min(heading.find_first_not_of("# "), heading.size()));
  heading = heading.substr(0, heading.find(" ("));
  return "the '" + std::string(heading) + "' block";
}

// The citable seeds of every prose block, in block order. citable returns copies, so moving out of
// them leaves the blocks' own seeds intact.
std::vector<Json> GroundingParts::seeds() const {
  std::vector<Json> all;
  for (const FactBlock& block : prose) {
    for (Json& kept : citable(block.seeds)) all.push_back(std::move(kept));
  }
  return all;
}

// ---- citation seeds

Json seed(std::string path, std::int64_t start, std::int64_t end) {
  // A start below 1 is not refused here; citable drops such a record later.
  Json record = Json::object();
  record["path"] = std::move(path);
  record["line_start"] = start;
  record["line_end"] = cap_span(start, end);
  return record;
}

// Keeps the order and copies what stays. A seed without line_start reads as 0 and is dropped, a
// line_start of "12" counts as 12, and one that is no whole number throws.
std::vector<Json> citable(const std::vector<Json>& seeds) {
  std::vector<Json> kept;
  for (const Json& record : seeds) {
    // A seed that is no mapping names no line.
    if (record.is_object() && budget_field_whole(record, "line_start") >= 1) kept.push_back(record);
  }
  return kept;
}

// A symbol without a file, or with no line of 1 or more, gives no seed. The result can therefore
// be shorter than the input, and its positions must not be matched to the symbols' positions.
std::vector<Json> symbol_seeds(const std::vector<Json>& symbols) {
  std::vector<Json> seeds;
  for (const Json& symbol : symbols) {
    const Json* file = symbol_field(symbol, "file");
    if (!budget_present(file)) continue;
    seeds.push_back(
        seed(norm(budget_plain_text(*file)), budget_field_whole(symbol, "line"), budget_field_whole(symbol, "end_line")));
  }
  return citable(seeds);
}

// ---- symbol blocks and listings

std::string render_symbol(const Json& symbol) {
  std::vector<std::string> elements;
  elements.push_back(fmt::format("### {} ({}) — {}:L{}", budget_field_text(symbol, "fqn"),
                                 budget_field_text(symbol, "kind"), norm(budget_field_text(symbol, "file")),
                                 budget_field_text(symbol, "line", "0")));
  // Presence here means more than being in the record: a fan_in of 0 or an empty docstring writes
  // no line at all.
  const auto present = [&](std::string_view name) { return budget_present(symbol_field(symbol, name)); };
  const auto text_of = [&](std::string_view name) { return budget_field_text(symbol, name); };

  if (present("signature")) elements.push_back("signature: " + text_of("signature"));
  if (present("parameters")) {
    const Json& parameters = *symbol_field(symbol, "parameters");
    if (!parameters.is_array()) throw std::invalid_argument("the field 'parameters' of a symbol record must be a list");
    std::vector<std::string> shown;
    for (const Json& parameter : parameters) {
      // A parameter without a name is skipped and a missing type leaves the bare name: x with type
      // int shows as "x: int", without one as "x".
      if (!budget_present(symbol_field(parameter, "name"))) continue;
      std::string entry = budget_field_text(parameter, "name");
      if (budget_present(symbol_field(parameter, "type"))) entry += ": " + budget_field_text(parameter, "type");
      shown.push_back(std::move(entry));
    }
    if (!shown.empty()) elements.push_back("params: " + budget_join(shown, ", "));
  }
  if (present("docstring")) elements.push_back("doc: " + text_of("docstring"));
  if (present("fan_in")) {
    elements.push_back("fan-in: " + text_of("fan_in") + " referring declarations in production code outside this page");
  }
  if (present("inside_refs")) {
    elements.push_back("inside this page: " + text_of("inside_refs") + " references from its own files");
  }
  if (present("neighbour_refs")) {
    elements.push_back("outside this page: its files reference it " + text_of("neighbour_refs") + " times");
  }
  // The real body wins over the digest: a symbol with both shows only the snippet. The count of
  // cut lines belongs to the snippet and is ignored without one.
  if (present("snippet")) {
    elements.push_back("```\n" + text_of("snippet") + "\n```");
    if (present("snippet_cut")) {
      elements.push_back("body cut: " + text_of("snippet_cut") + " more lines, to L" +
                         budget_field_text(symbol, "end_line", "0"));
    }
  } else if (present("body_digest")) {
    const std::string digest = text_of("body_digest");
    std::vector<std::string_view> lines;
    // Splits at each line feed and keeps the last piece even when empty, so "a\nb\n" counts as
    // three lines. The views point into digest, which must outlive them.
    for (std::size_t start = 0;;) {
      const std::size_t feed = digest.find('\n', start);
      lines.push_back(std::string_view(digest).substr(start, feed == std::string::npos ? std::string::npos : feed - start));
      if (feed == std::string::npos) break;
      start = feed + 1;
    }
    std::string skeleton = "logic skeleton:\n```";
    for (std::size_t i = 0; i < std::min(lines.size(), SKELETON_LINES); ++i) {
      skeleton += '\n';
      skeleton += lines[i];
    }
    // The skeleton shows the first SKELETON_LINES lines and counts the rest, so a reader can tell
    // that it is not whole.
    if (lines.size() > SKELETON_LINES) skeleton += fmt::format("\n... ({} more)", lines.size() - SKELETON_LINES);
    skeleton += "\n```";
    elements.push_back(std::move(skeleton));
  }
  if (present("callees")) {
    const Json& callees = *symbol_field(symbol, "callees");
    if (!callees.is_array()) throw std::invalid_argument("the field 'callees' of a symbol record must be a list");
    std::vector<std::string> names;
    for (const Json& callee : callees) {
      // Stricter than the related list below: a callee that is no text is an error, while a
      // related record without an fqn is passed over.
      if (!callee.is_string()) {
        throw std::invalid_argument(fmt::format("a callee must be a text, not {}", utils::py_literal(callee)));
      }
      names.push_back(callee.get<std::string>());
    }
    elements.push_back("calls (static): " + budget_join(names, ", "));
  }
  if (present("usage_example")) elements.push_back("usage: " + text_of("usage_example"));
  if (present("related")) {
    const Json& related = *symbol_field(symbol, "related");
    if (!related.is_array()) throw std::invalid_argument("the field 'related' of a symbol record must be a list");
    std::vector<std::string> names;
    for (const Json& entry : related) {
      if (budget_present(symbol_field(entry, "fqn"))) names.push_back(budget_field_text(entry, "fqn"));
    }
    if (!names.empty()) elements.push_back("related: " + budget_join(names, ", "));
  }
  if (present("has_tests")) elements.push_back("has_tests: yes");
  return budget_join(elements, "\n");
}

std::string listed_line(const Json& symbol) {
  const std::int64_t first = budget_field_whole(symbol, "line");
  const std::int64_t last = budget_field_whole(symbol, "end_line");
  std::string span = "L" + std::to_string(first);
  if (last > first) span += "-L" + std::to_string(last);

  std::string summary;
  if (budget_present(symbol_field(symbol, "signature"))) {
    summary = budget_field_text(symbol, "signature");
  } else if (budget_present(symbol_field(symbol, "docstring"))) {
    summary = budget_field_text(symbol, "docstring");
  }
  // Stripping comes before the cut at the first line feed; otherwise a text that opens with a
  // blank line would give an empty summary.
  summary = utils::strip(summary);
  summary = summary.substr(0, summary.find('\n'));
  // The three dots count towards LISTED_CHARS, so a cut summary is no longer than an uncut one may
  // be. Counting code points keeps a multi-byte character from being split.
  if (utils::code_point_length(summary) > LISTED_CHARS) summary = utils::cut_code_points(summary, LISTED_CHARS - 3) + "...";

  std::string line = fmt::format("- `{}` ({}) — {}:{}", budget_field_text(symbol, "fqn"), budget_field_text(symbol, "kind"),
                                 norm(budget_field_text(symbol, "file")), span);
  if (!summary.empty()) line += ": " + summary;
  return line;
}

// No symbols give "" and not a lone heading; callers test for that and then add neither the
// listing nor a separator.
std::string listing(const std::vector<Json>& symbols) {
  if (symbols.empty()) return "";
  std::string text(LISTED_HEADING);
  for (const Json& symbol : symbols) {
    text += '\n';
    text += listed_line(symbol);
  }
  return text;
}

// ---- the token fit

std::vector<std::string> assemble_blocks(const std::vector<std::string>& blocks, std::int64_t budget) {
  // Takes a leading run of blocks and stops at the first that does not fit, even if a later one
  // would: with a budget of 100 and costs 60, 50 and 10, only the first is taken. The first block
  // is taken whatever it costs, so a non-empty input never gives an empty result.
  std::vector<std::string> selected;
  std::int64_t used = 0;
  for (const std::string& block : blocks) {
    const std::int64_t cost = utils::estimate_tokens(block);
    if (!selected.empty() && utils::saturating_add(used, cost) > budget) break;
    selected.push_back(block);
    used = utils::saturating_add(used, cost);
  }
  return selected;
}

// How many leading symbol blocks are shown with their bodies. They may use what the prose leaves
// or the floor share, whichever is more: with a budget of 180, a floor of 62 and prose of 150
// tokens, 30 would be left, so the blocks get 62. As in assemble_blocks, the first block counts
// even when it alone is over.
std::size_t blocks_within(const GroundingParts& parts, std::int64_t budget) {
  // The floor is truncated from the double product: 180 * 0.35 is just under 63.
  const std::int64_t floor = utils::clamped_whole(static_cast<double>(budget) * SYM_BUDGET_FLOOR).value_or(0);
  const std::int64_t left = budget_saturating_sub(budget, utils::estimate_tokens(grounding_prose(parts)));
  const std::int64_t symbol_budget = std::max(floor, left);
  std::size_t count = 0;
  std::int64_t used = 0;
  for (const SymbolBlock& block : parts.blocks) {
    const std::int64_t cost = utils::estimate_tokens(block.text);
    if (count > 0 && utils::saturating_add(used, cost) > symbol_budget) break;
    ++count;
    used = utils::saturating_add(used, cost);
  }
  return count;
}

// Code is chosen first and prose is cut to the remainder, although prose comes first in the text.
// Files, symbols and seeds cover all the candidate blocks, including those whose body or even
// listed line is not in the text.
Grounding assemble_grounding(const GroundingParts& parts, std::int64_t budget) {
  const std::string prose = grounding_prose(parts);
  const std::size_t count = blocks_within(parts, budget);

  std::vector<Json> listed;
  for (std::size_t i = count; i < parts.blocks.size() && i - count < LISTED_MAX; ++i) listed.push_back(parts.blocks[i].symbol);
  const std::string listed_text = listing(listed);

  std::vector<std::string_view> code;
  // These views, and the one on the listing below, point into parts and listed_text, so both must
  // live until the final join.
  for (std::size_t i = 0; i < count; ++i) code.push_back(parts.blocks[i].text);
  if (!listed_text.empty()) code.push_back(listed_text);
  // With a budget of 1000 and code of 700 tokens the prose gets 300; code at or over the budget
  // leaves 0, never a negative room.
  const std::int64_t room =
      std::max<std::int64_t>(0, budget_saturating_sub(budget, utils::estimate_tokens(budget_join(code, kGroundingSeparator))));

  std::vector<std::string_view> shown_texts;
  const std::string cut_prose = truncate_to_tokens(prose, room);
  if (!cut_prose.empty()) shown_texts.push_back(cut_prose);
  for (const std::string_view code_text : code) {
    if (!code_text.empty()) shown_texts.push_back(code_text);
  }

  Grounding grounding;
  grounding.text = budget_join(shown_texts, kGroundingSeparator);
  std::vector<Json> candidates;
  candidates.reserve(parts.blocks.size());
  for (const SymbolBlock& block : parts.blocks) candidates.push_back(block.symbol);
  std::vector<Json> candidate_seeds = symbol_seeds(candidates);

  // The set merges a path named both by the prose and by symbols, and puts the files in sorted
  // order.
  std::set<std::string> files = parts.files;
  for (const Json& record : candidate_seeds) files.insert(record.at("path").get<std::string>());
  grounding.files.assign(files.begin(), files.end());
  for (const Json& candidate : candidates) {
    if (budget_present(symbol_field(candidate, "fqn"))) grounding.symbols.push_back(budget_field_text(candidate, "fqn"));
  }
  grounding.seeds = parts.seeds();
  for (Json& record : candidate_seeds) grounding.seeds.push_back(std::move(record));
  return grounding;
}

// ---- the page_context cap

namespace {

// The JSON text the cap measures: Python's json.dumps with non-ASCII written as itself.
std::string budget_json_text(const Json& value) {
  utils::JsonDumpOptions options;
  options.ensure_ascii = false;
  options.allow_nan = true;
  return utils::json_dumps(value, options);
}

}  // namespace

// Counts quotes and escapes as the answer will carry them: the three characters a, line feed, b
// measure 6, two quotes and a two-character escape included.
std::size_t json_size(const Json& value) { return utils::code_point_length(budget_json_text(value)); }

// Names the first NOTE_ITEMS entries and folds the rest into one count, so three entries too many
// end in "3 more blocks". The order of left_out therefore decides what a reader sees by name.
std::string cap_note(const std::vector<std::string>& left_out, bool ask) {
  std::vector<std::string> named(left_out.begin(), left_out.begin() + static_cast<std::ptrdiff_t>(std::min(left_out.size(), NOTE_ITEMS)));
  if (left_out.size() > NOTE_ITEMS) named.push_back(fmt::format("{} more blocks", left_out.size() - NOTE_ITEMS));
  std::string note = fmt::format("answer capped at {} characters; left out: {}.", PAGE_CONTEXT_MAX_CHARS,
                                 named.empty() ? std::string("nothing that can be left out") : budget_join(named, "; "));
  if (ask) note += kCapAskSentence;
  return note;
}

// Gives one entry or none, so the caller can append it to its list without a test. With 5 bodies
// kept, 3 symbols listed and 10 in all, it says 5 of 10 bodies are left out, 3 of them listed and
// 2 not at all.
std::vector<std::string> code_cut(std::int64_t kept, std::int64_t listed, std::int64_t total) {
  if (kept >= total) return {};
  const std::int64_t without = budget_saturating_sub(total, kept);
  return {fmt::format("the bodies of {} of {} symbol blocks (the lowest ranked; {} of them listed by lines and "
                      "signature, {} not at all)",
                      without, total, listed, budget_saturating_sub(without, listed))};
}

// The largest n from 0 to high that fits, by halving. It relies on fits being true up to some
// point and false after it. Zero is never tested, so a result of 0 may mean that nothing fits, and
// the caller must check that case.
std::int64_t most(std::int64_t high, const std::function<bool(std::int64_t)>& fits) {
  std::int64_t low = 0;
  while (low < high) {
    const std::int64_t gap = high - low;  // positive, so no overflow
    // The midpoint is rounded up. With low 3 and high 4, rounding down would test 3 again, set low
    // to 3 and never end; rounding up tests 4 and settles it.
    const std::int64_t mid = low + gap / 2 + gap % 2;
    if (fits(mid)) {
      low = mid;
    } else {
      high = mid - 1;
    }
  }
  return low;
}

// Chooses the prose of a capped answer in two passes: the first finds the blocks that stay
// regardless and measures the answer with only those, the second admits the others in order while
// space remains for code. A refused block does not end the pass, so a smaller one after it may
// still stay.
FittedProse fit_prose(const GroundingParts& parts, const CandidateSize& size, std::int64_t total) {
  const auto max_chars = static_cast<std::int64_t>(PAGE_CONTEXT_MAX_CHARS);
  const std::set<std::string, std::less<>> first(parts.budget.first.begin(), parts.budget.first.end());
  std::vector<bool> always_kept(parts.prose.size(), false);
  std::vector<FactBlock> always;
  for (std::size_t i = 0; i < parts.prose.size(); ++i) {
    const FactBlock& block = parts.prose[i];
    // A block without a key can be kept here only by its heading.
    bool kept = !block.key.empty() && first.contains(block.key);
    for (const std::string_view heading : kAlwaysKeptHeadings) kept = kept || block.text.starts_with(heading);
    always_kept[i] = kept;
    if (kept) always.push_back(block);
  }
  // Zero bodies with no listed count still means the full listing window, so base already includes
  // the lines of the symbols that would be listed.
  const std::int64_t base = budget_as_whole(size(always, 0, std::nullopt));
  const std::int64_t room = std::max<std::int64_t>(0, max_chars - base);
  // A floor outside [0, 1] is held to it; NaN reads as no floor.
  const double floor = std::isnan(parts.code_floor) ? 0.0 : std::clamp(parts.code_floor, 0.0, 1.0);
  const auto floor_share = static_cast<std::int64_t>(static_cast<double>(room) * floor);
  const std::int64_t with_code = budget_as_whole(size(always, total, std::nullopt));
  // Space is held back for code only as far as code would use it: with a room of 10000 and a floor
  // of 0.4, the share is 4000, but if all the bodies add just 1500, only 1500 is held back and
  // prose may have the rest.
  const std::int64_t reserve = std::min(floor_share, budget_saturating_sub(with_code, base));

  FittedProse fitted;
  std::map<std::string, std::int64_t, std::less<>> spent;
  for (std::size_t i = 0; i < parts.prose.size(); ++i) {
    const FactBlock& block = parts.prose[i];
    const std::optional<double> share = [&]() -> std::optional<double> {
      for (const auto& [key, fraction] : parts.budget.shares) {
        if (key == block.key) return fraction;
      }
      return std::nullopt;
    }();
    // Text and seeds both end up in the answer, so both are charged, in JSON characters.
    const std::int64_t cost =
        budget_as_whole(json_size(Json(block.text))) + budget_as_whole(json_size(Json(block.seeds)));
    // A share is spent per key and not per block: with 0.25 of a room of 8000, a first block of
    // 1500 passes, and a second of 600 under the same key would make 2100 and is dropped. Blocks
    // that always stay skip the test but still use up their key's share.
    const std::int64_t spent_before = spent.contains(block.key) ? spent.find(block.key)->second : 0;
    bool stays = always_kept[i];
    if (!stays) {
      const bool within =
          !share || static_cast<double>(utils::saturating_add(spent_before, cost)) <= *share * static_cast<double>(room);
      if (within) {
        std::vector<FactBlock> candidate = fitted.prose;
        candidate.push_back(block);
        // Measures a whole answer with the blocks kept so far plus this one, and no bodies, since
        // adding up the block costs would miss separators and the other fields.
        stays = utils::saturating_add(budget_as_whole(size(candidate, 0, std::nullopt)), reserve) <= max_chars;
      }
    }
    if (stays) {
      spent[block.key] = utils::saturating_add(spent_before, cost);
      fitted.prose.push_back(block);
    } else {
      fitted.dropped.push_back(block.label());
    }
  }
  return fitted;
}

Json fit_page_context(const Json& result, const GroundingParts& parts, std::int64_t budget) {
  // The size is taken from the text as it would be sent, and the depth is checked before the first
  // copy of the value, not after.
  const std::string text = budget_json_text(result);
  // Copying a value recurses once per level: an answer nests a few levels, never hundreds.
  utils::check_json_depth(text, "a page_context answer");
  if (utils::code_point_length(text) <= PAGE_CONTEXT_MAX_CHARS) return result;
  if (!result.is_object()) {
    throw std::invalid_argument(fmt::format("a page_context answer must be a JSON object, not {}", result.type_name()));
  }

  std::vector<std::string> left_out;
  const auto prior = result.find("prior_markdown");
  // Only a non-empty text is worth dropping; a null or empty prior_markdown would save nothing and
  // is not reported as left out.
  const bool drop_prior = prior != result.end() && prior->is_string() && !prior->get_ref<const std::string&>().empty();
  if (drop_prior) {
    const auto page_id = result.find("page_id");
    left_out.push_back(fmt::format(
        "prior_markdown ({} characters; read the page with wiki(action=\"read\", page_id=\"{}\") before you edit it)",
        utils::code_point_length(prior->get_ref<const std::string&>()),
        page_id == result.end() || page_id->is_null() ? std::string() : budget_plain_text(*page_id)));
    // Tried first because it keeps the grounding whole: if the answer fits without the prior page,
    // nothing else is touched.
    Json without_prior = result;
    without_prior["prior_markdown"] = nullptr;
    without_prior["truncated"] = cap_note(left_out);
    if (json_size(without_prior) <= PAGE_CONTEXT_MAX_CHARS) return without_prior;
  }

  // Everything except the fields that build writes anew. It is copied from the original result, so
  // prior_markdown has to be cleared again below.
  Json fixed = Json::object();
  for (auto item = result.begin(); item != result.end(); ++item) {
    const bool fitted_field = std::find(std::begin(FITTED_FIELDS), std::end(FITTED_FIELDS), item.key()) != std::end(FITTED_FIELDS);
    if (!fitted_field) fixed[item.key()] = item.value();
  }
  if (drop_prior) fixed["prior_markdown"] = nullptr;

  std::vector<Json> symbols;
  symbols.reserve(parts.blocks.size());
  for (const SymbolBlock& block : parts.blocks) symbols.push_back(block.symbol);
  // total is what the token budget allows, all is every candidate. Bodies are searched for only up
  // to total, while the listing and the note are reckoned against all.
  const auto all = static_cast<std::int64_t>(symbols.size());
  const auto total = static_cast<std::int64_t>(blocks_within(parts, budget));

  // How many symbols are listed after count bodies: with 12 symbols and 9 bodies the remaining 3,
  // or LISTED_MAX if that is less.
  const auto window = [&](std::int64_t count) {
    return std::clamp<std::int64_t>(all - count, 0, static_cast<std::int64_t>(LISTED_MAX));
  };
  // Builds a complete answer for a given choice, so that measuring and returning go through the
  // same code. Symbols with a body or a listed line are named in "symbols", but only prose and
  // symbols with a body give citation seeds.
  const auto build = [&](const std::vector<FactBlock>& prose, std::int64_t count, std::int64_t listed,
                         const std::string& note) {
    // The clamps keep count + listed within the symbols, as the iterator ranges and indexes below
    // need.
    count = std::clamp<std::int64_t>(count, 0, all);
    listed = std::clamp<std::int64_t>(listed, 0, all - count);
    const auto bodies = static_cast<std::size_t>(count);
    const auto shown = static_cast<std::size_t>(count + listed);
    std::vector<std::string_view> shown_texts;
    for (const FactBlock& block : prose) {
      if (!block.text.empty()) shown_texts.push_back(block.text);
    }
    for (std::size_t i = 0; i < bodies; ++i) shown_texts.push_back(parts.blocks[i].text);
    const std::string listed_text = listing(std::vector<Json>(symbols.begin() + count, symbols.begin() + shown));
    if (!listed_text.empty()) shown_texts.push_back(listed_text);

    Json names = Json::array();
    for (std::size_t i = 0; i < shown; ++i) {
      if (budget_present(symbol_field(symbols[i], "fqn"))) names.push_back(budget_field_text(symbols[i], "fqn"));
    }
    Json seeds = Json::array();
    for (const FactBlock& block : prose) {
      for (Json& record : citable(block.seeds)) seeds.push_back(std::move(record));
    }
    for (Json& record : symbol_seeds(std::vector<Json>(symbols.begin(), symbols.begin() + count))) {
      seeds.push_back(std::move(record));
    }

    Json answer = fixed;
    answer["grounding"] = budget_join(shown_texts, kGroundingSeparator);
    answer["symbols"] = std::move(names);
    answer["citation_seeds"] = std::move(seeds);
    answer["truncated"] = note;
    return answer;
  };
  // The note depends on the choice being measured, so a text of fixed length stands in for it
  // during the search. The real note can be longer or shorter, which is why the loop at the end
  // measures again.
  const std::string placeholder(NOTE_PLACEHOLDER_CHARS, 'x');
  const CandidateSize size = [&](const std::vector<FactBlock>& prose, std::int64_t count,
                                 std::optional<std::int64_t> listed) {
    return json_size(build(prose, count, listed.value_or(window(count)), placeholder));
  };

  const FittedProse fitted_prose = fit_prose(parts, size, total);
  const auto fits = [&](std::size_t measured) { return measured <= PAGE_CONTEXT_MAX_CHARS; };
  std::int64_t count = most(total, [&](std::int64_t n) { return fits(size(fitted_prose.prose, n, std::nullopt)); });
  std::int64_t listed = window(count);
  // Reached when no body fits or none was allowed. The listing then shrinks on its own, since with
  // zero bodies the full window may be too much as well.
  if (count == 0) listed = most(window(0), [&](std::int64_t n) { return fits(size(fitted_prose.prose, 0, n)); });

  std::string note;
  Json fitted;
  // Each round writes the real note for the current choice and measures the real answer, because
  // both the counts and the note's length change together. A round that does not fit gives up one
  // body, or one listed line once no body is left, so the loop ends at the latest with neither.
  while (true) {
    std::vector<std::string> items = left_out;
    // Code comes after the prior page and before the dropped prose, so it is not the first to be
    // folded into the count when cap_note shortens the list. Using all reports the bodies lost to
    // the token budget too.
    for (std::string& item : code_cut(count, listed, all)) items.push_back(std::move(item));
    items.insert(items.end(), fitted_prose.dropped.begin(), fitted_prose.dropped.end());
    note = cap_note(items, true);
    fitted = build(fitted_prose.prose, count, listed, note);
    if (fits(json_size(fitted)) || count + listed == 0) break;
    if (count > 0) {
      --count;
      // The symbol that just lost its body moves to the head of the listing, so the window is
      // worked out afresh.
      listed = window(count);
    } else {
      --listed;
    }
  }
  // Still over the cap here means that no body and no listed line is left. The answer is returned
  // at that size, and its note says why.
  if (!fits(json_size(fitted))) fitted["truncated"] = note + std::string(kCapOverSentence);
  return fitted;
}

}  // namespace vantel_zorvane::wiki
