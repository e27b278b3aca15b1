// The generator's build: every page that wants writing written by the text model, or without
// one from its grounding, under one hold of the write lock, then the wiki published.
#include <algorithm>
#include <atomic>
#include <exception>
#include <future>
#include <stdexcept>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "vantel_zorvane/logging/log.h"
#include "vantel_zorvane/wiki/model_page.h"
#include "vantel_zorvane/wiki/page_contract.h"
#include "vantel_zorvane/wiki/plan_settings.h"
#include "vantel_zorvane/wiki/structural_page.h"
#include "vantel_zorvane/wiki/wiki_generator.h"

namespace vantel_zorvane::wiki {

namespace {

// The most threads one build grounds pages on.
inline constexpr long long MAX_BUILD_THREADS = 16;

const logging::Logger& build_logger() {
  static const logging::Logger logger("vantel_zorvane.wiki.build");
  return logger;
}

struct BuildLockScope {
  WikiGenerator& generator;
  // If acquire_write_lock throws, the object was never constructed and the destructor does not
  // run, so a lock that was not obtained is not released.
  explicit BuildLockScope(WikiGenerator& held) : generator(held) { generator.acquire_write_lock(); }
  ~BuildLockScope() { generator.release_write_lock(); }
  BuildLockScope(const BuildLockScope&) = delete;
  BuildLockScope& operator=(const BuildLockScope&) = delete;
};

// A page the build's model tokens would pass: left for the next build.
class ModelBudgetReached : public std::runtime_error {
 public:
  ModelBudgetReached() : std::runtime_error("the build's model token budget is spent") {}
};

// Whether a stored row already holds what a draft would store.
bool build_row_matches(const storage::WikiPage& row, const std::string& title, const storage::WikiPageFields& fields) {
  // An absent build cache compares as JSON null. Text that does not parse throws, which build_wiki
  // catches for that page alone, as it calls this inside its per-page try.
  const Json cache = fields.build_cache ? Json::parse(*fields.build_cache) : Json(nullptr);
  return row.title == title && row.content_hash == fields.content_hash && row.citations == fields.citations &&
         row.source_files == fields.source_files && row.source_hashes == fields.source_hashes &&
         row.symbols == fields.symbols && row.related_pages == fields.related_pages && row.summary == fields.summary &&
         row.description == fields.description && row.build_cache == cache && row.status == fields.status &&
         row.model == fields.model && row.page_type == fields.page_type;
}

}  // namespace

// Asks the model once, and once more when the first reply names things it needs; the token counts
// of both calls add up, so 1200 and 300 prompt tokens give 1500. Several drafting threads run this
// at the same time on one generator, so whatever it uses there, the client included, must bear
// concurrent calls.
WikiGenerator::AuthoredText WikiGenerator::model_author(const PagePlan& plan, const Grounding& grounding) {
  const Json contract = page_contract(plan, grounding.text, min_citations_per_page(wiki_config_));
  const std::vector<ChatMessage> messages = page_messages(plan, contract, grounding.text);
  ChatReply reply = llm_client_->chat(messages, max_output_tokens_, false);
  AuthoredText written;
  written.calls = 1;
  written.prompt_tokens = reply.prompt_tokens;
  written.completion_tokens = reply.completion_tokens;
  const std::vector<std::string> targets = need_targets(reply.content);
  if (!targets.empty()) {
    const std::vector<Json> context = fetch_need_context(targets, scope_of(plan));
    // The follow-up repeats the conversation with the fetched context, and its reply replaces the
    // first one whole, cut flag included: a first reply that was cut leaves no finding if the
    // second is complete.
    const ChatReply second = llm_client_->chat(need_followup(messages, reply.content, context), max_output_tokens_, false);
    written.calls = 2;
    written.prompt_tokens += second.prompt_tokens;
    written.completion_tokens += second.completion_tokens;
    reply.content = second.content;
    reply.cut = second.cut;
    if (!second.model.empty()) reply.model = second.model;
  }
  // A reply cut at its token limit is no whole page: kept, and stored degraded.
  if (reply.cut) {
    written.findings.push_back(fmt::format(
        "reply-cut: the model's reply ended at its limit of {} tokens; the page may be incomplete", max_output_tokens_));
  }
  // There is no third call, so a second reply that still asks for context has its requests dropped
  // here.
  written.content = without_need_markers(reply.content);
  written.model = reply.model.empty() ? std::string("language model") : reply.model;
  return written;
}

// Prepares the plans, takes the write lock, picks the candidate pages, drafts them in parallel
// batches and stores them one at a time on the calling thread, then publishes. A failure while
// drafting or storing one page ends in the report, not in an exception to the caller.
WikiGenerator::BuildReport WikiGenerator::build_wiki(const BuildOptions& options) {
  BuildReport report;
  if (production_paths().empty()) {
    report.warnings.push_back("the index holds no production source files; nothing to document");
    return report;
  }
  AgentPreparation prepared = agent_prepare(options.replan);
  // Held until the function returns or throws, so storing, publishing and the final page count all
  // happen under one hold.
  BuildLockScope lock(*this);
  Json amendments = prepared.amendments;
  report.citations_repaired = align_store(prepared, options.replan, amendments).repaired;

  const bool use_model = llm_client_ && llm_client_->is_configured();
  // Detail pages first: the synthesis pages read the digests the detail pages leave.
  std::vector<const PagePlan*> candidates;
  for (const bool synthesis : {false, true}) {
    for (const PagePlan& plan : prepared.plans) {
      if (is_synthesis_page(plan) != synthesis) continue;
      const auto row = existing_.find(plan.page_id);
      // Without a model only pages no author wrote are written; with one, those an agent did not.
      const bool authored = row != existing_.end() && row->second.model &&
                            (use_model ? *row->second.model == AGENT_SESSION_MODEL
                                       : *row->second.model != STRUCTURAL_MODEL);
      // A row with no model name counts as unauthored. A page kept for its author is only reported
      // when stale; force makes it a candidate anyway.
      if (authored && !options.force) {
        if (prepared.stale.contains(plan.page_id)) report.authored_stale.push_back(plan.page_id);
        continue;
      }
      // These pointers aim into prepared.plans, which must not grow or be reordered until the last
      // batch is stored.
      candidates.push_back(&plan);
    }
  }

  const auto most = static_cast<std::size_t>(max_pages_per_build(wiki_config_));
  // The lower bound matters as much as the upper: a setting of 0 becomes 1, since a batch step of
  // 0 would never advance the loop below; 40 becomes 16.
  const long long threads =
      std::clamp<long long>(wiki_setting_int(wiki_config_, "concurrency", 4), 1, MAX_BUILD_THREADS);
  const auto stopping = [&options] { return options.stopping && options.stopping(); };
  // A candidate is written when it is due: new, stale, forced, a structural page once a model
  // writes, or (without a model) drafted otherwise than stored. A model is asked only for a
  // page already due: its prose differs every time.
  const auto due_before_drafting = [&](const PagePlan& plan) {
    const auto row = existing_.find(plan.page_id);
    return options.force || row == existing_.end() || prepared.stale.contains(plan.page_id) ||
           (use_model && row->second.model == STRUCTURAL_MODEL);
  };
  const auto due = [&](const PageDraft& draft, const storage::WikiPageFields& fields) {
    const auto row = existing_.find(draft.plan.page_id);
    // This test must come first: it is true for a page without a row, so row is dereferenced below
    // only when it exists.
    if (due_before_drafting(draft.plan)) return true;
    return !build_row_matches(row->second, draft.plan.title, fields);
  };
  WikiBuildResult spent;
  // Atomic because the drafting threads add to it concurrently; the totals in spent are touched
  // only by the storing thread.
  std::atomic<std::int64_t> tokens{0};
  const std::int64_t token_budget = max_model_tokens_per_build(wiki_config_);
  const PageAuthor author = !use_model ? PageAuthor() : [this, &tokens, token_budget](const PagePlan& plan,
                                                                                      const Grounding& grounding) {
    // Checked before a page, not during it, so pages already under way finish and may pass the
    // budget. With a budget of 100000 and 95000 spent, four pages starting together all go ahead;
    // the next one to start after them throws.
    if (tokens.load() >= token_budget) throw ModelBudgetReached();
    AuthoredText written = model_author(plan, grounding);
    tokens += written.prompt_tokens + written.completion_tokens;
    return written;
  };
  std::string model_name = STRUCTURAL_MODEL;
  bool budget_noted = false;
  // Batches of `threads` pages are drafted at once, then stored one by one with the lock's
  // heartbeat between pages; nothing is stored while a batch is being drafted.
  std::vector<std::string> written;
  for (const bool synthesis : {false, true}) {
    std::vector<const PagePlan*> phase;
    for (const PagePlan* plan : candidates) {
      if (is_synthesis_page(*plan) == synthesis) phase.push_back(plan);
    }
    // Batches do not cross the two phases: with 4 threads and 5 detail pages, a batch of 4 and a
    // batch of 1 are stored before the first synthesis page is drafted.
    for (std::size_t first = 0; first < phase.size(); first += static_cast<std::size_t>(threads)) {
      const std::size_t last = std::min(phase.size(), first + static_cast<std::size_t>(threads));
      // Goes on through the later batches instead of breaking out, so that their new and stale
      // pages are still listed as remaining.
      if (report.stopped || written.size() >= most) {
        // Left for the next build: whether they are due is judged then.
        for (std::size_t i = first; i < last; ++i) {
          const PagePlan& plan = *phase[i];
          if (!existing_.contains(plan.page_id) || prepared.stale.contains(plan.page_id)) {
            report.remaining.push_back(plan.page_id);
          }
        }
        continue;
      }
      std::vector<std::future<PageDraft>> drafts;
      for (std::size_t i = first; i < last; ++i) {
        const PagePlan* plan = phase[i];
        if (use_model && !due_before_drafting(*plan)) {
          // An empty future keeps drafts aligned with phase, as the storing loop finds a page's
          // draft at i - first; it skips such entries because get() needs a valid future.
          drafts.emplace_back();
          continue;
        }
        // The async policy forces a thread of its own; the default could defer the work to get()
        // and draft pages one after another. The references stay valid even if an exception leaves
        // the loop, because the destructor of such a future waits for its thread.
        drafts.push_back(std::async(std::launch::async, [this, plan, &prepared, &author] {
          return draft_page(*plan, std::nullopt, prepared.plans, author);
        }));
      }
      for (std::size_t i = first; i < last; ++i) {
        const std::string& page_id = phase[i]->page_id;
        if (!drafts[i - first].valid()) continue;
        try {
          // Waits for the draft and rethrows here what its thread threw. Results are taken in plan
          // order, whichever draft finishes first.
          const PageDraft draft = drafts[i - first].get();
          // Counted before the checks below, so a draft that is not stored still shows its cost in
          // the report.
          spent.tokens_in += draft.written.prompt_tokens;
          spent.tokens_out += draft.written.completion_tokens;
          report.model_calls += draft.written.calls;
          const storage::WikiPageFields fields = page_fields(draft, prepared, STRUCTURAL_MODEL, Json::object());
          // Without a model, an unchanged page ends here, neither written nor remaining.
          if (!due(draft, fields)) continue;
          // The cap can fall inside a batch: with a cap of 10 and 4 threads, the third batch may
          // store two pages and leave its other two as remaining.
          if (report.stopped || written.size() >= most) {
            report.remaining.push_back(page_id);
            continue;
          }
          store_draft(draft, fields, prepared);
          written.push_back(page_id);
          if (draft.written.calls > 0) {
            spent.used_llm = true;
            // The last stored page that took a model call names the model for the report and for
            // publishing.
            model_name = draft.written.model;
          }
          for (const std::string& finding : draft.findings) {
            report.warnings.push_back(fmt::format("page '{}' is degraded: {}", page_id, finding));
          }
        } catch (const TextModelStopped& error) {
          // Several drafts of one batch can stop together; only the first adds a warning, while
          // every one is listed as remaining.
          if (!report.stopped) {
            report.warnings.push_back(fmt::format("the build stopped at page '{}': {}", page_id, error.what()));
          }
          report.stopped = true;
          report.remaining.push_back(page_id);
        } catch (const ModelBudgetReached&) {
          // This handler must stay ahead of the std::exception one, from which ModelBudgetReached
          // derives; otherwise each page left over would be warned about as a failure.
          report.remaining.push_back(page_id);
          if (!budget_noted) {
            report.warnings.push_back(fmt::format(
                "the build reached wiki.max_model_tokens_per_build ({} tokens); the pages left wait for the next build",
                token_budget));
            budget_noted = true;
          }
        } catch (const std::exception& error) {
          const std::string warning = fmt::format("page '{}' was not written: {}", page_id, error.what());
          build_logger().log(logging::LogLevel::warning, warning);
          report.warnings.push_back(warning);
          report.remaining.push_back(page_id);
        }
        write_lock().refresh();
        // The flag is not cleared again. Drafts of this batch already running are still waited for
        // and counted, but no longer stored.
        if (stopping()) report.stopped = true;
      }
    }
  }
  report.written = std::move(written);
  report.model = model_name;
  report.prompt_tokens = spent.tokens_in;
  report.completion_tokens = spent.tokens_out;

  // Runs after a stopped build too, so the pages stored before the stop are published. A failure
  // comes back as text and becomes a warning.
  if (std::optional<std::string> failed = publish_stored(model_name, spent)) {
    report.warnings.push_back(std::move(*failed));
  }
  // Counts the branch's stored pages, earlier builds' included, not just those written now.
  report.page_count = static_cast<std::int64_t>(repository_->wiki.list_wiki_pages(branch_).size());
  build_logger().info("wiki build of {}: {} page(s) written, {} waiting", branch_, report.written.size(),
                      report.remaining.size());
  return report;
}

}  // namespace vantel_zorvane::wiki
