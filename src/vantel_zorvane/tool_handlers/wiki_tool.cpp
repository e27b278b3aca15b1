/*
 * Answers the wiki tool's status action by planning the branch's pages and comparing the plan with
 * the pages stored for that branch. handle_wiki checks the context, settles the action, branch and
 * model, and passes them with the settings to wiki_status, which builds a generator for this one
 * call. Steering is loaded before planning, and the warnings are read once both are done. A
 * missing repository or root throws, while an unserved action comes back as an ordinary answer
 * with an error entry.
 */
#include "vantel_zorvane/tool_handlers/wiki_tool.h"

#include <filesystem>
#include <memory>
#include <set>
#include <stdexcept>
#include <string>

#include "vantel_zorvane/config/yaml_io.h"
#include "vantel_zorvane/storage/repository.h"
#include "vantel_zorvane/utils/git_branch.h"
#include "vantel_zorvane/wiki/wiki_generator.h"

namespace vantel_zorvane::tool_handlers {

namespace {

namespace fs = std::filesystem;

// The wiki section of the repository's settings, or the one the call was given.
config::Value wiki_tool_settings(const tools::HandlerArguments& arguments, const fs::path& root) {
  // Settings given with the call replace the repository's wiki section whole, with no merging; a
  // value that is not an object is passed over and the files are read.
  if (const auto* given = arguments.context<config::Value>("wiki_config"); given != nullptr && given->is_object()) {
    return *given;
  }
  return config::load_effective_config(root, config::BadFile::warn).values.at("wiki");
}

Json wiki_status(storage::Repository& repository, const fs::path& root, const std::string& branch,
                 config::Value settings, std::shared_ptr<wiki::TextModel> model) {
  wiki::GeneratorOptions options;
  options.repository = &repository;
  options.repo_root = root;
  options.branch = branch;
  options.wiki_config = std::move(settings);
  // Must be asked before the move below, which leaves model null; a null model counts as not
  // configured.
  const bool configured = model != nullptr && model->is_configured();
  options.llm_client = std::move(model);
  wiki::WikiGenerator generator(std::move(options));
  // A status read plans as the agent path does: from the index alone, never asking a model,
  // so that two reads of one index give one plan.
  generator.set_agent_session(true);
  generator.load_steering();
  const std::vector<wiki::PagePlan> plan = generator.plan_pages();

  // Only ids are kept, for the lookup per planned page below.
  std::set<std::string> stored;
  for (const auto& page : repository.wiki.list_wiki_pages(branch)) stored.insert(page.page_id);

  Json pages = Json::array();
  std::size_t stored_count = 0;
  for (const wiki::PagePlan& page : plan) {
    Json entry = Json::object();
    entry["page_id"] = page.page_id;
    entry["title"] = page.title;
    entry["type"] = wiki::plan_type(page).id;
    entry["importance"] = page.importance;
    entry["level"] = page.level;
    entry["file_count"] = page.stored_source_files().size();
    const bool held = stored.contains(page.page_id);
    // Counts planned pages that are stored, not all stored ones: with 5 planned, 7 stored and 3
    // ids in common, stored_pages is 3.
    stored_count += held ? 1 : 0;
    entry["stored"] = held;
    pages.push_back(std::move(entry));
  }
  Json warnings = Json::array();
  for (const std::string& warning : generator.steering().warnings) warnings.push_back(warning);
  // Planner warnings follow the steering ones, and a text found in both lists appears twice.
  for (const std::string& warning : generator.plan_warnings()) warnings.push_back(warning);
  Json lacks = Json::array();
  if (!configured) lacks.push_back(WIKI_LACKS_MODEL);
  lacks.push_back(WIKI_LACKS_WRITING);
  lacks.push_back(WIKI_LACKS_ASK);

  Json answer = Json::object();
  answer["branch"] = branch;
  answer["planned_pages"] = plan.size();
  answer["stored_pages"] = stored_count;
  answer["pages"] = std::move(pages);
  answer["warnings"] = std::move(warnings);
  answer["lacks"] = std::move(lacks);
  return answer;
}

}  // namespace

const tools::HandlerSignature& wiki_handler_signature() {
  // Built on the first call and kept until the program ends, so the returned reference stays
  // valid; C++ makes this initialisation safe across threads.
  static const tools::HandlerSignature signature =
      tools::HandlerSignature::taking({"repository", "repo_root", "action", "branch", "wiki_config", "llm_client"});
  return signature;
}

Json handle_wiki(const tools::HandlerArguments& arguments) {
  storage::Repository* const* held = arguments.context<storage::Repository*>("repository");
  // The entry is a pointer to a pointer, so both a missing entry and a stored null are caught.
  if (held == nullptr || *held == nullptr) throw std::invalid_argument("the wiki needs the repository's index");
  const fs::path* root = arguments.context<fs::path>("repo_root");
  if (root == nullptr || root->empty()) throw std::invalid_argument("the wiki needs the repository's root");
  const std::string* action = arguments.context<std::string>("action");
  // Only a missing action means status; an empty string is refused below.
  const std::string word = action == nullptr ? std::string("status") : *action;
  if (word != "status") {
    Json refusal = Json::object();
    refusal["error"] = "The wiki's " + word + " action is not served in this version; wiki(action=\"status\") is.";
    return refusal;
  }
  std::string branch;
  if (const Json* given = arguments.argument("branch"); given != nullptr && given->is_string()) {
    branch = given->get<std::string>();
  }
  // Reached for a missing, non-string or empty branch argument alike.
  if (branch.empty()) branch = utils::current_branch_from_head(*root);
  std::shared_ptr<wiki::TextModel> model;
  if (const auto* client = arguments.context<std::shared_ptr<wiki::TextModel>>("llm_client")) model = *client;
  return wiki_status(**held, *root, branch, wiki_tool_settings(arguments, *root), std::move(model));
}

}  // namespace vantel_zorvane::tool_handlers
