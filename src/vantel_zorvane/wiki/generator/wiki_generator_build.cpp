// The generator's build: every page that wants writing written by the text model, or without
// one from its grounding, under one hold of the write lock, then the wiki published.
#include <algorithm>
#include <exception>
#include <future>
#include <set>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "vantel_zorvane/logging/log.h"
#include "vantel_zorvane/utils/pyjson.h"
#include "vantel_zorvane/wiki/author/budgeted_model.h"
#include "vantel_zorvane/wiki/author/model_page.h"
#include "vantel_zorvane/wiki/author/page_contract.h"
#include "vantel_zorvane/wiki/author/page_restore.h"
#include "vantel_zorvane/wiki/author/structural_page.h"
#include "vantel_zorvane/wiki/diagrams/diagrams.h"
#include "vantel_zorvane/wiki/generator/wiki_generator.h"
#include "vantel_zorvane/wiki/plan/page_staleness.h"
#include "vantel_zorvane/wiki/plan/plan_settings.h"
#include "vantel_zorvane/wiki/records/degraded_replies.h"
#include "vantel_zorvane/wiki/records/wiki_text.h"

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
  explicit BuildLockScope(WikiGenerator& held) : generator(held) { generator.acquire_write_lock(); }
  ~BuildLockScope() { generator.release_write_lock(); }
  BuildLockScope(const BuildLockScope&) = delete;
  BuildLockScope& operator=(const BuildLockScope&) = delete;
};

// Puts the build's budgeted model in the generator's place for the build, the given one back
// after it.
class BuildModelScope {
 public:
  BuildModelScope(std::shared_ptr<TextModel>& slot, std::shared_ptr<TextModel> budgeted)
      : slot_(slot), given_(std::exchange(slot, std::move(budgeted))) {}
  ~BuildModelScope() { slot_ = std::move(given_); }
  BuildModelScope(const BuildModelScope&) = delete;
  BuildModelScope& operator=(const BuildModelScope&) = delete;

 private:
  std::shared_ptr<TextModel>& slot_;
  std::shared_ptr<TextModel> given_;
};

// The order of a page's importance: high first; an unknown tier last.
int importance_rank(std::string_view importance) {
  if (importance == "high") return 0;
  if (importance == "medium") return 1;
  if (importance == "low") return 2;
  return 3;
}

// Whether a stored row already holds what a draft would store.
bool build_row_matches(const storage::WikiPage& row, const std::string& title, const storage::WikiPageFields& fields) {
  const Json cache = fields.build_cache ? Json::parse(*fields.build_cache) : Json(nullptr);
  return row.title == title && row.content_hash == fields.content_hash && row.citations == fields.citations &&
         row.source_files == fields.source_files && row.source_hashes == fields.source_hashes &&
         row.symbols == fields.symbols && row.related_pages == fields.related_pages && row.summary == fields.summary &&
         row.description == fields.description && row.build_cache == cache && row.status == fields.status &&
         row.model == fields.model && row.page_type == fields.page_type;
}

// A page whose grounding got its degraded replies: not asked again until the grounding changes.
class RepliesSpent : public std::runtime_error {
 public:
  RepliesSpent() : std::runtime_error("the page's grounding got its degraded replies") {}
};

// Whether a stored page is good: a text a model wrote whose writing found nothing wrong with
// it. A reply that came later and was not stored says nothing of that text.
bool good_stored_page(const storage::WikiPage& row) {
  if (!row.content_hash || row.content_hash->empty() || !row.model || *row.model == STRUCTURAL_MODEL) return false;
  if (!row.build_cache || !row.build_cache->is_object()) return row.status != DEGRADED_STATUS;
  const auto findings = row.build_cache->find("findings");
  return findings == row.build_cache->end() || !findings->is_array() || findings->empty();
}

// Whether a build by a model asks again for a stored page: one written from its grounding
// alone, or degraded (the replies its grounding got are counted when it is drafted).
bool wants_another_reply(const storage::WikiPage& row) {
  return row.model == STRUCTURAL_MODEL || row.status == DEGRADED_STATUS || stored_degraded_reply(row).has_value();
}

// Records a degraded reply on the stored row it did not replace: its status says so (a stale
// page stays stale, its text still describes the code it was written for) and its build cache
// keeps the reply; the text, chunks and time stay.
void keep_degraded_page(storage::Repository& repository, const std::string& branch, const storage::WikiPage& row,
                        const DegradedReply& reply) {
  Json cache = row.build_cache && row.build_cache->is_object() ? *row.build_cache : Json::object();
  cache[std::string(DEGRADED_REPLY_KEY)] = degraded_reply_json(reply);
  const std::string status = row.status == STALE_STATUS ? row.status : std::string(DEGRADED_STATUS);
  repository.wiki.set_wiki_page_state(branch, row.page_id, status, utils::json_dumps(cache));
}

}  // namespace

WikiGenerator::AuthoredText WikiGenerator::model_author(const PagePlan& plan, const Grounding& grounding) {
  const Json contract = page_contract(plan, grounding.text, min_citations_per_page(wiki_config_));
  std::vector<ChatMessage> messages = page_messages(plan, contract, grounding.text);
  AuthoredText written;
  const auto ask = [&](const std::vector<ChatMessage>& asked) {
    ChatReply reply = llm_client_->chat(asked, max_output_tokens_, false);
    ++written.calls;
    written.prompt_tokens += reply.prompt_tokens;
    written.completion_tokens += reply.completion_tokens;
    if (!reply.model.empty()) written.model = reply.model;
    return reply;
  };
  ChatReply reply = ask(messages);
  if (const std::vector<std::string> targets = need_targets(reply.content); !targets.empty()) {
    messages = need_followup(messages, reply.content, fetch_need_context(targets, scope_of(plan)));
    reply = ask(messages);
  }
  std::string content = reply.content;
  // A reply cut at its limit is no whole page: asked once to go on where it stopped, with the
  // room the budget leaves, and stored degraded when it is cut again or no room is left.
  if (reply.cut) {
    try {
      const ChatReply rest = ask(continuation_messages(messages, content));
      content += rest.content;
      reply.cut = rest.cut;
    } catch (const ModelBudgetReached&) {
    }
  }
  if (reply.cut) {
    written.findings.push_back(fmt::format(
        "reply-cut: the model's reply ended at its limit of {} tokens; the page may be incomplete", max_output_tokens_));
  }
  written.content = without_need_markers(content);
  if (written.model.empty()) written.model = "language model";
  if (wiki_setting_bool(wiki_config_, "diagrams", true)) {
    if (const std::optional<std::string> heading = sequence_heading(plan)) {
      if (std::optional<SequenceDiagram> sequence = sequence_diagram(plan, grounding.text)) {
        written.sequence = Diagram{*heading, std::move(sequence->mermaid)};
      }
    }
  }
  return written;
}

std::optional<storage::WikiPage> WikiGenerator::restore_agent_row(const std::string& page_id) {
  const auto found = agent_entries_.find(page_id);
  if (found == agent_entries_.end()) return std::nullopt;
  return restore_page_row(repository_->wiki, branch_, wiki_dir_, found->second, wiki_config_, embedding_engine_);
}

WikiGenerator::BuildReport WikiGenerator::build_wiki(const BuildOptions& options) {
  BuildReport report;
  if (production_paths().empty()) {
    report.warnings.push_back("the index holds no production source files; nothing to document");
    return report;
  }
  const bool use_model = llm_client_ && llm_client_->is_configured();
  // Every call of the build, planning and diagrams included, is counted against its budget.
  const std::int64_t token_budget = max_model_tokens_per_build(wiki_config_);
  const auto budgeted = use_model ? std::make_shared<BudgetedTextModel>(llm_client_, token_budget) : nullptr;
  BuildModelScope model_scope(llm_client_, use_model ? budgeted : llm_client_);
  AgentPreparation prepared = agent_prepare(options.replan, /*by_model=*/use_model);
  for (const auto& [step, why] : failed_steps_) {
    report.warnings.push_back(fmt::format("the model's {} failed ({}); the next build asks it again",
                                          step == PlanStep::grouping ? "grouping of the code pages" : "business context",
                                          why));
  }
  for (const auto& [step, why] : spent_steps_) {
    report.warnings.push_back(fmt::format("the model's {} was refused {} times in a row ({}); it is not asked again",
                                          step == PlanStep::grouping ? "grouping of the code pages" : "business context",
                                          MAX_REFUSED_REPLIES, why));
  }
  BuildLockScope lock(*this);
  Json amendments = prepared.amendments;
  report.citations_repaired = align_store(prepared, options.replan, amendments, /*by_model=*/use_model).repaired;
  // What the plan found (a page ceiling that merged or left out pages, a read that failed)
  // is the build's to say too.
  for (const std::string& warning : plan_warnings()) report.warnings.push_back(warning);

  // A stored page whose file was deleted or emptied is written back from its chunks before
  // anything reads the files.
  try {
    for (const std::string& page_id : write_back_page_files(repository_->wiki, branch_, wiki_dir_)) {
      report.warnings.push_back("the file of page " + page_id + " was missing or empty; written back from the index");
    }
  } catch (const std::exception& error) {
    report.warnings.push_back(std::string("the pages whose files are missing were not written back: ") + error.what());
  }

  // The pages the published manifest names as an agent's, whose files are still there: with
  // their rows lost (an index rebuilt after damage) they are still the agent's, never
  // overwritten by a draft.
  std::set<std::string> agents_files;
  agent_entries_.clear();
  if (const std::optional<Json> published = read_json_object(manifest_path())) {
    const auto listed = published->find("pages");
    if (listed != published->end() && listed->is_array()) {
      for (const Json& entry : *listed) {
        if (!entry.is_object() || entry.value("model", Json()) != Json(AGENT_SESSION_MODEL)) continue;
        const Json id = entry.value("id", Json());
        if (!id.is_string() || !is_safe_page_id(id.get<std::string>())) continue;
        std::error_code error;
        const std::filesystem::path file = wiki_dir_ / "pages" / (id.get<std::string>() + ".md");
        if (std::filesystem::is_regular_file(std::filesystem::symlink_status(file, error))) {
          agents_files.insert(id.get<std::string>());
          agent_entries_[id.get<std::string>()] = entry;
        }
      }
    }
  }

  for (const std::string& page_id : agents_files) {
    if (existing_.contains(page_id)) continue;
    if (std::optional<storage::WikiPage> restored = restore_agent_row(page_id)) {
      existing_[page_id] = std::move(*restored);
      report.warnings.push_back("the agent's page " + page_id + " had no stored row; restored from its file");
    }
  }

  // Detail pages first: the synthesis pages read the digests the detail pages leave.
  std::vector<const PagePlan*> candidates;
  for (const bool synthesis : {false, true}) {
    for (const PagePlan& plan : prepared.plans) {
      if (is_synthesis_page(plan) != synthesis) continue;
      const auto row = existing_.find(plan.page_id);
      // An agent session's page is its author's, forced or not: only save_page replaces it.
      // Without a model, the pages a model wrote are kept too unless the build is forced.
      const bool by_agent = row != existing_.end() ? row->second.model == AGENT_SESSION_MODEL
                                                   : agents_files.contains(plan.page_id);
      const bool authored = row != existing_.end() && row->second.model &&
                            (use_model ? by_agent : *row->second.model != STRUCTURAL_MODEL);
      if (by_agent || (authored && !options.force)) {
        const std::optional<std::string> text = page_file_text(plan.page_id);
        const bool held = text && text->find_first_not_of(" \t\r\n") != std::string::npos;
        if (prepared.stale.contains(plan.page_id)) report.authored_stale.push_back(plan.page_id);
        // Only a page whose text stands is kept; one whose text is gone is named.
        if (by_agent && held) report.kept.push_back(plan.page_id);
        if (by_agent && !held) report.missing.push_back(plan.page_id);
        continue;
      }
      candidates.push_back(&plan);
    }
  }

  // A page of the grounding alone costs milliseconds: without a model every page that wants
  // writing is written. A model's pages cost tokens: wiki.max_pages_per_build bounds them.
  const auto most = static_cast<std::size_t>(max_pages_per_build(wiki_config_));
  const long long threads =
      std::clamp<long long>(wiki_setting_int(wiki_config_, "concurrency", 4), 1, MAX_BUILD_THREADS);
  const auto stopping = [&options] { return options.stopping && options.stopping(); };
  // The synthesis pages the detail pages stored by this build marked stale (their digests
  // changed), read from the store once the detail pages are done.
  std::set<std::string> marked_stale;
  const auto stale = [&](const std::string& page_id) {
    return prepared.stale.contains(page_id) || marked_stale.contains(page_id);
  };
  // A candidate is written when it is due: new, stale, forced, a structural page once a model
  // writes, one whose last reply came back degraded, or (without a model) drafted otherwise
  // than stored. A model is asked only for a page already due: its prose differs every time.
  const auto due_before_drafting = [&](const PagePlan& plan) {
    const auto row = existing_.find(plan.page_id);
    return options.force || row == existing_.end() || stale(plan.page_id) ||
           (use_model && wants_another_reply(row->second));
  };
  const auto due = [&](const PageDraft& draft, const storage::WikiPageFields& fields) {
    const auto row = existing_.find(draft.plan.page_id);
    if (due_before_drafting(draft.plan)) return true;
    return !build_row_matches(row->second, draft.plan.title, fields);
  };
  // The pages the model writes in this build: the due ones by importance (high first, then
  // plan order), so that a cap never leaves the overview, the architecture or the core
  // modules for later; they are still written detail pages first. A page that stands written
  // and only wants another reply (its last one degraded or refused, or written from its
  // grounding alone) comes after every page never written or stale, so that pages a model
  // keeps degrading never keep new ones out.
  // The cap counts the pages the build writes: a chosen page that ends unwritten (its stored
  // text kept, its replies spent) leaves its place to a later one, as does a synthesis page
  // that falls due during the build.
  std::set<std::string> chosen;
  std::size_t spare = 0;
  if (use_model) {
    std::vector<const PagePlan*> ranked;
    for (const PagePlan& plan : prepared.plans) {
      const bool candidate =
          std::ranges::any_of(candidates, [&plan](const PagePlan* listed) { return listed == &plan; });
      if (candidate && due_before_drafting(plan)) ranked.push_back(&plan);
    }
    // A stale page whose last reply was degraded stays stale while its stored text stands, so
    // its degraded reply, not its staleness, decides.
    const auto retried = [&](const PagePlan& plan) {
      const auto row = existing_.find(plan.page_id);
      if (options.force || row == existing_.end() || !page_file_text(plan.page_id)) return false;
      return stored_degraded_reply(row->second).has_value() || (!stale(plan.page_id) && wants_another_reply(row->second));
    };
    std::ranges::stable_sort(ranked, {}, [&retried](const PagePlan* plan) {
      return std::pair<int, int>(retried(*plan) ? 1 : 0, importance_rank(plan->importance));
    });
    for (const PagePlan* plan : ranked) {
      if (chosen.size() >= most) break;
      chosen.insert(plan->page_id);
    }
    spare = most - chosen.size();
  }
  // Whether the model may write a due page now: a chosen one, or one that takes a spare place.
  const auto admitted = [&](const PagePlan& plan) {
    if (chosen.contains(plan.page_id)) return true;
    if (spare == 0) return false;
    --spare;
    chosen.insert(plan.page_id);
    return true;
  };
  WikiBuildResult spent;
  const PageAuthor author = !use_model ? PageAuthor()
                                        : [this, &options](const PagePlan& plan, const Grounding& grounding) {
                                            const auto row = existing_.find(plan.page_id);
                                            if (!options.force && row != existing_.end() &&
                                                replies_spent(stored_degraded_reply(row->second),
                                                              text_hash(grounding.text))) {
                                              throw RepliesSpent();
                                            }
                                            return model_author(plan, grounding);
                                          };
  // The model the build asked, as its replies name it.
  std::string model_name = use_model ? llm_client_->model_name() : std::string(STRUCTURAL_MODEL);
  if (model_name.empty()) model_name = "language model";
  bool budget_noted = false;
  bool digest_warned = false;
  if (digests_unreadable_) {
    report.warnings.push_back("digests: " + *digests_unreadable_);
    digest_warned = true;
  }
  // The endpoint refused the model's credentials: the pages after are left unasked.
  bool refused = false;
  // Batches of `threads` pages are drafted at once, then stored one by one with the lock's
  // heartbeat between pages; nothing is stored while a batch is being drafted.
  std::vector<std::string> written;
  for (const bool synthesis : {false, true}) {
    if (synthesis) {
      for (const storage::WikiPage& row : repository_->wiki.list_wiki_pages(branch_)) {
        if (row.status == STALE_STATUS) marked_stale.insert(row.page_id);
      }
    }
    std::vector<const PagePlan*> phase;
    for (const PagePlan* plan : candidates) {
      if (is_synthesis_page(*plan) == synthesis) phase.push_back(plan);
    }
    for (std::size_t first = 0; first < phase.size(); first += static_cast<std::size_t>(threads)) {
      const std::size_t last = std::min(phase.size(), first + static_cast<std::size_t>(threads));
      if (report.stopped || refused) {
        // Left for the next build: whether they are due is judged then.
        for (std::size_t i = first; i < last; ++i) {
          const PagePlan& plan = *phase[i];
          const auto row = existing_.find(plan.page_id);
          if (row == existing_.end() || stale(plan.page_id) || (use_model && wants_another_reply(row->second))) {
            report.remaining.push_back(plan.page_id);
          }
        }
        continue;
      }
      std::vector<std::future<PageDraft>> drafts;
      for (std::size_t i = first; i < last; ++i) {
        const PagePlan* plan = phase[i];
        if (use_model && !due_before_drafting(*plan)) {
          drafts.emplace_back();
          continue;
        }
        if (use_model && !admitted(*plan)) {
          report.remaining.push_back(plan->page_id);
          drafts.emplace_back();
          continue;
        }
        drafts.push_back(std::async(std::launch::async, [this, plan, &prepared, &author] {
          return draft_page(*plan, std::nullopt, prepared.plans, author);
        }));
      }
      for (std::size_t i = first; i < last; ++i) {
        const std::string& page_id = phase[i]->page_id;
        if (!drafts[i - first].valid()) continue;
        try {
          const PageDraft draft = drafts[i - first].get();
          storage::WikiPageFields fields = page_fields(draft, prepared, STRUCTURAL_MODEL, Json::object());
          if (!due(draft, fields)) continue;
          if (report.stopped || refused) {
            report.remaining.push_back(page_id);
            continue;
          }
          if (draft.written.calls > 0 && !draft.written.model.empty()) model_name = draft.written.model;
          if (use_model && !draft.findings.empty()) {
            const auto row = existing_.find(page_id);
            const std::optional<storage::WikiPage> stored =
                row == existing_.end() ? std::nullopt : std::optional<storage::WikiPage>(row->second);
            const DegradedReply reply =
                next_degraded_reply(stored ? stored_degraded_reply(*stored) : std::nullopt, draft.findings,
                                    text_hash(draft.grounding.text), draft.mendable);
            // A degraded reply never replaces a good page, and a refusal no stored page at all:
            // the stored text stays, its row records the reply.
            if (stored && page_file_text(page_id) && (draft.refused || good_stored_page(*stored))) {
              keep_degraded_page(*repository_, branch_, *stored, reply);
              report.warnings.push_back(
                  fmt::format("page '{}' keeps its stored text; the model's reply was degraded: {}", page_id,
                              fmt::join(draft.findings, "; ")));
              if (!replies_spent(reply, reply.grounding_hash)) report.remaining.push_back(page_id);
              ++spare;
              write_lock().refresh();
              if (stopping()) report.stopped = true;
              continue;
            }
            Json cache = Json::parse(fields.build_cache.value_or("{}"));
            cache[std::string(DEGRADED_REPLY_KEY)] = degraded_reply_json(reply);
            fields.build_cache = utils::json_dumps(cache);
          }
          // One warning for the build: every later page's digest is refused for the same reason.
          if (const std::optional<std::string> lost = store_draft(draft, fields, prepared); lost && !digest_warned) {
            report.warnings.push_back("digests: " + *lost);
            digest_warned = true;
          }
          written.push_back(page_id);
          if (draft.written.calls > 0 && !draft.refused) spent.used_llm = true;
          for (const std::string& finding : draft.findings) {
            report.warnings.push_back(fmt::format("page '{}' is degraded: {}", page_id, finding));
          }
        } catch (const RepliesSpent&) {
          // Its stored text stands (the structural draft of a refused page); its place goes on.
          ++spare;
        } catch (const TextModelStopped& error) {
          if (!report.stopped) {
            report.warnings.push_back(fmt::format("the build stopped at page '{}': {}", page_id, error.what()));
          }
          report.stopped = true;
          report.remaining.push_back(page_id);
        } catch (const TextModelRefused& error) {
          if (!refused) {
            report.warnings.push_back(
                fmt::format("the build stopped asking the model at page '{}': {}", page_id, error.what()));
          }
          refused = true;
          report.remaining.push_back(page_id);
        } catch (const ModelBudgetReached&) {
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
        if (stopping()) report.stopped = true;
      }
    }
  }
  if (written.empty() && !report.remaining.empty() && !refused && !budget_noted && !report.stopped) {
    report.warnings.push_back(fmt::format(
        "the build wrote no page while {} wait: the model's replies to the pages it asked were degraded or refused, "
        "and those pages keep their stored text; wiki.max_pages_per_build ({}) bounds the pages one build asks for",
        report.remaining.size(), most));
  }
  if (!report.missing.empty()) {
    report.warnings.push_back(fmt::format(
        "the text of {} is gone: its file is missing or empty and the index holds none of it; an agent session "
        "writes it again (save_page)",
        fmt::join(report.missing, ", ")));
  }
  report.written = std::move(written);
  report.model = model_name;
  if (budgeted) {
    const ModelSpending cost = budgeted->spent();
    report.model_calls = cost.calls;
    spent.tokens_in = cost.prompt_tokens;
    spent.tokens_out = cost.completion_tokens;
  }
  report.prompt_tokens = spent.tokens_in;
  report.completion_tokens = spent.tokens_out;

  // A build that wrote no page keeps the published build's commit, time and token counts.
  if (std::optional<std::string> failed = publish_stored(model_name, spent, /*wrote=*/!report.written.empty())) {
    report.warnings.push_back(std::move(*failed));
  }
  report.page_count = static_cast<std::int64_t>(repository_->wiki.list_wiki_pages(branch_).size());
  if (!report.remaining.empty()) {
    report.next_step = fmt::format("wiki(action=\"generate\") writes the {} left: {}",
                                   report.remaining.size() == 1 ? std::string("page")
                                                                : fmt::format("{} pages", report.remaining.size()),
                                   fmt::join(report.remaining, ", "));
  }
  build_logger().info("wiki build of {}: {} page(s) written, {} waiting", branch_, report.written.size(),
                      report.remaining.size());
  return report;
}

}  // namespace vantel_zorvane::wiki
