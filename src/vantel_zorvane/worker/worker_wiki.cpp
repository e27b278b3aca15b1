// The `wiki` tool in the worker: the branch a call is about and its wiki directory, the
// background build's refusal of a writing action, the question's embedding, the handler run
// on the tool lane (a writing action under the wiki lock) and the change notice after a
// writing action that succeeded.
#include <fmt/format.h>

#include "vantel_zorvane/config/yaml_io.h"
#include "vantel_zorvane/tool_handlers/wiki/wiki_branch.h"
#include "vantel_zorvane/tools/tool_schemas.h"
#include "vantel_zorvane/transport/resources.h"
#include "vantel_zorvane/utils/git_branch.h"
#include "vantel_zorvane/utils/wiki_paths.h"
#include "vantel_zorvane/wiki/author/chat_text_model.h"
#include "vantel_zorvane/wiki/author/structural_page.h"
#include "vantel_zorvane/wiki/generator/wiki_generator.h"
#include "vantel_zorvane/wiki/publish/write_lock.h"
#include "vantel_zorvane/wiki/records/wiki_text.h"
#include "vantel_zorvane/worker/repo_worker.h"

namespace vantel_zorvane::worker {

namespace {

// A registry set for the worker comes first. Otherwise the served tools are used if they include
// wiki, else the declared ones, so that binding arguments and looking up an action's effect have a
// wiki entry to work with.
const tools::ToolRegistry& wiki_registry(const tools::ToolRegistry* chosen) {
  if (chosen) return *chosen;
  return tools::TOOLS().contains("wiki") ? tools::TOOLS() : tools::declared_tools();
}

// Truth as Python sees it: null, 0, "", [] and {} are false and the rest is true. The text "false"
// is therefore true, because it is not empty.
bool truth(const Json& value) {
  if (value.is_null()) return false;
  if (value.is_boolean()) return value.get<bool>();
  if (value.is_number()) return value.get<double>() != 0.0;
  if (value.is_string()) return !value.get_ref<const std::string&>().empty();
  return !value.empty();
}

Json error_answer(std::string message) {
  Json answer = Json::object();
  answer["error"] = std::move(message);
  return answer;
}

// Moves a wiki that `branch`'s call finds under a name not its own (utils::wiki_directory_move)
// to its own; a failure leaves it where it is, where find_wiki_directory still finds it.
// Blocking; the caller holds the wiki lock.
void move_stored_wiki(const std::filesystem::path& repo_root, const std::string& branch) {
  // No value means that there is nothing to move, the usual case once a wiki lies under its own
  // name.
  const std::optional<utils::WikiDirectoryMove> move = utils::wiki_directory_move(repo_root, branch);
  if (!move) return;
  try {
    if (utils::move_wiki_directory(repo_root, *move, wiki::WRITE_LOCK_FILE)) {
      detail::repo_worker_log().info("the wiki of branch {} moved from {}/{} to {}/{}", move->branch,
                                     utils::WIKI_DIR, move->from, utils::WIKI_DIR, move->to);
    }
  } catch (const std::exception& error) {
    detail::repo_worker_log().warning("the wiki of branch {} stays in {}/{}: {}", move->branch, utils::WIKI_DIR,
                                      move->from, error.what());
  }
}

// The pages of `branch` an agent session saved, which no build rewrites.
std::vector<std::string> agent_saved_pages(storage::Repository& repository, const std::string& branch) {
  std::vector<std::string> pages;
  for (const storage::WikiPage& row : repository.wiki.list_wiki_pages(branch)) {
    // The model column tells who wrote a page, and pages saved by an agent session carry a fixed
    // value there.
    if (row.model == wiki::AGENT_SESSION_MODEL) pages.push_back(row.page_id);
  }
  return pages;
}

// The last build as the published manifest of `wiki_dir` records it, for a worker that has
// run none since it started: its branch, time, model, commit and page counts; null when no
// manifest is there to read.
Json last_build_from_manifest(const std::filesystem::path& wiki_dir) {
  const std::optional<Json> manifest = wiki::read_json_object(wiki_dir / wiki::MANIFEST_FILE);
  if (!manifest) return nullptr;
  const Json stats = manifest->value("stats", Json::object()).is_object() ? (*manifest)["stats"] : Json::object();
  Json last = Json::object();
  last["branch"] = manifest->value("branch", Json(nullptr));
  // The manifest's own key names are turned into those of a build record made by this worker, so a
  // reader of "last" finds the same keys from either source. A key the manifest lacks becomes
  // null.
  last["finished_at"] = manifest->value("generated_at", Json(nullptr));
  last["model"] = manifest->value("model", Json(nullptr));
  last["git_commit"] = manifest->value("git_commit", Json(nullptr));
  last["page_count"] = stats.value("pages", Json(nullptr));
  last["prompt_tokens"] = stats.value("tokens_in", Json(nullptr));
  last["completion_tokens"] = stats.value("tokens_out", Json(nullptr));
  last["degraded_pages"] = stats.value("degraded_pages", Json(nullptr));
  // Marks the record as read from disk, which sets it apart from one of a build this worker ran.
  last["read_from"] = wiki::MANIFEST_FILE;
  return last;
}

}  // namespace

// Carries an error key beside its status, so run_wiki_build treats it as a failed build and leaves
// the change counter alone.
Json linked_wiki_answer(const std::string& line) {
  Json answer = Json::object();
  answer["error"] = "The wiki is not served: " + line + ". " + LINKED_WIKI_REPAIR;
  answer["status"] = "wiki_directory_linked";
  return answer;
}

// Tells whether a text model is set up and, if not, why. The client is made just to be asked for
// that reason; no reason means configured.
Json RepoWorker::text_model_status(const config::Value& generation) const {
  const llm::ChatSettings settings = llm::chat_settings_of(generation);
  const llm::ChatClient client(settings);
  Json status = Json::object();
  const std::optional<std::string> why_not = client.why_not();
  status["configured"] = !why_not.has_value();
  status["model"] = settings.chat_model.empty() ? Json(nullptr) : Json(settings.chat_model);
  if (why_not) status["why_not"] = *why_not;
  // Before the worker's first finished build this is no object, and last_build is left out.
  if (state_.last_wiki_build.is_object()) {
    Json last = Json::object();
    // Keys are copied where they exist. A failed build has no token counts, so its entry holds
    // little more than the branch, the model and the finishing time.
    for (const char* key : {"branch", "model", "model_calls", "prompt_tokens", "completion_tokens", "finished_at"}) {
      if (const auto found = state_.last_wiki_build.find(key); found != state_.last_wiki_build.end()) last[key] = *found;
    }
    status["last_build"] = std::move(last);
  }
  return status;
}

std::shared_ptr<wiki::TextModel> RepoWorker::wiki_text_model(const config::Value& generation) const {
  llm::ChatSeams seams;
  // Lets a long model call notice that the worker is stopping. The lambda keeps a pointer to the
  // worker, so the model must not outlive it.
  seams.should_stop = [this] { return state_.stopping.load(); };
  seams.pause = text_model_pause_;
  return wiki::text_model_from_settings(generation, std::move(seams));
}

std::string RepoWorker::current_branch() const { return utils::current_branch_from_head(state_.repo_root); }

// Starts a background build, or says why not, and answers at once. Nothing is awaited between the
// test of wiki_build_branch and its setting, so on the loop no second call can slip in and start
// another build.
asio::awaitable<Json> RepoWorker::start_wiki_build(std::optional<std::string>, std::string branch, bool force,
                                                   bool replan, std::string trigger) {
  // One build runs at a time for all branches, so the branch named in this answer may differ from
  // the one asked for.
  if (state_.wiki_build_branch) {
    Json answer = Json::object();
    answer["status"] = "in_progress";
    answer["branch"] = *state_.wiki_build_branch;
    answer["message"] = "A background build of the wiki of branch " + *state_.wiki_build_branch +
                        " is running; wiki status tells when it is done.";
    co_return answer;
  }
  // A build over a first index still running would plan on part of the code and store little
  // or nothing: it waits for the index, and the caller is told so.
  if (const Json building = index_building(); building.is_object()) {
    const std::int64_t progress = building.value("progress", Json(0)).is_number_integer()
                                      ? building["progress"].get<std::int64_t>()
                                      : 0;
    Json answer = Json::object();
    answer["status"] = "index_building";
    answer["branch"] = branch;
    answer["progress"] = progress;
    answer["message"] = fmt::format(
        "The wiki of branch {} is not being built: the index is being built ({}%); ask again when status says ready.",
        branch, progress);
    co_return answer;
  }
  // Set before the task is spawned, so the build counts as running even while it still waits for
  // the wiki lock. run_wiki_build clears it at its end.
  state_.wiki_build_branch = branch;
  spawn_bg_task(run_wiki_build(branch, force, replan, std::move(trigger)), "wiki-build");
  // No agent session saves while the build runs, so the pages it keeps are these.
  std::vector<std::string> kept;
  if (storage::Repository* repository = state_.repository.get()) {
    auto read_kept = [repository, branch] { return agent_saved_pages(*repository, branch); };
    // The build is already started, so a failed read costs the list of kept pages in the answer
    // and nothing more.
    try {
      kept = co_await run_blocking(read_kept);
    } catch (const std::exception& error) {
      detail::repo_worker_log().warning("the pages an agent session saved could not be read: {}", error.what());
    }
  }
  // Who writes the prose: the text model the build will be given, when it is set up.
  Json writer;
  try {
    auto read_generation = [this] {
      return config::load_effective_config(state_.repo_root, config::BadFile::warn).values.at("generation");
    };
    writer = text_model_status(co_await run_blocking(read_generation));
  } catch (const std::exception& error) {
    detail::repo_worker_log().warning("the text model's settings could not be read: {}", error.what());
  }
  // writer stays null when the settings could not be read, and calling value() on null would
  // throw, so its type is tested first.
  const bool by_model = writer.is_object() && writer.value("configured", false);
  Json answer = Json::object();
  answer["status"] = "started";
  answer["branch"] = branch;
  answer["force"] = force;
  std::string message =
      by_model ? fmt::format("The wiki of branch {} is being built in the background: the language model {} writes "
                             "its prose, at most wiki.max_pages_per_build pages of it in this build, the most important "
                             "first; wiki status tells when it is done.",
                             branch, writer["model"].is_string() ? writer["model"].get<std::string>() : "configured")
               : "The wiki of branch " + branch +
                     " is being built in the background from the index (no language model writes its prose); "
                     "wiki status tells when it is done.";
  if (!kept.empty()) {
    answer["kept"] = kept;
    const bool one = kept.size() == 1;
    // Two kept pages with force give "The 2 pages an agent session saved are kept as they were
    // saved (kept), force or not; save_page replaces them."
    message += fmt::format(" The {} an agent session saved {} kept as {} saved (kept){}; save_page replaces {}.",
                           one ? std::string("page") : fmt::format("{} pages", kept.size()), one ? "is" : "are",
                           one ? "it was" : "they were", force ? ", force or not" : "", one ? "it" : "them");
  }
  answer["message"] = std::move(message);
  co_return answer;
}

// Runs one build on the maintenance lane and stores its outcome as last_wiki_build. Failures end
// up as an error key in that record, where the status shows them.
asio::awaitable<void> RepoWorker::run_wiki_build(std::string branch, bool force, bool replan, std::string trigger) {
  // Its destructor clears the running mark on each way out, cancellation included; without that,
  // later builds would be refused. It is declared before the lock is taken, so the mark goes after
  // the lock has been released.
  struct Done {
    WorkerState& state;
    ~Done() { state.wiki_build_branch.reset(); }
  } done{state_};
  // Taken before the wait for the lock, so the time between start and finish includes that wait.
  const std::string started_at = wiki::now_iso();
  // Held to the end of the function. Writing actions and the moving of a stored wiki take the same
  // lock, so neither happens during a build.
  auto held = co_await runtime::Held<runtime::Lock>::take(state_.wiki_lock);
  // The lambda captures this shared pointer, which keeps the engine alive while the generator
  // works with the plain pointer taken from it.
  std::shared_ptr<embedding::EmbeddingEngine> engine = embedding_ ? embedding_->engine() : nullptr;
  auto build = [this, branch, force, replan, engine]() -> Json {
    // Looked up when the build gets its turn on the lane, not when it was asked for.
    storage::Repository* repository = state_.repository.get();
    if (repository == nullptr) return error_answer("the repository has no index yet");
    // Tested before the move below, so that nothing is moved or written through a linked
    // directory.
    if (auto linked = wiki::wiki_directory_refusal(state_.repo_root, utils::wiki_directory(state_.repo_root, branch))) {
      return linked_wiki_answer(*linked);
    }
    const config::Value settings = config::load_effective_config(state_.repo_root, config::BadFile::warn).values;
    wiki::GeneratorOptions options;
    options.repository = repository;
    options.repo_root = state_.repo_root;
    options.branch = branch;
    options.wiki_config = settings.at("wiki");
    options.llm_client = wiki_text_model(settings.at("generation"));
    options.max_output_tokens = llm::chat_settings_of(settings.at("generation")).max_output_tokens;
    // The move comes before the lookup because it changes where the wiki lies. The lock that
    // move_stored_wiki asks for is held by the coroutine waiting for this lambda.
    move_stored_wiki(state_.repo_root, branch);
    options.wiki_dir = utils::find_wiki_directory(state_.repo_root, branch);
    options.embedding_engine = engine.get();
    options.decision_client = state_.decision_client;
    wiki::WikiGenerator generator(std::move(options));
    wiki::WikiGenerator::BuildOptions build_options;
    build_options.force = force;
    build_options.replan = replan;
    // Gives the generator a way to see that the worker is stopping; a build cut short is reported
    // under "stopped".
    build_options.stopping = [this] { return state_.stopping.load(); };
    try {
      const wiki::WikiGenerator::BuildReport report = generator.build_wiki(build_options);
      Json answer = Json::object();
      answer["model"] = report.model;
      answer["model_calls"] = report.model_calls;
      answer["prompt_tokens"] = report.prompt_tokens;
      answer["completion_tokens"] = report.completion_tokens;
      answer["written"] = report.written;
      answer["remaining"] = report.remaining;
      answer["authored_stale"] = report.authored_stale;
      answer["kept"] = report.kept;
      if (!report.missing.empty()) answer["missing"] = report.missing;
      answer["page_count"] = report.page_count;
      answer["citations_repaired"] = report.citations_repaired;
      answer["stopped"] = report.stopped;
      answer["warnings"] = report.warnings;
      // A build that leaves the wiki empty says why, so that status never shows planned pages,
      // none stored, nothing running and no word on it.
      if (report.written.empty() && report.page_count == 0) {
        // Being stopped comes first as the reason. With no stop and 5 pages remaining, the text is
        // "5 planned page(s) wait for the next build"; with none remaining, the plan itself had
        // nothing to offer.
        std::string why = report.stopped            ? "the build was stopped"
                          : !report.remaining.empty() ? fmt::format("{} planned page(s) wait for the next build",
                                                                    report.remaining.size())
                                                      : "the plan holds no page the index can ground";
        answer["warnings"].push_back("no page was written and none is stored: " + why);
      }
      if (!report.next_step.empty()) answer["next_step"] = report.next_step;
      return answer;
    } catch (const std::exception& error) {
      return error_answer(error.what());
    }
  };
  Json report;
  // The inner handler covers the generator's run alone. Errors from loading the settings, setting
  // up the generator or the lane itself arrive here.
  try {
    report = co_await state_.maintenance.run(build);
  } catch (const std::exception& error) {
    report = error_answer(error.what());
  }
  Json record = Json::object();
  record["branch"] = branch;
  record["started_at"] = started_at;
  record["finished_at"] = wiki::now_iso();
  // A starting value: the model of a successful report replaces it below, while a failed build,
  // whose report names none, keeps it.
  record["model"] = wiki::STRUCTURAL_MODEL;
  record["trigger"] = trigger;
  // The report is laid over the record last, so its keys win where both have one, and an error or
  // a status key is carried along.
  for (const auto& [key, value] : report.items()) record[key] = value;
  state_.last_wiki_build = std::move(record);
  // The count of changes starts anew only after a build without error, so a failed one does not
  // hide that the wiki is behind.
  if (!report.contains("error")) state_.wiki_changed_counter = 0;
  // Clients are told only when pages were written; a build that found nothing to do stays silent.
  if (report.contains("written") && !report["written"].empty()) {
    Json notice = Json::object();
    notice["type"] = transport::WIKI_CHANGED_NOTICE;
    notice["branch"] = branch;
    // Spawned rather than awaited, so the wiki lock is not kept while the notice goes out to the
    // clients.
    spawn_bg_task(broadcast_status(std::move(notice)), "wiki-changed");
  }
}

Json RepoWorker::wiki_build_status() const {
  Json build = Json::object();
  build["running"] = state_.wiki_build_branch.has_value();
  if (state_.wiki_build_branch) build["branch"] = *state_.wiki_build_branch;
  // Left out until a build has ended in this worker. handle_wiki takes the missing key as its sign
  // to read the manifest instead.
  if (!state_.last_wiki_build.is_null()) build["last"] = state_.last_wiki_build;
  return build;
}

// Handles one wiki call in a fixed order: bind the arguments, choose the branch, refuse a linked
// directory, settle and find the stored wiki, then start a build or run the handler. File work
// goes through run_blocking to keep it off the loop.
asio::awaitable<Json> RepoWorker::handle_wiki(Json params) {
  if (auto refusal = check_repository("wiki")) co_return *refusal;
  const tools::ToolRegistry& registry = wiki_registry(state_.wiki_tools);
  Json bound = tools::bind_arguments("wiki", params, registry);
  const std::string action = bound.value("action", Json("")).is_string() ? bound["action"].get<std::string>() : "";
  const Json& asked_branch = bound.contains("branch") ? bound["branch"] : Json(nullptr);
  // A branch that is no text counts as not given, and the choice is then left to
  // choose_wiki_branch.
  const std::optional<std::string> requested = utils::normalize_branch_name(
      asked_branch.is_string() ? std::optional(asked_branch.get<std::string>()) : std::nullopt);
  auto choose_branch = [this, requested] { return tool_handlers::choose_wiki_branch(state_.repo_root, requested); };
  tool_handlers::WikiBranchChoice chosen = co_await run_blocking(choose_branch);
  if (!chosen.refusal.is_null()) co_return std::move(chosen.refusal);
  const std::string branch = std::move(chosen.branch);
  // A linked wiki directory serves and takes nothing: every action is refused, and no stored
  // wiki is moved through it.
  auto look = [root = state_.repo_root, own = utils::wiki_directory(state_.repo_root, branch)] {
    return wiki::wiki_directory_refusal(root, own);
  };
  if (std::optional<std::string> linked = co_await run_blocking(look)) co_return linked_wiki_answer(*linked);
  // A stored wiki moves to its own name only while no writer of this worker holds the lock;
  // otherwise it is served where it lies until a later call.
  if (!state_.wiki_lock.locked() && !wiki_build_in_flight()) {
    // Although just seen free, the lock is taken for the move, so that a writer arriving meanwhile
    // waits until the directory has its new name.
    auto held = co_await runtime::Held<runtime::Lock>::take(state_.wiki_lock);
    auto settle = [this, branch] { move_stored_wiki(state_.repo_root, branch); };
    co_await run_blocking(settle);
  }
  // Asked after the move, so it gives the new place, or the old one when the move was skipped or
  // failed.
  auto find_directory = [this, branch] { return utils::find_wiki_directory(state_.repo_root, branch); };
  const std::filesystem::path wiki_dir = co_await run_blocking(find_directory);
  // The first look was at the branch's own directory. The one found may have another name, so it
  // is checked as well before it is used.
  auto look_again = [root = state_.repo_root, wiki_dir] { return wiki::wiki_directory_refusal(root, wiki_dir); };
  if (std::optional<std::string> linked = co_await run_blocking(look_again)) co_return linked_wiki_answer(*linked);

  // Handled before the test for writing actions, because start_wiki_build has its own answer for a
  // build that is already running.
  if (action == "generate") {
    const bool force = truth(bound.value("force", Json(false)));
    const bool replan = truth(bound.value("replan", Json(false)));
    co_return co_await start_wiki_build(requested, branch, force, replan);
  }
  const bool writes = tools::action_effect("wiki", action, registry) == tools::ActionEffect::writes_index;
  // Refused at once, since the call would otherwise wait for the wiki lock until the whole build
  // is over.
  if (writes && wiki_build_in_flight()) {
    Json refusal = Json::object();
    refusal["status"] = "in_progress";
    refusal["error"] = "a background wiki build is running; retry when it completes";
    co_return refusal;
  }

  std::optional<std::vector<float>> query_embedding;
  std::optional<std::string> embedding_note;
  // Just an ask with a question is embedded; other actions pass on empty values. A query that is
  // no text is used in its JSON form, so the number 42 becomes "42".
  if (action == "ask" && bound.contains("query") && truth(bound["query"])) {
    const std::string question = bound["query"].is_string() ? bound["query"].get<std::string>() : bound["query"].dump();
    std::tie(query_embedding, embedding_note) = co_await embed_query(question);
  }

  // The settings are read once for the call: the handler, the ask's text model and the
  // status's line on it all take them from here.
  auto load_settings = [this] { return config::load_effective_config(state_.repo_root, config::BadFile::warn).values; };
  const config::Value settings = co_await run_blocking(load_settings);
  const config::Value& wiki_settings = settings.at("wiki");
  const config::Value& generation = settings.at("generation");

  // A copy is changed for the handler, while bound keeps the values as the caller gave them.
  Json arguments = bound;
  arguments["branch"] = branch;
  if (arguments.contains("top_k") || action == "ask") {
    const Json top_k = bound.value("top_k", Json(nullptr));
    // An ask without top_k, or a top_k of null or 0, takes the configured retrieval_top_k, or 8 if
    // that is not set. A given 5 stays 5.
    arguments["top_k"] = truth(top_k) ? top_k : wiki_settings.value("retrieval_top_k", Json(8));
  }
  const Json deep_max_steps = wiki_settings.value("deep_research_max_steps", Json(4));
  for (const char* flag : {"force", "save", "replan"}) {
    // Flags that are present become real booleans, so 1 turns into true. Absent ones are not
    // added.
    if (arguments.contains(flag)) arguments[flag] = truth(arguments[flag]);
  }
  // The handler receives the action through the context, so it is taken out of the arguments.
  arguments.erase("action");

  if (!state_.wiki_handler)
    co_return error_answer("The wiki of branch " + branch + " is not built yet in this version.");

  std::vector<tools::ContextEntry> context;
  context.push_back({"action", action});
  context.push_back({"wiki_dir", wiki_dir});
  context.push_back({"query_embedding", query_embedding});
  context.push_back({"embedding_note", embedding_note});
  // Every action is given the text model: the ask writes with it, and the status says what
  // the wiki does with and without it.
  const std::shared_ptr<wiki::TextModel> text_model = wiki_text_model(generation);
  // With no model an empty std::any goes in, not one that holds a null pointer, so the entry
  // itself shows that there is none.
  context.push_back({"llm_client", text_model ? std::any(text_model) : std::any()});
  context.push_back({"embedding_engine", embedding_ ? embedding_->engine() : nullptr});
  context.push_back({"decision_client", state_.decision_client});
  context.push_back({"wiki_config", wiki_settings});
  context.push_back({"generation_config", generation});
  // A setting that is no whole number falls back to 4, the same value as when it is missing.
  context.push_back({"deep_max_steps", deep_max_steps.is_number_integer() ? deep_max_steps.get<int>() : 4});
  if (action == "ask") {
    context.push_back({"memory_lookup", memory_lookup()});
    // The ask ranks by the code as explore does, with the worker's retriever and its tables.
    context.push_back({"retriever", state_.retriever.get()});
  }

  Json answer;
  // Reading actions run without the lock, so they are answered even while a build holds it. A
  // writing action releases it at the end of this block, before the notice is sent.
  if (writes) {
    auto held = co_await runtime::Held<runtime::Lock>::take(state_.wiki_lock);
    answer = co_await call_tool(*state_.wiki_handler, arguments, std::move(context));
  } else {
    answer = co_await call_tool(*state_.wiki_handler, arguments, std::move(context));
  }
  // The worker adds its build and text model lines to a status that succeeded; an error answer
  // goes out as the handler made it.
  if (action == "status" && answer.is_object() && !answer.contains("error")) {
    Json build = wiki_build_status();
    // After a restart the worker has run no build: the published manifest says what the last did.
    if (!build.contains("last")) {
      auto read_last = [root = state_.repo_root, branch] {
        return last_build_from_manifest(utils::find_wiki_directory(root, branch));
      };
      // An unreadable manifest costs the "last" entry, and the status is still answered.
      try {
        if (Json last = co_await run_blocking(read_last); !last.is_null()) build["last"] = std::move(last);
      } catch (const std::exception& error) {
        detail::repo_worker_log().warning("the wiki manifest could not be read: {}", error.what());
      }
    }
    answer["build"] = std::move(build);
    answer["text_model"] = text_model_status(generation);
  }
  // An answer without an error key counts as success, even if it is no object, and the clients are
  // then told that the branch's wiki changed.
  if (writes && !(answer.is_object() && answer.contains("error"))) {
    Json notice = Json::object();
    notice["type"] = transport::WIKI_CHANGED_NOTICE;
    notice["branch"] = branch;
    spawn_bg_task(broadcast_status(std::move(notice)), "wiki-changed");
  }
  co_return answer;
}

}  // namespace vantel_zorvane::worker
