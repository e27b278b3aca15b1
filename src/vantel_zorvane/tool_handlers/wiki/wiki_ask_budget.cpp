/*
 * Builds the ask answer and, when a token budget is set, searches for a form of it that stays
 * within the limit. wiki_ask_response makes one AskCandidates, whose assemble builds a complete
 * answer for each attempt, so that encoded_size also measures freshness, save fields and next
 * steps. AskCandidates holds a reference to the input: clearing input.memories or input.code
 * between two calls of fit is what makes the later attempts smaller. Within one attempt, fit
 * settles how many sections stay and how long each excerpt is.
 */
#include "vantel_zorvane/tool_handlers/wiki/wiki_ask_budget.h"

#include <set>

#include "vantel_zorvane/tool_handlers/answer/answer_builders.h"
#include "vantel_zorvane/tool_handlers/answer/freshness.h"
#include "vantel_zorvane/tool_handlers/answer/next_steps.h"
#include "vantel_zorvane/utils/pyjson.h"
#include "vantel_zorvane/utils/pytext.h"

namespace vantel_zorvane::tool_handlers {

namespace {

// A section's value as text: missing, null and empty as "".
std::string ask_budget_text(const Json& section, const char* key) {
  const auto found = section.find(key);
  if (found == section.end() || found->is_null()) return "";
  if (found->is_string()) return found->get<std::string>();
  return utils::py_str(*found);
}

// One call's state: the candidate builder over the sections, their full excerpts and the
// stale pages.
class AskCandidates {
 public:
  explicit AskCandidates(WikiAskInput& input) : input_(input) {
    std::set<std::string> seen;
    for (const Json& section : input_.sections) {
      // One entry per section in the same order, since assemble pairs excerpts and sections by
      // index.
      full_.push_back(trimmed_excerpt(ask_budget_text(section, "excerpt"), ASK_EXCERPT_CHARS));
      std::string page = ask_budget_text(section, "page_id");
      if (!page.empty() && seen.insert(page).second) pages_.push_back(std::move(page));
    }
    // Asked once here with the distinct page ids, because fit may build dozens of candidates and
    // each of them then only looks into stale_.
    if (input_.stale_of && !pages_.empty()) {
      for (std::string& id : input_.stale_of(pages_)) stale_.insert(std::move(id));
    }
  }

  const std::vector<std::string>& full() const { return full_; }

  Json assemble(const std::vector<std::string>& excerpts, bool truncated) const {
    WikiAskParts parts;
    parts.mode = input_.mode;
    parts.query = input_.query;
    parts.answer = input_.answer;
    std::vector<std::string> read_pages;
    std::vector<std::string> stale_read;
    // The number of excerpts sets how many sections go in: two excerpts for five sections give the
    // two best.
    for (std::size_t i = 0; i < excerpts.size() && i < input_.sections.size(); ++i) {
      Json section = input_.sections[i];
      section["excerpt"] = excerpts[i];
      const std::string page = ask_budget_text(input_.sections[i], "page_id");
      section["stale"] = !page.empty() && stale_.contains(page);
      if (!page.empty() && std::find(read_pages.begin(), read_pages.end(), page) == read_pages.end()) {
        read_pages.push_back(page);
        // Freshness covers the pages of the sections in this candidate, not those of dropped
        // sections.
        if (stale_.contains(page)) stale_read.push_back(page);
      }
      parts.sections.push_back(std::move(section));
    }
    parts.citations = input_.citations;
    parts.model = input_.model;
    parts.tokens = input_.tokens;
    parts.note = input_.note;
    parts.decisions = input_.decisions;
    parts.code = input_.code;
    parts.memories = input_.memories;
    parts.truncated = truncated;
    Json result = build_wiki_ask_response(parts);
    if (input_.save_fields.is_object()) {
      for (const auto& [key, value] : input_.save_fields.items()) result[key] = value;
    }
    FreshnessFacts facts;
    facts.wiki_stale_pages = stale_read;
    add_freshness(result, freshness_block(facts));
    if (truncated && !pages_.empty()) {
      result[std::string(NEXT_STEPS_KEY)] =
          Json::array({step("wiki", ASK_CUT_REASON, Json{{"action", "read"}, {"page_id", pages_.front()}})});
    }
    return result;
  }

  // The fitting: the sections that take part, each excerpt the longest that leaves the
  // sections below their least room, then bottom sections dropped while it does not fit.
  std::pair<Json, std::vector<std::string>> fit(std::int64_t limit) const {
    const auto size = [](const Json& result) { return static_cast<std::int64_t>(encoded_size(result)); };
    std::size_t count = full_.size();
    // Each section is counted with an empty excerpt plus 200 bytes of room. If five sections take
    // 3200 bytes that way and the limit is 4000, 3200 + 1000 is over, so the fifth goes and four
    // are measured. One section stays here whatever the limit.
    while (count > 1 && size(assemble(std::vector<std::string>(count), true)) +
                                static_cast<std::int64_t>(count * ASK_MIN_EXCERPT_CHARS) >
                            limit) {
      --count;
    }
    std::vector<std::string> excerpts(count);
    for (std::size_t i = 0; i < count; ++i) {
      // The excerpts below this one are still empty, so their room is added by hand: of three
      // sections the first leaves 2 * 200 = 400 bytes and the last leaves none.
      const auto reserve = static_cast<std::int64_t>((count - i - 1) * ASK_MIN_EXCERPT_CHARS);
      const auto room = [&](std::size_t chars) {
        excerpts[i] = trimmed_excerpt(full_[i], chars);
        return size(assemble(excerpts, true)) + reserve <= limit;
      };
      std::size_t low = 0;
      std::size_t high = utils::code_point_length(full_[i]);
      while (low < high) {
        // Rounding up lets the search end: with low 4 and high 5 it tries 5, where rounding down
        // would try 4 forever.
        const std::size_t middle = (low + high + 1) / 2;
        if (room(middle)) {
          low = middle;
        } else {
          high = middle - 1;
        }
      }
      // room also writes excerpts[i], and the last probe may be one that failed, so the chosen
      // length is set again. The search does not probe length 0, hence the check of the total
      // below.
      room(low);
    }
    Json result = assemble(excerpts, true);
    // This may end with no sections and still be over the limit, as the answer text is not
    // shortened.
    while (size(result) > limit && !excerpts.empty()) {
      excerpts.pop_back();
      result = assemble(excerpts, true);
    }
    return {std::move(result), std::move(excerpts)};
  }

 private:
  WikiAskInput& input_;
  std::vector<std::string> full_;
  std::vector<std::string> pages_;
  std::set<std::string> stale_;
};

}  // namespace

std::size_t encoded_size(const Json& result) {
  utils::JsonDumpOptions escaped;
  escaped.ensure_ascii = true;
  // The two forms weigh characters differently: "…" takes 3 bytes as UTF-8 but 6 when escaped.
  return std::max(tool_result_text(result).size(), utils::json_dumps(result, escaped).size());
}

std::string trimmed_excerpt(std::string_view text, std::size_t chars) {
  if (utils::code_point_length(text) <= chars) return std::string(text);
  if (chars <= 1) return "";
  const std::u32string points = utils::to_code_points(text);
  std::ptrdiff_t cut = -1;
  // Finds the last space that leaves one point for the ellipsis. "alpha beta gamma" cut to 12 has
  // spaces at 5 and 10 and becomes "alpha beta…".
  for (std::size_t i = 0; i + 1 < chars; ++i) {
    if (points[i] == U' ') cut = static_cast<std::ptrdiff_t>(i);
  }
  // No space (-1), or one in the first half, would lose too much text, so the cut falls inside a
  // word instead.
  if (cut < static_cast<std::ptrdiff_t>(chars / 2)) cut = static_cast<std::ptrdiff_t>(chars - 1);
  std::u32string kept = points.substr(0, static_cast<std::size_t>(cut));
  while (!kept.empty() && utils::is_space(kept.back())) kept.pop_back();
  return utils::from_code_points(kept) + "\u2026";
}

Json wiki_ask_response(WikiAskInput input) {
  AskCandidates candidates(input);
  const std::vector<std::string>& full = candidates.full();
  if (!input.token_budget) return candidates.assemble(full, false);
  // A budget of 1000 tokens gives 4000 bytes, or 3488 when the reserve applies.
  const bool reserved = input.mode == "deep" && !input.save_fields.is_object();
  const std::int64_t limit = *input.token_budget * BYTES_PER_TOKEN - (reserved ? DEEP_SAVE_RESERVE_BYTES : 0);
  Json whole = candidates.assemble(full, false);
  if (static_cast<std::int64_t>(encoded_size(whole)) <= limit) return whole;

  bool dropped = false;
  Json result;
  std::vector<std::string> excerpts;
  // The first pass drops nothing, the second clears the memories and the third the code as well.
  // The loop stops once the answer fits and the best section keeps 200 characters, or its whole
  // excerpt when that is shorter; otherwise the last attempt stands.
  for (const char* attachment : {"", "memories", "code"}) {
    Json* field = attachment == std::string_view("memories") ? &input.memories
                  : attachment == std::string_view("code")   ? &input.code
                                                             : nullptr;
    if (field != nullptr) {
      if (!field->is_null()) dropped = true;
      *field = nullptr;
    }
    std::tie(result, excerpts) = candidates.fit(limit);
    const bool best_kept =
        full.empty() || (!excerpts.empty() && utils::code_point_length(excerpts.front()) >=
                                                  std::min(utils::code_point_length(full.front()), ASK_MIN_EXCERPT_CHARS));
    if (best_kept && static_cast<std::int64_t>(encoded_size(result)) <= limit) break;
  }
  if (dropped || excerpts != full) return result;
  // Nothing was cut: the untruncated form goes when it fits too ("false" is a byte longer
  // than "true").
  Json untruncated = candidates.assemble(excerpts, false);
  // When neither form fits, the untruncated one goes, since nothing was left out.
  if (static_cast<std::int64_t>(encoded_size(untruncated)) <= limit ||
      static_cast<std::int64_t>(encoded_size(result)) > limit) {
    return untruncated;
  }
  return result;
}

}  // namespace vantel_zorvane::tool_handlers
