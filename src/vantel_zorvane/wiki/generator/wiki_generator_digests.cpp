// The digests of the detail pages and the business context: the digest map reconciled with
// the plan, kept in digests.json and shown to the synthesis pages, and the one grounded
// model call that writes the business context, cached in business-context.json.
//
// Neither file is ever replaced by less than it held by mistake: a digests.json that an
// earlier load could not read stays as it is until a load reads it, and a business context
// is written only when the model's reply held a non-empty JSON object.
#include <filesystem>
#include <stdexcept>
#include <string>
#include <system_error>
#include <utility>

#include <fmt/format.h>

#include "vantel_zorvane/wiki/anchors/citation_anchors.h"
#include "vantel_zorvane/wiki/author/model_page.h"
#include "vantel_zorvane/wiki/generator/wiki_generator.h"
#include "vantel_zorvane/wiki/ground/business_context.h"
#include "vantel_zorvane/wiki/ground/business_context_prompt.h"
#include "vantel_zorvane/wiki/records/wiki_text.h"

namespace vantel_zorvane::wiki {

namespace {

namespace digests_fs = std::filesystem;

constexpr const char* kDigestsNotPersisted = "Could not persist digests: {}";
constexpr const char* kBusinessContextFailed = "Business-context generation failed: {}";
constexpr const char* kBusinessContextRefused =
    "Business-context generation failed: the model's JSON object holds none of project_name, problem_solved, "
    "key_features, domain_entities, business_rules or glossary; nothing is stored";

}  // namespace

DigestMap WikiGenerator::load_digests() {
  digests_unreadable_.reset();
  if (wiki_dir_.empty()) return {};
  const digests_fs::path path = wiki_dir_ / DIGESTS_FILE;
  std::error_code error;
  if (digests_fs::symlink_status(path, error).type() == digests_fs::file_type::not_found) return {};
  const std::optional<Json> value = read_json_object(path);
  if (!value) {
    digests_unreadable_ = fmt::format(
        "{} could not be read as a JSON object when the digests were loaded; it is kept as it is and not "
        "replaced until it is repaired or removed",
        path.string());
    warn(fmt::format("Could not load digests: {}", *digests_unreadable_));
    return {};
  }
  return digest_map_from_json(*value);
}

std::optional<std::string> WikiGenerator::persist_digests() {
  std::string problem;
  if (wiki_dir_.empty()) {
    problem = fmt::format(kDigestsNotPersisted, "the generator has no wiki directory");
  } else if (digests_unreadable_) {
    problem = fmt::format(kDigestsNotPersisted, *digests_unreadable_);
  } else {
    try {
      atomic_write(wiki_dir_ / DIGESTS_FILE, wiki_cache_text(Json(page_digests_)));
      return std::nullopt;
    } catch (const std::system_error& error) {
      problem = fmt::format(kDigestsNotPersisted, error.what());
    }
  }
  warn(problem);
  return problem;
}

std::optional<std::string> WikiGenerator::reconcile_digests(const std::vector<PagePlan>& plans,
                                                            const std::map<std::string, storage::WikiPage>& existing,
                                                            bool persist) {
  std::set<std::string> unit_ids;
  for (const PagePlan& plan : plans) {
    if (plan.children.empty() && plan_type(plan).unit) unit_ids.insert(plan.page_id);
  }
  DigestMap kept;
  std::set<std::string> kept_ids;
  for (auto& [page_id, digest] : page_digests_) {
    if (unit_ids.contains(page_id) && kept_ids.insert(page_id).second) kept.emplace(page_id, std::move(digest));
  }
  for (const PagePlan& plan : plans) {
    if (!unit_ids.contains(plan.page_id) || kept_ids.contains(plan.page_id)) continue;
    const auto row = existing.find(plan.page_id);
    if (row == existing.end()) continue;
    kept.emplace(plan.page_id, digest_from_row(plan, row->second));
    kept_ids.insert(plan.page_id);
  }
  page_digests_ = std::move(kept);
  if (!persist) return std::nullopt;
  return persist_digests();
}

std::set<std::string> WikiGenerator::indexed_among(const std::vector<std::string>& paths) const {
  std::set<std::string> found;
  if (paths.empty()) return found;
  const std::set<std::string> wanted(paths.begin(), paths.end());
  for (const auto& file : indexed_files()) {
    std::string path = norm(file.path);
    if (wanted.contains(path)) found.insert(std::move(path));
  }
  return found;
}

std::pair<std::vector<Digest>, std::set<std::string>> WikiGenerator::digest_blocks(const PagePlan& plan) {
  return render_digest_blocks(page_digests_, plan,
                              [this](const std::vector<std::string>& paths) { return indexed_among(paths); });
}

WikiGenerator::BusinessContextResult WikiGenerator::load_or_build_business_context(bool use_llm, bool force) {
  // Without a directory a built context could not be kept, so none is built.
  if (wiki_dir_.empty()) return {};
  const digests_fs::path path = wiki_dir_ / BUSINESS_CONTEXT_FILE;
  if (!force) {
    if (std::optional<Json> cached = read_json_object(path)) return {std::move(cached), 0, 0};
  }
  if (use_llm && llm_client_ && llm_client_->is_configured()) {
    try {
      BusinessContextResult built = build_business_context();
      if (built.context && holds_business_context(*built.context)) {
        atomic_write(path, wiki_cache_text(*built.context));
        refused_replies_.erase(PlanStep::business_context);
        return built;
      }
      // An empty context, or an object that is none, is neither written nor used: the
      // persisted copy stays in use. An object that says something else is refused, and
      // the step owed.
      if (built.context && built.context->is_object() && !built.context->empty()) {
        warn(kBusinessContextRefused);
        refuse_reply(PlanStep::business_context, "its reply holds no business context");
      }
    } catch (const TextModelStopped&) {
      throw;
    } catch (const std::exception& error) {
      warn(fmt::format(kBusinessContextFailed, error.what()));
      failed_steps_[PlanStep::business_context] = error.what();
    }
  }
  return {read_json_object(path), 0, 0};
}

WikiGenerator::BusinessContextResult WikiGenerator::build_business_context() {
  if (!llm_client_ || !llm_client_->is_configured()) return {Json::object(), 0, 0};
  std::string grounding;
  if (const std::optional<digests_fs::path> readme = find_readme()) {
    const std::string rel = norm(readme->lexically_relative(repo_root_).generic_string());
    const std::string text = read_text(rel, BUSINESS_README_CHARS);
    if (!text.empty()) grounding = "## README (" + rel + ")\n" + text;
  }
  if (std::string summary = components_summary(); !summary.empty()) {
    if (!grounding.empty()) grounding += "\n\n";
    grounding += summary;
  }
  grounding = truncate_to_tokens(grounding, answer_budget());
  // A model asked about nothing would only make a context up.
  if (grounding.empty()) return {Json::object(), 0, 0};
  const std::string& steering = steering_text();
  const std::vector<ChatMessage> messages = build_business_context_messages(
      grounding, steering.empty() ? std::nullopt : std::optional<std::string_view>(steering));
  const ChatReply reply = llm_client_->chat(messages, max_output_tokens_, true);
  Json context = Json::object();
  try {
    context = extract_json_object(reply.content);
  } catch (const std::invalid_argument&) {
    // A refusal is no answer: the call failed. Any other text is an answer without a context.
    if (std::optional<std::string> refusal = refusal_finding(reply.content, 1)) throw std::runtime_error(*refusal);
  }
  return {std::move(context), reply.prompt_tokens, reply.completion_tokens};
}

}  // namespace vantel_zorvane::wiki
