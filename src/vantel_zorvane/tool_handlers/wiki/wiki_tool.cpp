/*
 * Serves the wiki tool's actions on one branch. handle_wiki checks the index, the root and the
 * action word, settles the branch and then hands over; a missing index or root throws, while a
 * request it cannot serve is answered with an "error" object. An ask gathers chunks, sections,
 * attachments and notes in wiki_ask, and passes through modelled_ask only when a model is to write
 * the answer. Status, the agent actions, lint's publishing and research notes each work through a
 * WikiGenerator made for that call. Services come from the call's context, and several are passed
 * on as raw pointers that the context keeps alive.
 */
#include "vantel_zorvane/tool_handlers/wiki/wiki_tool.h"

#include <algorithm>
#include <filesystem>
#include <memory>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "vantel_zorvane/config/yaml_io.h"
#include "vantel_zorvane/decision/decision_client.h"
#include "vantel_zorvane/embedding/embedding.h"
#include "vantel_zorvane/retrieval/retrieval.h"
#include "vantel_zorvane/storage/queries/repository.h"
#include "vantel_zorvane/tool_handlers/wiki/wiki_ask.h"
#include "vantel_zorvane/tool_handlers/wiki/wiki_ask_budget.h"
#include "vantel_zorvane/tool_handlers/wiki/wiki_ask_code.h"
#include "vantel_zorvane/tool_handlers/wiki/wiki_ask_code_pages.h"
#include "vantel_zorvane/tool_handlers/wiki/wiki_ask_filter.h"
#include "vantel_zorvane/tool_handlers/wiki/wiki_branch.h"
#include "vantel_zorvane/tool_handlers/wiki/wiki_deep_research.h"
#include "vantel_zorvane/tool_handlers/wiki/wiki_model_answer.h"
#include "vantel_zorvane/tool_handlers/wiki/wiki_pages.h"
#include "vantel_zorvane/tool_handlers/wiki/wiki_research_note.h"
#include "vantel_zorvane/tool_handlers/wiki/wiki_search.h"
#include "vantel_zorvane/tool_handlers/wiki/wiki_staleness.h"
#include "vantel_zorvane/tools/detail.h"
#include "vantel_zorvane/utils/best_effort.h"
#include "vantel_zorvane/utils/pytext.h"
#include "vantel_zorvane/utils/token_estimate.h"
#include "vantel_zorvane/utils/wiki_paths.h"
#include "vantel_zorvane/wiki/generator/wiki_generator.h"
#include "vantel_zorvane/wiki/lint/wiki_lint.h"
#include "vantel_zorvane/wiki/lint/wiki_quality.h"
#include "vantel_zorvane/wiki/plan/plan_settings.h"
#include "vantel_zorvane/wiki/publish/publishing.h"
#include "vantel_zorvane/wiki/records/wiki_text.h"

namespace vantel_zorvane::tool_handlers {

namespace {

namespace fs = std::filesystem;

// The wiki section of the repository's settings, or the one the call was given.
config::Value wiki_tool_settings(const tools::HandlerArguments& arguments, const fs::path& root) {
  // Settings given with the call win over the repository's own, but only when they are an object;
  // anything else falls through to loading them from the root.
  if (const auto* given = arguments.context<config::Value>("wiki_config"); given != nullptr && given->is_object()) {
    return *given;
  }
  return config::load_effective_config(root, config::BadFile::warn).values.at("wiki");
}

// What a status read is given beside the index.
struct WikiStatusInputs {
  config::Value settings;
  std::shared_ptr<wiki::TextModel> model;
  decision::DecisionClient* decision_client = nullptr;
  embedding::EmbeddingEngine* engine = nullptr;
  std::optional<std::string> page_id;
  fs::path wiki_dir;  // where the branch's digests and business context lie
};

// The grounding of one planned page as its author gets it: the fact blocks by label, the
// symbol blocks, the tokens of the text at the page's budget, the citation seeds and the
// optional steps that fell back.
Json page_grounding_status(wiki::WikiGenerator& generator, const wiki::PagePlan& page) {
  // This stands before the grounding calls and its labels are read after them, so that steps which
  // fall back in between can be reported. Moving it below the calls would lose them.
  utils::DegradedSteps degraded;
  const wiki::GroundingParts parts = generator.grounding_parts(page);
  const std::int64_t budget = generator.answer_budget(&page);
  // The same budget goes into the assembled text and into blocks_within below, so the two figures
  // describe one assembly. The fact and symbol block counts come from the parts as gathered
  // instead.
  const wiki::Grounding grounding = wiki::assemble_grounding(parts, budget);

  Json blocks = Json::array();
  for (const wiki::FactBlock& block : parts.prose) {
    Json entry = Json::object();
    entry["label"] = block.label();
    entry["key"] = block.key;
    entry["chars"] = utils::code_point_length(block.text);
    entry["seeds"] = block.seeds.size();
    blocks.push_back(std::move(entry));
  }
  Json answer = Json::object();
  answer["budget_tokens"] = budget;
  answer["tokens"] = utils::estimate_tokens(grounding.text);
  answer["fact_blocks"] = std::move(blocks);
  answer["symbol_blocks"] = parts.blocks.size();
  answer["bodies_within_budget"] = wiki::blocks_within(parts, budget);
  answer["symbols"] = grounding.symbols;
  answer["files"] = grounding.files;
  answer["citation_seeds"] = grounding.seeds;
  answer["degraded"] = degraded.labels();
  return answer;
}

// The caller passes in whether the page is held, as the whole status judges that by the page's
// text and the status of one page by its row.
Json page_entry(const wiki::PagePlan& page, bool held) {
  Json entry = Json::object();
  entry["page_id"] = page.page_id;
  entry["title"] = page.title;
  entry["type"] = wiki::plan_type(page).id;
  entry["importance"] = page.importance;
  entry["level"] = page.level;
  entry["file_count"] = page.stored_source_files().size();
  entry["stored"] = held;
  return entry;
}

// Whether the file of a stored page holds its text (not gone, not white space alone).
bool page_text_stands(const fs::path& wiki_dir, const storage::WikiPage& page) {
  if (page.rel_path.empty()) return false;
  const std::string text = wiki::read_text(wiki_dir, page.rel_path, wiki::MAX_READ_CHARS);
  // A file holding only " \n" has no character outside the set, so its page does not stand.
  return text.find_first_not_of(" \t\r\n") != std::string::npos;
}

Json wiki_status(storage::Repository& repository, const fs::path& root, const std::string& branch,
                 WikiStatusInputs inputs) {
  wiki::GeneratorOptions options;
  options.repository = &repository;
  options.repo_root = root;
  options.branch = branch;
  options.wiki_config = std::move(inputs.settings);
  // This is read before the next line moves the model away; afterwards `inputs.model` is null and
  // the service would look as if it had none.
  const bool configured = inputs.model != nullptr && inputs.model->is_configured();
  options.llm_client = std::move(inputs.model);
  options.embedding_engine = inputs.engine;
  options.wiki_dir = inputs.wiki_dir;
  wiki::WikiGenerator generator(std::move(options));
  // A status read plans as the agent path does: from the index alone, never asking a model,
  // so that two reads of one index give one plan.
  generator.set_agent_session(true);

  if (inputs.page_id) {
    // The page's grounding as its author gets it: planned, and grounded in the digests and
    // the business context, as page_context prepares it.
    const std::vector<wiki::PagePlan> plan = generator.agent_prepare().plans;
    // `page` points into the local `plan`, so the plan has to live until the entry and the
    // grounding below are built.
    const auto page = std::find_if(plan.begin(), plan.end(),
                                   [&](const wiki::PagePlan& planned) { return planned.page_id == *inputs.page_id; });
    Json answer = Json::object();
    // An id outside the plan ends here, even when a page with that id is stored: grounding exists
    // only for planned pages.
    if (page == plan.end()) {
      answer["error"] = "No planned page has the id '" + tools::detail::quoted_prefix(*inputs.page_id) +
                        "'; wiki(action=\"status\") without a page_id lists the planned pages.";
      return answer;
    }
    answer["branch"] = branch;
    answer["page"] = page_entry(*page, repository.wiki.get_wiki_page(branch, page->page_id).has_value());
    answer["page"]["source_files"] = page->stored_source_files();
    answer["grounding"] = page_grounding_status(generator, *page);
    // This is asked after agent_prepare, and the warning is added only when there is one.
    if (const auto& unreadable = generator.digests_unreadable()) answer["warnings"] = Json::array({*unreadable});
    return answer;
  }

  // The steering is loaded before the pages are planned, and its own warnings go ahead of the
  // plan's in the answer.
  generator.load_steering();
  const std::vector<wiki::PagePlan> plan = generator.plan_pages();
  const std::vector<storage::WikiPage> rows = repository.wiki.list_wiki_pages(branch);
  // A page counts as stored while its text stands: a row whose file is gone or empty is missing.
  std::set<std::string> stored;
  for (const auto& page : rows) {
    if (page_text_stands(generator.wiki_dir(), page)) stored.insert(page.page_id);
  }

  Json pages = Json::array();
  std::size_t stored_count = 0;
  for (const wiki::PagePlan& page : plan) {
    const bool held = stored.contains(page.page_id);
    // The count runs over the plan, not the rows. With a, b and c planned and rows for a, c and d,
    // where the file of c is gone, one page counts as stored, b and c are missing, and d appears
    // in neither figure.
    stored_count += held ? 1 : 0;
    pages.push_back(page_entry(page, held));
  }
  Json warnings = Json::array();
  for (const std::string& warning : generator.steering().warnings) warnings.push_back(warning);
  for (const std::string& warning : generator.plan_warnings()) warnings.push_back(warning);
  // The digests are loaded only so that the next line can tell whether they were unreadable; the
  // plan is already made by then.
  generator.load_digests();
  if (const auto& unreadable = generator.digests_unreadable()) warnings.push_back(*unreadable);
  // Only what is really missing: the build is served, with or without a model.
  Json lacks = Json::array();
  // A missing model adds two entries, this one and the ask's below, with the citation check
  // between them when that is lacking too.
  if (!configured) lacks.push_back(WIKI_LACKS_MODEL);
  if (const auto missing = wiki::citation_check_missing(inputs.decision_client)) {
    lacks.push_back(std::string(WIKI_LACKS_CITATION_CHECK) + *missing);
  }
  if (!configured) lacks.push_back(WIKI_LACKS_ASK);
  std::vector<std::string> missing_pages;
  for (const wiki::PagePlan& page : plan) {
    if (!stored.contains(page.page_id)) missing_pages.push_back(page.page_id);
  }

  Json answer = Json::object();
  answer["branch"] = branch;
  answer["planned_pages"] = plan.size();
  answer["stored_pages"] = stored_count;
  answer["pages"] = std::move(pages);
  // The rows are judged, not the plan, so a stored page that is no longer planned can still be
  // named as stale or degraded. Without rows the hash and steering reads are skipped.
  answer["stale_pages"] = rows.empty() ? std::vector<std::string>{}
                                       : stale_pages(repository, rows, root, generator.wiki_config());
  answer["degraded_pages"] = degraded_pages(rows);
  // Other branches are named only while this one has no state row, the same test that
  // wiki_fallback_branches applies to its candidates.
  if (!repository.wiki.get_wiki_state(branch)) {
    const std::vector<std::string> fallback = wiki_fallback_branches(repository, generator.wiki_config(), branch);
    if (!fallback.empty()) answer["fallback_branches"] = fallback;
  }
  answer["missing_pages"] = missing_pages;
  if (!missing_pages.empty()) {
    // One missing page reads "writes the page not stored yet", three read "writes the 3 pages not
    // stored yet". Without a model the sentence goes on to say who writes the prose.
    answer["next_step"] = fmt::format(
        "wiki(action=\"generate\") writes the {} not stored yet{}",
        missing_pages.size() == 1 ? std::string("page") : fmt::format("{} pages", missing_pages.size()),
        configured ? "" : " from their grounding; an agent session writes their prose (plan, page_context, save_page)");
  }
  answer["warnings"] = std::move(warnings);
  answer["lacks"] = std::move(lacks);
  return answer;
}

}  // namespace

const tools::HandlerSignature& wiki_handler_signature() {
  // Built once, on the first call. The list holds each name that the code below reads through
  // context() or argument(), so a name added there belongs here as well.
  static const tools::HandlerSignature signature =
      tools::HandlerSignature::taking(
          {"repository", "repo_root", "action", "branch", "page_id", "limit", "offset", "query", "mode", "top_k",
           "token_budget", "save", "query_embedding", "embedding_note", "memory_lookup", "content", "section", "title", "replan",
           "wiki_config", "llm_client", "embedding_engine", "wiki_dir", "decision_client", "retriever"});
  return signature;
}

namespace {

std::optional<std::string> wiki_text_argument(const tools::HandlerArguments& arguments, const char* name) {
  // A value that is missing or not a string gives none, which lets a caller tell it from an empty
  // string: content falls back to "", while section and title are passed on as none.
  if (const Json* given = arguments.argument(name); given != nullptr && given->is_string()) {
    return given->get<std::string>();
  }
  return std::nullopt;
}

// A generator of the branch: for an agent session without `model`, which it never asks;
// for a research note with the ask's model and the answering branch's wiki directory.
std::unique_ptr<wiki::WikiGenerator> agent_generator(const tools::HandlerArguments& arguments,
                                                     storage::Repository& repository, const fs::path& root,
                                                     const std::string& branch,
                                                     std::shared_ptr<wiki::TextModel> model = nullptr,
                                                     std::optional<fs::path> own_dir = std::nullopt) {
  wiki::GeneratorOptions options;
  options.repository = &repository;
  options.repo_root = root;
  options.branch = branch;
  options.wiki_config = wiki_tool_settings(arguments, root);
  const fs::path* wiki_dir = arguments.context<fs::path>("wiki_dir");
  // The directory given with the call wins over the one looked up for the branch, and an empty
  // path counts as not given.
  options.wiki_dir = wiki_dir != nullptr && !wiki_dir->empty() ? *wiki_dir : utils::find_wiki_directory(root, branch);
  // This comes last on purpose. On a fallback answer the directory of the call's context belongs
  // to the branch that was asked, so the answering branch's directory has to override it.
  if (own_dir) options.wiki_dir = *own_dir;
  if (const auto* engine = arguments.context<std::shared_ptr<embedding::EmbeddingEngine>>("embedding_engine")) {
    // The generator gets a bare pointer to the engine, which the shared pointer in the arguments
    // keeps alive; the decision client below is shared instead. The generator must not outlive the
    // call's arguments.
    options.embedding_engine = engine->get();
  }
  if (const auto* client = arguments.context<std::shared_ptr<decision::DecisionClient>>("decision_client")) {
    options.decision_client = *client;
  }
  // This is taken before the model is moved on the next line. Read after it, `model` would be null
  // and the generator for a research note would run as an agent session.
  const bool agent_session = model == nullptr;
  options.llm_client = std::move(model);
  auto generator = std::make_unique<wiki::WikiGenerator>(std::move(options));
  generator->set_agent_session(agent_session);
  return generator;
}

// The ask's model, when the call was given one that is set up.
std::shared_ptr<wiki::TextModel> ask_text_model(const tools::HandlerArguments& arguments) {
  const auto* given = arguments.context<std::shared_ptr<wiki::TextModel>>("llm_client");
  // A model that is not given, null or not configured comes out as null, so callers need only one
  // test.
  if (given == nullptr || *given == nullptr || !(*given)->is_configured()) return nullptr;
  return *given;
}

std::shared_ptr<embedding::EmbeddingEngine> ask_engine(const tools::HandlerArguments& arguments) {
  const auto* engine = arguments.context<std::shared_ptr<embedding::EmbeddingEngine>>("embedding_engine");
  return engine != nullptr ? *engine : nullptr;
}

bool ask_save_requested(const tools::HandlerArguments& arguments) {
  const Json* save = arguments.argument("save");
  // Only a JSON true asks for a save; the text "true" or the number 1 does not.
  return save != nullptr && save->is_boolean() && save->get<bool>();
}

// What the ask retrieved, beside the answer's parts.
struct AskRetrieval {
  fs::path root;
  std::string branch;  // whose wiki answers
  bool fallback = false;  // another branch than the one asked
  config::Value settings;
  int top_k = 8;
  std::vector<double> vector;
  std::string backend;
  decision::DecisionClient* gate = nullptr;
};

// The answer a language model writes: in mode "deep" after its research steps, else from
// the sections, the code and the files it asks for; a requested save files it as a research
// note, whose fields are fitted to the budget with the answer.
Json modelled_ask(const tools::HandlerArguments& arguments, storage::Repository& repository,
                  const std::shared_ptr<wiki::TextModel>& model, const std::string& mode, const AskRetrieval& asked,
                  WikiAskInput input) {
  const std::shared_ptr<embedding::EmbeddingEngine> engine = ask_engine(arguments);
  if (mode == "deep") {
    DeepResearchInput deep;
    // The query is copied while the sections and attachments are moved. The research result
    // replaces `input` as a whole further down, so whatever of the input the deep answer needs has
    // to be put into `deep` first.
    deep.query = input.query;
    deep.sections = std::move(input.sections);
    deep.branch = asked.branch;
    deep.top_k = asked.top_k;
    deep.context_budget = ANSWER_WIKI_TOKENS;
    deep.token_budget = input.token_budget;
    deep.max_steps = static_cast<int>(wiki::wiki_setting_int(asked.settings, "deep_research_max_steps", 4));
    deep.decision_client = asked.gate;
    // Null decisions are not handed over, so `deep.decisions` keeps its default when the filter
    // decided nothing.
    if (!input.decisions.is_null()) deep.decisions = input.decisions;
    deep.note = std::move(input.note);
    deep.code = std::move(input.code);
    deep.memories = std::move(input.memories);
    deep.stale_of = input.stale_of;
    // Without an engine the embedder is an empty function, so the research gets no means to embed
    // its own queries.
    const retrieval::QueryEmbedder embed =
        engine ? retrieval::engine_query_embedder(engine) : retrieval::QueryEmbedder{};
    input = deep_research(repository, *model, embed, std::move(deep));
  } else {
    // The sections are copied, not moved, because the response still shows them beside the model's
    // answer. The root is passed so that the model may be shown code and ask for files.
    ModelAnswerInput written{input.query, input.sections, asked.root, asked.vector, asked.backend};
    ModelAnswer answer = model_answer(repository, *model, written);
    // A mode other than "deep" ends up here and is reported as "answer", whatever word was asked.
    input.mode = "answer";
    input.answer = std::move(answer.answer);
    input.model = std::move(answer.model);
    input.tokens = std::move(answer.tokens);
    input.citations = std::move(answer.citations);
  }
  if (!ask_save_requested(arguments)) return wiki_ask_response(std::move(input));
  // The note files the citations of the answer fitted without the save's fields; fitted
  // with them, the answer may show fewer.
  const Json first = wiki_ask_response(input);
  // The factory captures by reference, which holds because it is used within this call and not
  // kept. It passes the model on, so the generator does not run as an agent session, and it names
  // the answering branch's own directory only after a fallback.
  input.save_fields = research_note_fields(first, input.query, engine.get(), [&] {
    return agent_generator(arguments, repository, asked.root, asked.branch, model,
                           asked.fallback ? std::optional(utils::find_wiki_directory(asked.root, asked.branch))
                                          : std::nullopt);
  });
  // The response is built a second time from the same input, now with the save's fields counted in
  // the budget. That is why `input` was copied for the first build and may be moved only here.
  return wiki_ask_response(std::move(input));
}

// The ask of a branch's wiki: the sections of the pages holding the files the code ranking
// gives for the question first, then the sections nearest the question, stale pages
// demoted, at most two a page and eight in all, fitted to the budget. With a language model "answer"
// and "deep" have it write the answer; without one they answer as "rag" and say why, and a
// save files nothing and says why.
Json wiki_ask(const tools::HandlerArguments& arguments, storage::Repository& repository, const fs::path& root,
              std::string branch) {
  AskRetrieval asked;
  asked.root = root;
  asked.settings = wiki_tool_settings(arguments, root);
  const config::Value& settings = asked.settings;
  const std::string query = wiki_text_argument(arguments, "query").value_or("");
  // A blank question is refused before the index is searched or a model is called.
  if (utils::strip(query).empty()) return Json{{"error", "ask needs a non-empty query"}};
  // Without a mode the ask answers as well as it can: a model's answer when one is set up,
  // else the sections; a mode that needs a model it lacks says so.
  const std::shared_ptr<wiki::TextModel> configured = ask_text_model(arguments);
  const std::optional<std::string> given_mode = wiki_text_argument(arguments, "mode");
  const std::string asked_mode = given_mode.value_or(configured ? "answer" : "rag");
  // Mode "rag" sets the model aside even when one is configured, so from here on a null `model`
  // means that the sections themselves are the answer.
  const std::shared_ptr<wiki::TextModel> model = asked_mode == "rag" ? nullptr : configured;
  std::vector<std::string> notes;
  bool no_wiki = false;
  // Both must be missing before another branch is used: a branch with pages but no state row still
  // answers for itself.
  if (!repository.wiki.get_wiki_state(branch) && repository.wiki.list_wiki_pages(branch).empty()) {
    const std::vector<std::string> fallback = wiki_fallback_branches(repository, settings, branch);
    if (!fallback.empty()) {
      // The note is composed before `branch` is overwritten, as it names both. An ask on "feature"
      // with only "main" built says that "feature" has no wiki, and every later step then works on
      // "main".
      notes.push_back("branch " + branch + " has no wiki; answered from the wiki of branch " + fallback.front());
      branch = fallback.front();
      asked.fallback = true;
    } else {
      no_wiki = true;
    }
  }
  asked.branch = branch;
  const Json* top_k = arguments.argument("top_k");
  // The clamp works on 64 bits before the cast, so a huge number cannot wrap: 0 becomes 1 and 500
  // becomes 50. A value that is not an integer falls back to the setting, 8 by default.
  asked.top_k = top_k != nullptr && top_k->is_number_integer()
                    ? static_cast<int>(std::clamp<std::int64_t>(top_k->get<std::int64_t>(), 1, MAX_ASK_TOP_K))
                    : static_cast<int>(wiki::wiki_setting_int(settings, "retrieval_top_k", 8));
  // Two things are tested, that the context holds the entry and that the entry holds a vector.
  // Without one the vector stays empty and the search still gets the question's words.
  if (const auto* given = arguments.context<std::optional<std::vector<float>>>("query_embedding"); given && *given) {
    asked.vector.assign((*given)->begin(), (*given)->end());
  }
  if (const std::shared_ptr<embedding::EmbeddingEngine> engine = ask_engine(arguments)) {
    const embedding::EmbeddingStatus status = engine->status();
    // The backend is named only when the engine is ready; otherwise it stays empty and goes to the
    // search in that form.
    if (status.ready() && status.backend) asked.backend = *status.backend;
  }
  if (const auto* note = arguments.context<std::optional<std::string>>("embedding_note"); note && *note) {
    notes.push_back(**note);
  }
  // `judge` refers to this object, and `input.stale_of` carries the same reference on. Both are
  // good only until this function returns, so the response has to be finished in here.
  StaleOf stale_of(repository, branch, root, settings);
  const StaleOfFn judge = stale_of.fn();
  const std::vector<Json> found = search_chunks(repository, branch, query, asked.vector, asked.backend, asked.top_k);
  if (const auto* client = arguments.context<std::shared_ptr<decision::DecisionClient>>("decision_client")) {
    asked.gate = client->get();
  }
  // The pages of the files the code ranking gives for the question come first.
  std::optional<retrieval::HybridRetriever> own_retriever;
  retrieval::HybridRetriever* const* shared = arguments.context<retrieval::HybridRetriever*>("retriever");
  // The shared retriever is preferred. The local one is made only when there is none, and it is
  // declared outside this expression so that the reference stays valid to the end of the function.
  retrieval::HybridRetriever& retriever =
      shared != nullptr && *shared != nullptr ? **shared : own_retriever.emplace(repository);
  std::vector<Json> code =
      code_page_chunks(repository, branch, ask_code_files(retriever, query), question_terms(query), asked.vector,
                       names_a_declaration(repository, query));
  // In the code's order, stale pages after the fresh ones.
  if (judge && !code.empty()) {
    std::vector<std::string> ids;
    for (const Json& chunk : code) ids.push_back(chunk.value("page_id", ""));
    // The verdicts stay in the memo, so fresh_first below does not judge these pages again.
    const std::vector<std::string> judged = judge(ids);
    const std::set<std::string> stale(judged.begin(), judged.end());
    // The partition has to be stable to keep the code ranking within each group: stale a, fresh b,
    // stale c, fresh d become b, d, a, c.
    std::stable_partition(code.begin(), code.end(),
                          [&stale](const Json& chunk) { return !stale.contains(chunk.value("page_id", "")); });
  }
  // The search's chunks that name the asked symbols first; the code's pages before them; the
  // relative floor over both, so that a code page's chunk far below the best is no section.
  const std::vector<Json> selected =
      select_ranked_chunks(code_pages_first(code, fresh_first(named_first(found, query), judge)), query);
  // The gate sees only what the selection left and may be null. `selected` is kept beside `kept`
  // because a note below depends on the selection alone.
  auto [kept, decisions] = filter_chunks(asked.gate, query, selected);
  if (const std::optional<std::string> gate_note = answerable_note(decisions, asked_mode)) notes.push_back(*gate_note);
  if (asked_mode != "rag" && model == nullptr) {
    notes.push_back("mode '" + asked_mode +
                    "' needs a language model, which this service has none of: the wiki's sections are given as in "
                    "mode 'rag'");
  }
  WikiAskInput input;
  // This is the mode of an answer without a model; modelled_ask replaces it when a model writes
  // the answer.
  input.mode = "rag";
  input.query = query;
  input.sections = wiki_sections_from_chunks(kept, query);
  input.stale_of = judge;
  if (decisions) input.decisions = *decisions;
  const MemoryLookup* memories = nullptr;
  if (const auto* lookup = arguments.context<std::shared_ptr<const MemoryLookup>>("memory_lookup"); lookup != nullptr) {
    memories = lookup->get();
  }
  // The attachments are looked up for the sections that passed the filter, so this must follow the
  // line that makes them.
  Json attachments = ask_attachments(repository, input.sections, asked.vector, asked.backend, query, memories);
  if (attachments.contains("code")) input.code = std::move(attachments["code"]);
  if (attachments.contains("memories")) input.memories = std::move(attachments["memories"]);
  const Json* budget = arguments.argument("token_budget");
  // An integer given with the call is used as it stands; otherwise the setting decides, with 4000
  // as its default.
  input.token_budget = budget != nullptr && budget->is_number_integer()
                           ? budget->get<std::int64_t>()
                           : wiki::wiki_setting_int(settings, "ask_token_budget", 4000, MAX_ASK_TOKEN_BUDGET);
  // With a model the save is left to modelled_ask, which needs the finished answer; here only the
  // reason for not saving is recorded.
  if (model == nullptr && ask_save_requested(arguments)) {
    input.save_fields = Json{
        {"save_note", "no research note was filed: a note files a deep answer, which needs a language model"}};
  }
  // At most one of these two notes is given, as a branch without a wiki would otherwise also
  // report that nothing matched. The second tests `selected`, not `kept`, so it stays silent when
  // the gate removed the sections that had matched.
  if (no_wiki) {
    notes.push_back("branch " + branch +
                    " has no wiki built yet, so no section can answer: build it with the wiki tool's action "
                    "'generate' (it runs in the background; 'status' shows when it is done), then ask again");
  } else if (selected.empty()) {
    notes.push_back("no section of the wiki of branch " + branch + " matched the question");
  }
  // The notes become one text with spaces between them, in the order they arose: fallback branch,
  // embedding, gate, missing model, missing sections.
  if (!notes.empty()) input.note = fmt::format("{}", fmt::join(notes, " "));
  if (model != nullptr) return modelled_ask(arguments, repository, model, asked_mode, asked, std::move(input));
  return wiki_ask_response(std::move(input));
}

}  // namespace

Json handle_wiki(const tools::HandlerArguments& arguments) {
  storage::Repository* const* held = arguments.context<storage::Repository*>("repository");
  // A missing index or root is a fault of the host's setup and throws, unlike a bad action or
  // branch, which the caller can correct from the answer.
  if (held == nullptr || *held == nullptr) throw std::invalid_argument("the wiki needs the repository's index");
  const fs::path* root = arguments.context<fs::path>("repo_root");
  if (root == nullptr || root->empty()) throw std::invalid_argument("the wiki needs the repository's root");
  const std::string* action = arguments.context<std::string>("action");
  // Without an action the call is a status read.
  const std::string word = action == nullptr ? std::string("status") : *action;
  static const std::set<std::string> served = {"status", "ask",  "lint",         "list",     "read",
                                                "export", "plan", "page_context", "save_page"};
  // The word is checked before the branch is chosen, so an unknown action costs no lookup. The
  // branches below rely on it: a word that passes them all can only be "status".
  if (!served.contains(word)) {
    Json refusal = Json::object();
    refusal["error"] = "The wiki's " + tools::detail::quoted_prefix(word) +
                       " action is not served in this version; wiki(action=\"status\"), \"ask\", \"lint\", \"list\", "
                       "\"read\", \"export\", \"plan\", \"page_context\" and \"save_page\" are.";
    return refusal;
  }
  std::optional<std::string> asked_branch;
  if (const Json* given = arguments.argument("branch"); given != nullptr && given->is_string()) {
    asked_branch = given->get<std::string>();
  }
  WikiBranchChoice chosen = choose_wiki_branch(*root, asked_branch);
  // A refused branch ends the call with the refusal as its answer, before any action sees a branch
  // name.
  if (!chosen.refusal.is_null()) return std::move(chosen.refusal);
  const std::string branch = std::move(chosen.branch);
  decision::DecisionClient* decision_client = nullptr;
  if (const auto* client = arguments.context<std::shared_ptr<decision::DecisionClient>>("decision_client")) {
    decision_client = client->get();
  }
  if (word == "ask") return wiki_ask(arguments, **held, *root, branch);
  if (word == "list" || word == "read" || word == "export") {
    const config::Value settings = wiki_tool_settings(arguments, *root);
    const fs::path* given_dir = arguments.context<fs::path>("wiki_dir");
    const fs::path wiki_dir =
        given_dir != nullptr && !given_dir->empty() ? *given_dir : utils::find_wiki_directory(*root, branch);
    if (word == "export") return wiki_export(**held, wiki_dir, branch);
    if (word == "list") {
      const Json* limit = arguments.argument("limit");
      const Json* offset = arguments.argument("offset");
      Json answer = listed_pages(**held, branch, *root, settings,
                                 limit != nullptr && limit->is_number_integer() ? limit->get<std::int64_t>() : 200,
                                 offset != nullptr && offset->is_number_integer() ? offset->get<std::int64_t>() : 0);
      // A listed page whose text is gone is named so, never listed as readable.
      Json missing = Json::array();
      for (Json& item : answer["pages"]) {
        // The row is read again because a listed item does not carry the path of its file. Only
        // the window's items are looked up, so the cost follows the limit and not the size of the
        // wiki.
        const std::optional<storage::WikiPage> row = (*held)->wiki.get_wiki_page(branch, item.value("page_id", ""));
        const bool stands = row && page_text_stands(wiki_dir, *row);
        if (!stands) {
          item["missing"] = true;
          // The id goes into a list of the answer as well as being marked on the item, so a caller
          // can see the gaps without walking the pages.
          missing.push_back(item["page_id"]);
        }
      }
      if (!missing.empty()) answer["missing_pages"] = std::move(missing);
      return answer;
    }
    const std::string page_id = wiki_text_argument(arguments, "page_id").value_or("");
    const std::optional<storage::WikiPage> row = (*held)->wiki.get_wiki_page(branch, page_id);
    const std::string text =
        row && !row->rel_path.empty() ? wiki::read_text(wiki_dir, row->rel_path, wiki::MAX_READ_CHARS) : "";
    // Text that is not empty also proves that `row` holds a page, which is what lets the lines
    // below dereference it. An unknown id, a row without a path and an empty file all get the same
    // error.
    if (text.empty()) {
      return Json{{"error", "No saved page '" + tools::detail::quoted_prefix(page_id) + "' in the wiki of branch " +
                                branch + "; wiki(action=\"list\") names the saved pages."}};
    }
    Json answer = Json::object();
    answer["page_id"] = row->page_id;
    answer["title"] = row->title;
    answer["rel_path"] = row->rel_path;
    answer["content"] = text;
    // with_staleness returns a reference to the local `answer`; returning it by value copies it
    // before the local goes away.
    return with_staleness(answer, **held, branch, *root, settings);
  }
  if (word == "plan" || word == "page_context" || word == "save_page") {
    // No model is passed, so the generator runs as an agent session: the calling agent writes the
    // prose and the generator plans, grounds and saves.
    const std::unique_ptr<wiki::WikiGenerator> generator = agent_generator(arguments, **held, *root, branch);
    if (word == "plan") {
      const Json* replan = arguments.argument("replan");
      return generator->plan_report(replan != nullptr && replan->is_boolean() && replan->get<bool>());
    }
    const std::string page_id = wiki_text_argument(arguments, "page_id").value_or("");
    // A missing query is passed on as none, while a missing page id becomes an empty one that
    // page_context has to answer for.
    if (word == "page_context") return generator->page_context(page_id, wiki_text_argument(arguments, "query"));
    return generator->save_agent_page(page_id, wiki_text_argument(arguments, "content").value_or(""),
                                      wiki_text_argument(arguments, "section"),
                                      wiki_text_argument(arguments, "title"));
  }
  if (word == "lint") {
    wiki::LintInputs lint;
    lint.repository = *held;
    lint.repo_root = *root;
    lint.branch = branch;
    const fs::path* wiki_dir = arguments.context<fs::path>("wiki_dir");
    lint.wiki_dir = wiki_dir != nullptr && !wiki_dir->empty() ? *wiki_dir : utils::find_wiki_directory(*root, branch);
    lint.decision_client = decision_client;
    Json answer = wiki::lint_wiki(lint);
    // A branch without a wiki gets none from its lint.
    if (answer.value("no_wiki", false)) return answer;
    // The summary goes into manifest.json and the README's score until the next lint.
    try {
      const std::unique_ptr<wiki::WikiGenerator> generator = agent_generator(arguments, **held, *root, branch);
      // The lint result already stands when this runs, so a failure to build the generator or to
      // publish changes only "published" and the warnings, and the findings are still returned.
      answer["published"] = generator->publish_lint(wiki::lint_summary(answer));
    } catch (const std::exception& error) {
      answer["published"] = false;
      // The array is created only when the lint brought none, so its own warnings are kept and
      // this one follows them.
      if (!answer.contains("warnings")) answer["warnings"] = Json::array();
      answer["warnings"].push_back(std::string("the lint summary was not published: ") + error.what());
    }
    return answer;
  }
  WikiStatusInputs inputs;
  inputs.decision_client = decision_client;
  inputs.settings = wiki_tool_settings(arguments, *root);
  if (const fs::path* wiki_dir = arguments.context<fs::path>("wiki_dir"); wiki_dir != nullptr && !wiki_dir->empty()) {
    inputs.wiki_dir = *wiki_dir;
  } else {
    inputs.wiki_dir = utils::find_wiki_directory(*root, branch);
  }
  if (const auto* client = arguments.context<std::shared_ptr<wiki::TextModel>>("llm_client")) inputs.model = *client;
  if (const auto* engine = arguments.context<std::shared_ptr<embedding::EmbeddingEngine>>("embedding_engine")) {
    // The status read gets a bare pointer; the shared pointer in the arguments keeps the engine
    // alive until wiki_status returns.
    inputs.engine = engine->get();
  }
  if (const Json* given = arguments.argument("page_id"); given != nullptr && given->is_string() &&
                                                          !given->get<std::string>().empty()) {
    // An empty page id is never stored here, so it gives the status of the whole wiki instead of
    // an error about an unknown page.
    inputs.page_id = given->get<std::string>();
  }
  return wiki_status(**held, *root, branch, std::move(inputs));
}

}  // namespace vantel_zorvane::tool_handlers
