// The generator's agent-session save: an agent's page or section, finished, held to the
// citation minimum and stored through the build's path, then the wiki republished.
#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "vantel_zorvane/logging/log.h"
#include "vantel_zorvane/utils/best_effort.h"
#include "vantel_zorvane/utils/files_below.h"
#include "vantel_zorvane/utils/pyjson.h"
#include "vantel_zorvane/utils/pytext.h"
#include "vantel_zorvane/wiki/author/model_page.h"
#include "vantel_zorvane/wiki/author/page_finish.h"
#include "vantel_zorvane/wiki/author/page_title.h"
#include "vantel_zorvane/wiki/author/section_edit.h"
#include "vantel_zorvane/wiki/author/structural_page.h"
#include "vantel_zorvane/wiki/cite/wiki_links.h"
#include "vantel_zorvane/wiki/generator/wiki_generator.h"
#include "vantel_zorvane/wiki/ground/outline_facts.h"
#include "vantel_zorvane/wiki/ground/page_digests.h"
#include "vantel_zorvane/wiki/lint/page_type_lint.h"
#include "vantel_zorvane/wiki/lint/wiki_lint.h"
#include "vantel_zorvane/wiki/plan/page_staleness.h"
#include "vantel_zorvane/wiki/plan/plan_record.h"
#include "vantel_zorvane/wiki/plan/plan_settings.h"
#include "vantel_zorvane/wiki/publish/page_chunks.h"
#include "vantel_zorvane/wiki/records/agent_answers.h"
#include "vantel_zorvane/wiki/records/page_sections.h"
#include "vantel_zorvane/wiki/records/prose_words.h"
#include "vantel_zorvane/wiki/records/wiki_text.h"

namespace vantel_zorvane::wiki {

namespace {

namespace fs = std::filesystem;

// Takes an agent's page or section from raw text to a stored, published page. save_agent_page
// takes the write lock and hands over to agent_save_locked, which prepares the plan afresh,
// settles the title, splices in a section if one is named and has draft_page finish the text. A
// draft under the citation minimum is turned away before its file or row is written. Otherwise
// page_fields and store_draft write file, row, chunks and digest, and publish_stored refreshes
// index, manifest and wiki state. draft_page can also take its text from an author callback or
// build it from grounding alone.
inline constexpr const char* AGENT_MODEL = AGENT_SESSION_MODEL;
inline constexpr const char* CONTENT_REQUIRED = "content is required";
inline constexpr const char* POST_SAVE_FAILED = "post-save index/state refresh failed";

const logging::Logger& save_logger() {
  static const logging::Logger logger("vantel_zorvane.wiki.agent_session");
  return logger;
}

// A page without files of its own takes the files its grounding drew on, so that its
// staleness follows them.
void backfill_source_files(PagePlan& plan, const std::vector<std::string>& grounding_files) {
  // Files the plan already names are kept as they are.
  if (!plan.source_files.empty()) return;
  std::vector<std::string> files = grounding_files;
  // std::unique drops adjacent duplicates only, so the sort must come first: b, a, b becomes a, b.
  std::sort(files.begin(), files.end());
  files.erase(std::unique(files.begin(), files.end()), files.end());
  plan.source_files = std::move(files);
}

// The lint summary the published manifest carries, to keep it in a save's publish.
std::optional<Json> save_prior_lint(const fs::path& manifest_path) {
  // A manifest that cannot be read, or whose stats or lint is absent or not an object, gives no
  // lint summary instead of an error.
  const std::optional<Json> manifest = read_json_object(manifest_path);
  if (!manifest) return std::nullopt;
  const auto stats = manifest->find("stats");
  if (stats == manifest->end() || !stats->is_object()) return std::nullopt;
  const auto lint = stats->find("lint");
  if (lint == stats->end() || !lint->is_object()) return std::nullopt;
  return *lint;
}

}  // namespace

// Checks the content before taking the lock, so a blank save fails without contending for it. Busy
// and branch-mismatch errors come back as an error object, not as exceptions.
Json WikiGenerator::save_agent_page(const std::string& page_id, const std::string& content,
                                    const std::optional<std::string>& section,
                                    const std::optional<std::string>& title) {
  if (utils::strip(content).empty()) return Json{{"error", CONTENT_REQUIRED}};
  try {
    acquire_write_lock();
  } catch (const WikiBusyError& error) {
    return Json{{"error", error.what()}};
  } catch (const WikiBranchMismatch& error) {
    return Json{{"error", error.what()}};
  }
  // Declared after the lock is held, so it never releases a lock that was not taken. It lives
  // until the function returns, so the handler below still runs under the lock.
  struct Release {
    WikiGenerator& generator;
    ~Release() { generator.release_write_lock(); }
  } release{*this};
  try {
    return agent_save_locked(page_id, content, section, title);
  } catch (const utils::LinkRefused& link) {
    // A link at the page's file (written before its row) or at a file of the wiki the save
    // writes refuses the save, by name.
    return Json{{"error", "page '" + page_id + "' was not saved: " + link.what()}};
  }
}

// Returns either an error object or the whole page's new text with warnings, so that
// agent_save_locked can go on as if a full page had been sent. The page's file is read, not
// changed.
Json WikiGenerator::with_section(const PagePlan& plan, const std::string& heading, const std::string& text) const {
  const std::optional<std::string> stored = page_file_text(plan.page_id);
  if (!stored) return Json{{"error", "page '" + plan.page_id + "' has no saved text to replace a section of"}};
  // Summary and body are split so that the replacement touches the body alone and the stored
  // summary is carried over.
  const Authored authored = split_authored(*stored, plan.description);
  const std::optional<std::string> body = replace_section(authored.body, heading, text);
  if (!body) {
    // The answer lists the headings the page does have, so the caller can choose one of them.
    return Json{{"error", "page '" + plan.page_id + "' has no section '" + utils::strip(heading) + "'"},
                {"sections", section_headings(*stored)}};
  }
  std::vector<std::string> added;
  for (const std::string& found : section_headings(text)) {
    // The replaced heading itself is expected in the text. Replacing "Usage" with text that holds
    // "Usage" and "Limits" warns about "Limits" alone, and the edit still goes through.
    if (!same_heading(found, heading)) added.push_back(found);
  }
  Json warnings = Json::array();
  if (!added.empty()) {
    warnings.push_back(fmt::format("section-headings: the text adds section(s) {}", fmt::join(added, ", ")));
  }
  Authored spliced{*body, authored.summary};
  return Json{{"content", spliced.text()}, {"warnings", std::move(warnings)}};
}

// Lists citations that were dropped, then either the findings of the decision model or one line
// saying why it did not read the cited sentences. None of these warnings stops a save; the page is
// already stored when this runs.
std::vector<std::string> WikiGenerator::citation_warnings(const FinishedPage& page, std::string_view content) {
  std::vector<std::string> warnings = dropped_citation_warnings(page, content);
  // With no citation left there is nothing for the model to check, so no "unchecked" line is added
  // either.
  if (page.citations.empty()) return warnings;
  // Built on first use and kept by the generator, so later pages reuse the same checker.
  if (!citation_check_) citation_check_ = std::make_unique<CitationCheckHolder>(repo_root_);
  std::optional<CitationCheck> check;
  if (decision_client_) check = citation_check_->check_page_citations(decision_client_, page.markdown);
  if (check) {
    for (std::string& warning : check->warnings()) warnings.push_back(std::move(warning));
    return warnings;
  }
  // Tells three cases apart: no client at all, a client whose checker exists and has failed, and
  // otherwise a check that the settings switch off.
  std::string why = "no decision model is configured";
  if (decision_client_) {
    const CitationChecker* checker = citation_check_->checker();
    why = checker != nullptr && checker->failed()
              ? "the decision model's check failed: " + checker->failure().value_or("")
              : "decision_model.wiki_check_citations is off or decision_model.allow_source_upload is off";
  }
  warnings.push_back("citations-unchecked: the cited sentences were checked against the index only, not read (" +
                     why + ")");
  return warnings;
}

// Must run with the write lock held. Every refusal (unplanned page, rejected title, failed section
// edit, too few citations) returns before store_draft. content is taken by value because a section
// edit replaces it with the full page text.
Json WikiGenerator::agent_save_locked(const std::string& page_id, std::string content,
                                      const std::optional<std::string>& section,
                                      const std::optional<std::string>& title) {
  AgentPreparation prepared = agent_prepare();
  const auto found = std::find_if(prepared.plans.begin(), prepared.plans.end(),
                                  [&page_id](const PagePlan& plan) { return plan.page_id == page_id; });
  if (found == prepared.plans.end()) return not_planned(page_id, prepared.plans);
  // A reference into prepared.plans, so a change made to the plan here is also seen in the list
  // passed to draft_page and store_draft.
  PagePlan& plan = *found;

  std::optional<storage::WikiPage> stored;
  if (const auto row = existing_.find(page_id); row != existing_.end()) stored = row->second;
  // Taken before retitle, which can change plan.title. These are the titles the page was known by
  // until now, from the plan and from its stored row.
  const std::vector<std::optional<std::string>> shown = {plan.title,
                                                          stored ? std::optional<std::string>(stored->title)
                                                                 : std::nullopt};
  if (std::optional<Json> refused = retitle(plan, title, prepared.plans, existing_)) return *refused;
  // A title given now wins; otherwise the one chosen earlier is carried on. The build cache is
  // written anew on each save, so without this a save that names no title would lose the earlier
  // choice.
  const std::optional<std::string> chosen = title && !title->empty() ? title : agent_title(stored);
  const std::vector<std::string> former = renamed(former_titles(stored), shown, plan.title);

  std::vector<std::string> notes;
  if (section) {
    Json spliced = with_section(plan, *section, content);
    if (spliced.contains("error")) return spliced;
    // From here on content is the complete page, so drafting and the citation warnings see the
    // spliced text, not the section alone.
    content = spliced["content"].get<std::string>();
    for (const Json& note : spliced["warnings"]) notes.push_back(note.get<std::string>());
  }

  const PageDraft draft = draft_page(plan, content, prepared.plans);
  const FinishedPage& page = draft.page;

  const std::int64_t min_citations = min_citations_per_page(wiki_config_);
  const auto valid = static_cast<std::int64_t>(page.citations.size());
  // Counts the citations left after finishing, not those in the submitted text. With a minimum of
  // 3, a page that keeps 2 is refused and its stored version stays as it was.
  if (valid < min_citations) {
    return Json{{"error", fmt::format("page has {} valid citation(s); at least {} required. Cite sources as "
                                      "[path/to/file.py:L10-L20] using paths that exist in the index.",
                                      valid, min_citations)},
                {"valid_citations", valid}};
  }

  Json cache_extra = Json::object();
  // These keys go into the row's build cache, from which the next save reads the chosen and former
  // titles back.
  if (chosen) cache_extra[std::string(AGENT_TITLE_KEY)] = *chosen;
  if (!former.empty()) cache_extra[std::string(FORMER_TITLES_KEY)] = former;
  const std::optional<std::string> digest_lost =
      store_draft(draft, page_fields(draft, prepared, AGENT_MODEL, cache_extra), prepared);

  std::vector<std::string> warnings = notes;
  // A failed write of the digests takes precedence over their having been unreadable, so at most
  // one digest warning is given.
  if (digest_lost) {
    warnings.push_back("digests: " + *digest_lost);
  } else if (digests_unreadable_) {
    warnings.push_back("digests: " + *digests_unreadable_);
  }
  // The page is stored by now, so a failed publish becomes a warning and the answer still says
  // saved.
  if (std::optional<std::string> failed = publish_stored(AGENT_MODEL)) warnings.push_back(std::move(*failed));

  // Judged as the wiki lint judges the stored page: its stored row, its links against the
  // pages the wiki holds.
  const std::vector<storage::WikiPage> rows = repository_->wiki.list_wiki_pages(branch_);
  const auto saved = std::find_if(rows.begin(), rows.end(),
                                  [&](const storage::WikiPage& row) { return row.page_id == draft.plan.page_id; });
  Json lint_row = Json::object();
  if (saved != rows.end()) {
    lint_row = stored_row_json(*saved);
  } else {
    // Used when the listing does not hold the saved page: the facts the findings are judged on are
    // put together from the draft instead.
    lint_row["page_id"] = draft.plan.page_id;
    lint_row["level"] = draft.plan.level;
    lint_row["title"] = draft.plan.title;
    lint_row["page_type"] = draft.plan.type;
    lint_row["importance"] = draft.plan.importance;
    lint_row["summary"] = page.summary;
    lint_row["build_cache"] = Json{{"outline", page.outline},
                                   {std::string(UNFILLED_KEY),
                                    Json{{"sections", draft.unfilled_sections}, {"diagrams", draft.undrawn_diagrams}}}};
  }
  const LinkedPages pages = linked_pages(rows, wiki_dir_);
  const std::vector<Json> findings = page_type_findings(lint_row, page.markdown, &pages);
  // Counts the authored body alone, leaving out the summary.
  const std::int64_t words = count_prose_words(page.authored.body);
  // The page's size is judged by the lint's rule alone, so a save and a lint of the same page
  // say the same of it.
  for (const Json& finding : findings) {
    warnings.push_back(finding.value("kind", "") + ": " + finding.value("detail", ""));
  }
  for (std::string& warning : citation_warnings(page, content)) warnings.push_back(std::move(warning));

  Json answer = Json::object();
  answer["saved"] = true;
  answer["page_id"] = draft.plan.page_id;
  answer["rel_path"] = "pages/" + draft.plan.page_id + ".md";
  answer["citations"] = valid;
  answer["words"] = words;
  answer["warnings"] = warnings;
  return answer;
}

// Picks the text in a fixed order: given content, then the author's reply, then a page built from
// the grounding. The plan is a private copy that gains files and symbols on the way and is
// returned in draft.plan. A reply that is a refusal, or answers nothing, is replaced by the
// grounding page and recorded as a finding.
WikiGenerator::PageDraft WikiGenerator::draft_page(PagePlan plan, const std::optional<std::string>& content,
                                                   const std::vector<PagePlan>& plans, const PageAuthor& author) {
  PageDraft draft;
  std::string written;
  {
    // Collects the labels of steps that degrade while this block runs; they are read into
    // draft.degraded before it ends.
    utils::DegradedSteps steps;
    const GroundingParts parts = grounding_parts(plan);
    draft.grounding = assemble_grounding(parts, answer_budget(&plan));
    if (content) {
      written = *content;
    } else if (author) {
      draft.written = author(plan, draft.grounding);
      // Two similar names: the local written is the text to be finished, while draft.written keeps
      // the author's reply with its model, findings and sequence diagram.
      written = draft.written.content;
      // A refusal is no page: the page of its grounding stands in for it, marked degraded.
      if (std::optional<std::string> refusal = refusal_finding(written)) {
        draft.refused = true;
        draft.written.findings.push_back(std::move(*refusal));
        draft.written.sequence.reset();
        written = structural_page_text(plan, parts);
      }
    } else {
      written = structural_page_text(plan, parts);
    }
    // Done before diagrams are built and the page is finished, so both see the files and symbols
    // the page will be stored with.
    backfill_source_files(plan, draft.grounding.files);
    plan.symbols = draft.grounding.symbols;
    draft.unfilled_sections = unfilled_sections(plan_type(plan), parts);
    if (wiki_setting_bool(wiki_config_, "diagrams", true)) draft.diagrams = build_diagrams(plan, &draft.undrawn_diagrams);
    // The author's sequence diagram must be the last one added, because the fallback further down
    // removes it with pop_back.
    if (draft.written.sequence) draft.diagrams.push_back(*draft.written.sequence);
    draft.degraded = steps.labels();
    // Only a model that failed degrades a page; without one, the structural page is the build.
    if (!content && author && draft.refused) draft.degraded.insert(draft.degraded.begin(), LANGUAGE_MODEL_STEP);
  }

  std::vector<LinkTarget> targets;
  for (const PagePlan& other : plans) {
    LinkTarget target;
    target.page_id = other.page_id;
    // The page's own title comes from the local copy; the others come from the plan list. Former
    // titles are passed along as well, so a link can still be matched to a page that was renamed.
    target.title = other.page_id == plan.page_id ? plan.title : other.title;
    target.files = other.source_files;
    if (const auto row = existing_.find(other.page_id); row != existing_.end()) {
      target.former = former_titles(std::optional<storage::WikiPage>(row->second));
    }
    targets.push_back(std::move(target));
  }
  FinishInputs inputs;
  // inputs points at the local plan, so the plan may be moved into the draft only after the last
  // finish_page call.
  inputs.plan = &plan;
  inputs.content = written;
  inputs.diagrams = draft.diagrams;
  inputs.grounding = draft.grounding.text;
  inputs.repository = repository_;
  inputs.link_targets = std::move(targets);
  inputs.repo_root = repo_root_;
  inputs.wiki_dir = wiki_dir_;
  draft.page = finish_page(inputs);
  // A reply that answers neither with a citation nor with a section is no page either: the
  // page of its grounding stands in for it, marked degraded, as for a refusal.
  if (author && !content && !draft.refused) {
    if (std::optional<std::string> unanswered = unanswered_reply_finding(plan, draft.page)) {
      utils::DegradedSteps steps;
      draft.refused = true;
      draft.written.findings.push_back(std::move(*unanswered));
      // Takes the rejected reply's sequence diagram out again. The test on draft.written.sequence
      // must come before the reset below, or an ordinary diagram could be removed, or this one
      // left in.
      if (draft.written.sequence && !draft.diagrams.empty()) draft.diagrams.pop_back();
      draft.written.sequence.reset();
      inputs.content = structural_page_text(plan, grounding_parts(plan));
      inputs.diagrams = draft.diagrams;
      // Finishes a second time with the same targets and grounding; only text and diagrams have
      // changed.
      draft.page = finish_page(inputs);
      draft.degraded.insert(draft.degraded.begin(), LANGUAGE_MODEL_STEP);
    }
  }
  // Findings are gathered for author replies alone. An agent's own content has none here, so
  // page_fields gives it the status "ok".
  if (author && !content) {
    draft.findings = draft.written.findings;
    // A reply cut short or refused may come whole the next time.
    draft.mendable = !draft.findings.empty();
    // A replaced reply is not judged further: the text now in the draft is the grounding page, not
    // the author's work.
    if (!draft.refused) {
      // A file counts as grounded if either the grounding used it or the plan names it; duplicates
      // between the two lists are left in.
      std::vector<std::string> grounded = draft.grounding.files;
      grounded.insert(grounded.end(), plan.source_files.begin(), plan.source_files.end());
      GroundingReview review =
          grounding_findings(draft.page, grounded, draft.grounding.text, min_citations_per_page(wiki_config_));
      for (std::string& finding : review.findings) draft.findings.push_back(std::move(finding));
      draft.mendable = draft.mendable || review.mendable;
      if (std::optional<std::string> missing = missing_sections_finding(plan, draft.page)) {
        draft.findings.push_back(std::move(*missing));
        draft.mendable = true;
      }
    }
  }
  draft.plan = std::move(plan);
  return draft;
}

// Turns a draft into the stored row's fields without writing anything. The build cache holds what
// later runs need to judge or rebuild the page: prose, diagrams, grounding hash, findings and
// per-section data.
storage::WikiPageFields WikiGenerator::page_fields(const PageDraft& draft, const AgentPreparation& prepared,
                                                  const std::string& model, const Json& cache_extra) const {
  const PagePlan& plan = draft.plan;
  const FinishedPage& page = draft.page;
  std::string hashed = draft.grounding.text;
  // The zero byte marks where one part ends. Without it, grounding "ab" with diagrams "c" would
  // hash the same as "a" with "bc", and a change could go unnoticed.
  hashed.push_back('\0');
  hashed += serialize_diagrams(draft.diagrams);
  hashed.push_back('\0');
  hashed += steering_.text;
  Json cache = Json::object();
  cache["prose"] = page.authored.text();
  Json drawn = Json::array();
  for (const Diagram& diagram : draft.diagrams) drawn.push_back(Json::array({diagram.heading, diagram.mermaid}));
  cache["diagrams"] = std::move(drawn);
  cache["grounding_hash"] = text_hash(hashed);
  cache["outline"] = page.outline;
  cache["degraded"] = draft.degraded;
  // Findings, like the unfilled parts below, are left out of the cache when empty, so readers must
  // allow for the missing key.
  if (!draft.findings.empty()) cache["findings"] = draft.findings;
  if (!draft.unfilled_sections.empty() || !draft.undrawn_diagrams.empty()) {
    cache[std::string(UNFILLED_KEY)] =
        Json{{"sections", draft.unfilled_sections}, {"diagrams", draft.undrawn_diagrams}};
  }
  const Json sections = section_cache(page.authored.body, page.citations);
  // Section data goes in after the keys above and the caller's extras last, so on a shared key the
  // later one wins.
  for (const auto& [key, value] : sections.items()) cache[key] = value;
  for (const auto& [key, value] : cache_extra.items()) cache[key] = value;

  storage::WikiPageFields fields;
  fields.description = plan.description;
  fields.importance = plan.importance;
  fields.level = plan.level;
  fields.parent_section = section_of(plan);
  fields.rel_path = "pages/" + plan.page_id + ".md";
  fields.source_files = plan.stored_source_files();
  // Uses the hashes read at preparation, not fresh ones: the page is recorded against the index
  // its plan was judged on. The steering hash goes in too, so a change of steering can be told
  // from the row.
  fields.source_hashes = hashes_with_steering(prepared.hashes, plan.source_files, steering_.hash);
  fields.symbols = plan.symbols;
  fields.related_pages = plan.related_pages;
  fields.citations = page.citations;
  fields.content_hash = text_hash(page.markdown);
  // A refused draft holds grounding text, so the author's model is not credited with it and the
  // caller's name is stored instead. The same name is used when the draft carries no model.
  fields.model = draft.refused || draft.written.model.empty() ? model : draft.written.model;
  fields.status = draft.findings.empty() ? "ok" : "degraded";
  fields.summary = page.summary;
  fields.build_cache = utils::json_dumps(cache);
  fields.page_type = plan.type;
  return fields;
}

// Writes in a needed order: the file first, so a refused write leaves the row untouched, then the
// row, whose key the chunks need. Returns the message of a failed digest write, or nothing when
// there was none.
std::optional<std::string> WikiGenerator::store_draft(const PageDraft& draft, const storage::WikiPageFields& fields,
                                                      const AgentPreparation& prepared) {
  const PagePlan& plan = draft.plan;
  const FinishedPage& page = draft.page;
  atomic_write(wiki_dir_ / fields.rel_path, page.markdown);
  const std::int64_t page_fk = repository_->wiki.upsert_wiki_page(branch_, plan.page_id, plan.title, fields);

  // Read after the upsert, so the scope is taken from the row as just saved.
  const ChunkScope scope = chunk_scope(repository_->wiki, branch_, plan.page_id);
  // Filled in by chunk_and_embed through the pointer and then stored with the chunks, so the two
  // calls must stay in this order.
  std::string backend;
  const std::vector<storage::WikiChunk> chunks =
      chunk_and_embed(searchable_text(page.markdown), page.citations, scope, wiki_config_, embedding_engine_, &backend,
                      plan.title);
  store_chunks(repository_->wiki, page_fk, branch_, chunks, backend);

  std::optional<std::string> kept;
  // Digests are kept for unit pages without children; saving another kind of page leaves digests
  // and synthesis pages as they are.
  if (plan_type(plan).unit && plan.children.empty()) {
    // Copied before the new digest goes in, since the two maps are compared below. Synthesis pages
    // go stale only if an abstract changed, so a rewrite that leaves it the same marks none of
    // them.
    const DigestMap before = page_digests_;
    // The lead paragraph is what the page says first; the body alone starts at its sections.
    page_digests_[plan.page_id] = page_digest(plan, page.authored.text(), page.citations);
    kept = persist_digests();
    const std::set<std::string> changed = changed_abstracts(before, page_digests_);
    mark_synthesis_stale(*repository_, branch_, synthesis_dependents(prepared.plans, changed));
  }
  return kept;
}

// Refreshes index, manifest and wiki state after pages were stored. With wrote set, the totals in
// spent are published as they are. Without it, the published commit, time and token counts are
// kept, so saving one page does not pass for a new build.
std::optional<std::string> WikiGenerator::publish_stored(const std::string& model, const WikiBuildResult& spent,
                                                         bool wrote) {
  try {
    WikiBuildResult result = spent;
    result.git_commit = git_commit();
    result.files_covered = covered_files_stored();
    result.lint = save_prior_lint(manifest_path());
    std::optional<std::string> generated_at;
    const std::optional<Json> published = wrote ? std::nullopt : read_json_object(manifest_path());
    if (published) {
      const Json stats = published->value("stats", Json::object());
      // A missing or wrongly typed value reads as an empty string here and as zero in count, so an
      // incomplete manifest does not stop the publish.
      const auto text = [](const Json& object, const char* key) {
        const auto found = object.find(key);
        return found != object.end() && found->is_string() ? found->get<std::string>() : std::string();
      };
      const auto count = [](const Json& object, const char* key) {
        const auto found = object.find(key);
        return found != object.end() && found->is_number_integer() ? found->get<std::int64_t>() : std::int64_t{0};
      };
      // An empty published commit is ignored, which leaves the current one from git_commit in
      // place.
      if (std::string commit = text(*published, "git_commit"); !commit.empty()) result.git_commit = std::move(commit);
      if (std::string at = text(*published, "generated_at"); !at.empty()) generated_at = std::move(at);
      if (stats.is_object()) {
        result.tokens_in = count(stats, "tokens_in");
        result.tokens_out = count(stats, "tokens_out");
      }
    }
    // With neither a build nor a published manifest, no index is written; the wiki state below is
    // still updated.
    if (wrote || published) write_index_and_manifest(result, generated_at);
    const std::vector<storage::WikiPage> pages = repository_->wiki.list_wiki_pages(branch_);
    storage::WikiState state;
    state.branch = branch_;
    state.last_built_at = now_iso();
    // This is the commit settled above: the published one if the manifest named it, else the
    // current one.
    state.last_commit = result.git_commit;
    state.changed_since_build = 0;
    state.model = model;
    state.page_count = static_cast<std::int64_t>(pages.size());
    state.manifest_hash = "";
    repository_->wiki.upsert_wiki_state(state);
    return std::nullopt;
  } catch (const std::exception& error) {
    save_logger().log(logging::LogLevel::warning, POST_SAVE_FAILED, error.what());
    return std::string(POST_SAVE_FAILED) + ": " + error.what() +
           " (the page is stored; README.md, manifest.json or the wiki state lag until the next save)";
  }
}

}  // namespace vantel_zorvane::wiki
