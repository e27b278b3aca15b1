/*
 * Holds the table of configuration keys with their types, defaults, bounds and descriptions, and
 * answers questions about it. The table is built on first use and not changed afterwards; lookups
 * hand out pointers into it. Old spellings live in two small tables beside it, which are read in
 * both directions: from an old name to the current one and back. Key::coerce turns a raw value
 * into the key's own type or throws ConfigKeyError, looking at one key at a time, while
 * linked_keys_fault checks the rule that spans two keys and so needs a whole configuration.
 */
#include "vantel_zorvane/config/schema.h"

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <limits>

#include <fmt/format.h>

#include "vantel_zorvane/utils/pytext.h"

namespace vantel_zorvane::config {

namespace {

// The bounds are optional and separate: an absent one leaves that side open. They are doubles for
// integer keys as well, and Key::coerce applies them inclusively. Choices come last, so a string
// key that has them passes two empty bounds first, as service.log_level does.
Key key(std::string section, std::string name, KeyType type, Value default_value, const char* restart,
        std::string description, std::optional<double> minimum = std::nullopt,
        std::optional<double> maximum = std::nullopt, std::vector<std::string> choices = {}) {
  Key made{std::move(section), std::move(name), type, std::move(default_value), restart, minimum, maximum,
           std::move(choices)};
  made.description = std::move(description);
  return made;
}

// The section name appears twice for each key, in the enclosing Section and in the key itself, and
// the two must agree: find_key searches by the Section's name, while Key::coerce builds its
// messages from the key's. The order written here is the order default_config walks. A default is
// stored as given and does not pass through Key::coerce, so it must already have the key's type
// and lie within its bounds, as 10.0 does for a number key and 3 for an integer key.
std::vector<Section> build_sections() {
  using enum KeyType;
  const char* none = RESTART_NONE;
  const char* worker = RESTART_WORKER;
  const char* daemon = RESTART_DAEMON;
  std::vector<Section> sections;
  // The daemon's own settings: read from the global file only, so every change restarts it.
  sections.push_back({"service",
                      {key("service", "log_level", string, "INFO", daemon,
                           "The least level of a line the log files keep: DEBUG, INFO, WARNING, ERROR or CRITICAL.",
                           {}, {}, {"DEBUG", "INFO", "WARNING", "ERROR", "CRITICAL"}),
                       key("service", "log_max_size_mb", number, 10.0, daemon,
                           "The size in MiB at which a log file is rotated (0: never).", 0.0, 1024.0),
                       key("service", "log_backup_count", integer, 3, daemon,
                           "How many rotated log files are kept beside the current one.", 0.0, 100.0),
                       key("service", "log_queue_size", integer, 10000, daemon,
                           "The most log lines waiting for the writer thread (0: no bound); lines past it are "
                           "dropped and counted.", 0.0, 1000000.0)}});
  // The daemon loop's limits and intervals.
  sections.push_back({"daemon",
                      {key("daemon", "max_workers", integer, 8, daemon,
                           "The most repositories the daemon serves at once, each with a worker of its own.",
                           1.0, 256.0),
                       key("daemon", "idle_timeout_s", number, 1800.0, daemon,
                           "Seconds a repository's worker may go unused before the daemon ends it (0: never).",
                           0.0, 86400.0 * 7),
                       key("daemon", "health_check_interval_s", number, 30.0, daemon,
                           "Seconds between the daemon's checks that each worker still answers.", 1.0, 3600.0),
                       key("daemon", "heartbeat_interval_s", number, 10.0, daemon,
                           "Seconds between the daemon's marks in its state file that it is alive.", 1.0, 3600.0),
                       key("daemon", "embedding_backend", string, "auto", daemon,
                           "Where symbol vectors come from: auto, tfidf, api (embedding.api_url), openai "
                           "(generation.base_url) or local.", {}, {}, {"auto", "local", "api", "tfidf", "openai"})}});
  // A repository worker's upkeep: the fallback delta check's period, how long the worker
  // is idle before it optimizes its index, the quiet window of a file's changes before the
  // watcher hands them on, and the wait of a file saved with syntax errors before it is
  // indexed all the same.
  sections.push_back({"worker",
                      {key("worker", "delta_check_interval_s", number, 300.0, worker,
                           "Seconds between the checks for changes the file watcher missed.", 0.1, 86400.0),
                       key("worker", "idle_timeout_s", number, 1800.0, worker,
                           "Seconds without a request before a worker optimizes its index and lets go of the "
                           "caches its calls keep in memory.",
                           0.0, 86400.0 * 7),
                       key("worker", "debounce_ms", integer, 500, worker,
                           "Milliseconds a changed file must stay quiet before it is indexed again.", 0.0, 60000.0),
                       key("worker", "syntax_retry_delay_s", number, 5.0, worker,
                           "Seconds a file saved with syntax errors waits before it is indexed all the same.",
                           0.0, 3600.0)}});
  // What the index admits. "languages" absent (null): every language the index reads;
  // "max_file_size_mb" 0: no size limit; "include" empty: every path.
  Key languages = key("index", "languages", string_list, nullptr, worker,
                      "The languages the index reads (unset: every language it knows).");
  // Without this flag Key::coerce would refuse null for a string list, and null is this key's
  // default. Null and an empty list are different values here: null stands for every language.
  // key() has no parameter for the flag, so the key is built ahead of its section and then moved
  // in.
  languages.nullable = true;
  sections.push_back({"index",
                      {std::move(languages),
                       key("index", "max_file_size_mb", number, 1.0, worker,
                           "Files larger than this many MiB are left out (0: no limit).", 0.0, 1048576.0),
                       key("index", "include", string_list, Value::array(), worker,
                           "Globs of the paths the index admits (empty: every path)."),
                       key("index", "exclude", string_list, Value::array(), worker,
                           "Globs of the paths the index leaves out, beside what git ignores."),
                       key("index", "git_timeout_s", number, 30.0, worker,
                           "The time limit, in seconds, of each git command the index runs.", 1.0, 3600.0),
                       key("index", "no_parser_languages", string_list, Value::array(), worker,
                           "Languages whose files saved with syntax errors are indexed at once, without the "
                           "syntax-error wait.")}});
  // Enabled is true by default while api_url is empty. An empty string is an ordinary value for a
  // string key without choices, so Key::coerce accepts it and a set address can be cleared again.
  sections.push_back({"embedding",
                      {key("embedding", "enabled", boolean, true, worker,
                           "Whether symbols get vectors, for the search by meaning."),
                       key("embedding", "batch_size", integer, 32, worker,
                           "How many texts one embedding request carries.", 1.0, 4096.0),
                       // The generic endpoint of embedding_backend "api"; its key comes from the environment.
                       key("embedding", "api_url", string, "", worker,
                           "The endpoint of the api embedding backend; its key comes from "
                           "VANTEL_LLM_EMBEDDING_API_KEY or VANTEL_LLM_API_KEY.")}});
  // The decision model: the worker builds its one client from these when it starts.
  sections.push_back({"decision_model",
                      {key("decision_model", "enabled", boolean, false, worker,
                           "Whether the decision model is asked at all; it also needs endpoint_url, model and "
                           "VANTEL_ZORVANE_DECISION_API_KEY."),
                       key("decision_model", "endpoint_url", string, "", worker,
                           "The decisions endpoint's address: https, or http to a loopback address."),
                       key("decision_model", "model", string, "", worker,
                           "The model the decisions endpoint is asked to use."),
                       key("decision_model", "max_retries_per_call", integer, 2, worker,
                           "How many times a call that failed on the way is tried again.", 0.0, 10.0),
                       key("decision_model", "call_timeout_s", number, 20.0, worker,
                           "The time limit, in seconds, of one call to the decisions endpoint.", 0.1, 600.0),
                       key("decision_model", "tool_deadline_s", number, 3.0, worker,
                           "Seconds a tool answer waits for the decision model before it answers without it.",
                           0.1, 600.0),
                       key("decision_model", "refusal_pause_s", number, 60.0, worker,
                           "Seconds no call is made after the endpoint refuses one (rate limit, overload); doubled "
                           "at each refusal.", 0.0, 86400.0),
                       key("decision_model", "refusal_pause_max_s", number, 600.0, worker,
                           "The longest such pause, in seconds.", 0.0, 86400.0),
                       key("decision_model", "explore_rerank_results", boolean, false, worker,
                           "Whether explore's answers to a question are reordered by the decision model."),
                       key("decision_model", "semantic_rerank_results", boolean, false, worker,
                           "Whether the search by meaning has the decision model reorder its best matches and say "
                           "when none fits."),
                       key("decision_model", "wiki_check_citations", boolean, false, worker,
                           "Whether the wiki's cited sentences are checked by the decision model."),
                       key("decision_model", "wiki_check_citations_per_page", integer, 20, worker,
                           "The most cited sentences checked on one wiki page.", 0.0, 1000.0),
                       key("decision_model", "wiki_ask_gate", boolean, false, worker,
                           "Whether a wiki ask has the decision model drop the sections off its question or carrying "
                           "instructions, and say how well the rest answer it."),
                       key("decision_model", "allow_source_upload", boolean, false, worker,
                           "Whether source text (signatures, docstrings, code) may be sent to the decision model; "
                           "off, only names and paths go."),
                       key("decision_model", "index_resolve_edges", boolean, false, worker,
                           "Whether the decision model rebinds guessed call edges after an index pass (it needs "
                           "allow_source_upload)."),
                       key("decision_model", "daily_cost_cap_usd", number, 1.0, worker,
                           "The most US dollars the decision model may cost in one UTC day.", 0.0, 10000.0),
                       key("decision_model", "price_usd_per_million_input_tokens", number, 0.0, worker,
                           "The price of a million input tokens, which bounds a call's cost before its reply; at 0 "
                           "(and no output price) an endpoint that reports no cost gets no paid call.", 0.0, 10000.0),
                       key("decision_model", "price_usd_per_million_output_tokens", number, 0.0, worker,
                           "The price of a million output tokens; with the input price and "
                           "max_output_tokens_per_call it bounds a call's cost before its reply.", 0.0, 10000.0),
                       key("decision_model", "max_output_tokens_per_call", integer, 1024, worker,
                           "The most output tokens one reply is counted as using when a call's cost is bounded "
                           "before its reply.", 1.0, 1000000.0),
                       key("decision_model", "max_calls_per_batch", integer, 50, worker,
                           "The most paid calls one batch makes: the edge resolution passes the worker runs one "
                           "after another for the same index changes (as at its start) are one batch.", 0.0,
                           100000.0),
                       key("decision_model", "max_input_tokens_per_batch", integer, 200000, worker,
                           "The most input tokens one batch sends.", 0.0, 100000000.0),
                       key("decision_model", "max_parallel_calls", integer, 4, worker,
                           "How many calls one batch pass makes at once.", 1.0, 64.0),
                       key("decision_model", "cache_max_rows", integer, 100000, worker,
                           "The most answers the decision cache keeps, the most recently used (0: all).",
                           0.0, 100000000.0),
                       key("decision_model", "cache_retention_days", integer, 30, worker,
                           "Days an answer stays in the decision cache.", 0.0, 3650.0)}});
  // The generation endpoint's address, its embedding and chat models and the chat calls'
  // bounds; its key comes from the environment.
  sections.push_back({"generation",
                      {key("generation", "base_url", string, "", worker,
                           "The address of the OpenAI-style endpoint of the openai embedding backend; its key comes "
                           "from VANTEL_LLM_API_KEY."),
                       key("generation", "embedding_model", string, "", worker,
                           "The embedding model asked of that endpoint (empty: its default)."),
                       key("generation", "chat_model", string, "", worker,
                           "The chat model the wiki asks for text at that endpoint (empty: no language model)."),
                       key("generation", "max_output_tokens", integer, 4000, worker,
                           "The most tokens one chat reply may take.", 1.0, 200000.0),
                       key("generation", "call_timeout_s", integer, 120, worker,
                           "Seconds one chat call may take, retries and pauses included.", 1.0, 3600.0),
                       key("generation", "max_retries", integer, 3, worker,
                           "How many times a chat call is tried again after HTTP 429 or 5xx.", 0.0, 10.0)}});
  // Every key here carries the restart target for no restart. chunk_words and chunk_overlap have
  // ranges of their own, but those ranges alone would admit an overlap of 400 with windows of 300
  // words; linked_keys_fault is what rules that out, and the defaults 50 and 300 satisfy it.
  sections.push_back({"wiki",
                      {key("wiki", "max_symbols_per_page", integer, 150, none,
                           "The most symbols one code page of the wiki covers."),
                       key("wiki", "max_loc_per_page", integer, 5000, none,
                           "The most lines of code one code page of the wiki covers."),
                       key("wiki", "god_file_symbols", integer, 100, none,
                           "From this many symbols a file counts as a god file, which the wiki pages on its own."),
                       key("wiki", "god_file_loc", integer, 1500, none,
                           "From this many lines a file counts as a god file."),
                       key("wiki", "max_pages", integer, 20, none, "How many pages a wiki aims at.", 0.0, 1000.0),
                       key("wiki", "max_pages_ceiling", integer, 30, none,
                           "The most pages a wiki may have.", 0.0, 1000.0),
                       key("wiki", "view", string, "full", none,
                           "How much a wiki plans: full, or concise (no concepts or concern pages, at most three code "
                           "pages).",
                           {}, {}, {"full", "concise"}),
                       key("wiki", "planning", string, "auto", none,
                           "How code pages are grouped: auto (by a language model when one is configured) or "
                           "structural (by the index's structure alone).",
                           {}, {}, {"auto", "structural"}),
                       key("wiki", "steering", boolean, true, none,
                           "Whether the owner's pages in memory/deep-wiki/steering.yaml are planned."),
                       key("wiki", "ask_token_budget", integer, 4000, none,
                           "The most tokens an answer of the wiki's ask takes unless the call says otherwise.",
                           0.0, 1000000.0),
                       key("wiki", "chunk_words", integer, 300, none,
                           "The most words of one stored chunk of a wiki page: a longer section is cut into windows "
                           "of this many words.", 1.0, 100000.0),
                       key("wiki", "chunk_overlap", integer, 50, none,
                           "How many words one window of a long section shares with the next; below wiki.chunk_words.",
                           0.0, 100000.0),
                       key("wiki", "min_citations_per_page", integer, 3, none,
                           "The fewest valid citations a page saved by an agent session must hold.", 0.0, 1000.0),
                       key("wiki", "max_pages_per_build", integer, 10, none,
                           "The most pages a language model writes in one wiki build, the most important first, "
                           "and the most pages an agent session is asked to write before it plans again; a build "
                           "without a model writes every page.", 1.0, 1000.0),
                       key("wiki", "concurrency", integer, 4, none,
                           "How many pages a wiki build grounds at once.", 1.0, 16.0),
                       key("wiki", "max_model_tokens_per_build", integer, 2000000, none,
                           "The most language-model tokens (prompt and completion) one wiki build spends; the "
                           "pages past it wait for the next build.", 0.0, 1000000000.0),
                       key("wiki", "rebuild_after_changes", integer, 20, none,
                           "How many changed files start a background rebuild of a branch's wiki once it has "
                           "been built; 0 never.", 0.0, 1000000.0),
                       key("wiki", "business_context", boolean, true, none,
                           "Whether pages are grounded in the business context of business-context.json."),
                       key("wiki", "diagrams", boolean, true, none,
                           "Whether pages are finished with the diagrams drawn from the index."),
                       key("wiki", "enrich", boolean, false, none,
                           "Whether a build that wrote pages with a language model verifies them afresh before it "
                           "publishes their scores."),
                       key("wiki", "retrieval_top_k", integer, 8, none,
                           "How many wiki sections an ask retrieves unless the call says otherwise.", 1.0, 50.0),
                       key("wiki", "deep_research_max_steps", integer, 4, none,
                           "The most follow-up retrievals of a deep ask.", 1.0, 10.0),
                       key("wiki", "branches", string_list, Value::array(), none,
                           "The branches whose wiki answers, in this order, before main and master, when the "
                           "checked-out branch has none.")}});
  return sections;
}

// The sections and keys that were renamed. A section's keys keep their names unless a key
// is listed on its own.
struct FormerSection {
  const char* former;
  const char* current;
};
// Renaming a whole section takes one row here. The current name must be a section of the table,
// because renamed_key confirms the key there before it answers; with a misspelt one every old name
// in the section would come back as unknown.
constexpr FormerSection FORMER_SECTIONS[] = {{"qiv", "decision_model"}};

// Both sides carry a section, so a row can describe a key that moved to another section, one
// renamed in place, or both at once. The names are literals with static lifetime, which lets the
// table be constexpr.
struct FormerKey {
  const char* section;
  const char* name;
  const char* current_section;
  const char* current_name;
};
// A key renamed inside a renamed section needs its own row under the old section name, as the
// first row shows. The section rule alone would look for the old key name in the new section, find
// nothing and report it as unknown.
constexpr FormerKey FORMER_KEYS[] = {
    {"qiv", "kovrand_results", "decision_model", "semantic_rerank_results"},
    {"wiki", "god_sulvarks", "wiki", "god_file_symbols"},
};

// A value as an error quotes it: at most utils::QUOTED_TEXT_CHARS code points of it.
std::string shown(const Value& raw) {
  // Strings are put in single quotes and everything else appears as its JSON text, so a message
  // tells the string '5' from the number 5.
  return raw.is_string() ? "'" + utils::quoted_excerpt(raw.get_ref<const std::string&>()) + "'"
                         : utils::quoted_excerpt(raw.dump());
}

std::string lower(std::string text) {
  // Folds ASCII letters alone and does not depend on the locale; bytes of multi-byte characters
  // pass through unchanged.
  for (char& c : text) c = (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
  return text;
}

}  // namespace

std::string_view to_string(KeyType type) {
  switch (type) {
    case KeyType::boolean: return "boolean";
    case KeyType::integer: return "integer";
    case KeyType::number: return "number";
    case KeyType::string: return "string";
    case KeyType::string_list: return "string list";
  }
  // Reached just for a value outside the enumerators. The switch has no default label, so a
  // compiler that warns about unhandled enumerators can point here when a KeyType is added.
  return "string";
}

// Returns the message to show, or nothing when the pair is sound. Both keys must be present as
// integers in the configuration passed in.
std::optional<std::string> linked_keys_fault(const Config& config) {
  const auto words = config.get("wiki", "chunk_words").get<std::int64_t>();
  const auto overlap = config.get("wiki", "chunk_overlap").get<std::int64_t>();
  // Each window has to bring new words: by default 300 - 50 = 250 of them. An overlap of 299 with
  // 300 words still passes, and 300 does not. Shrinking chunk_words can break the rule just as
  // raising chunk_overlap can: 50 words with the default overlap of 50 is a fault, although each
  // value is within its own range.
  if (overlap < 0 || overlap >= words) {
    return fmt::format("wiki.chunk_overlap ({}) must be at least 0 and below wiki.chunk_words ({}): otherwise the "
                       "windows of a long section leave words out.",
                       overlap, words);
  }
  return std::nullopt;
}

// Must name exactly the keys linked_keys_fault reads; a key added to that check belongs in this
// list too.
const std::vector<KeyName>& LINKED_KEYS() {
  static const std::vector<KeyName> keys = {{"wiki", "chunk_words"}, {"wiki", "chunk_overlap"}};
  return keys;
}

const std::vector<Section>& SECTIONS() {
  // Initialisation of a local static is thread-safe, and the vector is const afterwards. That is
  // why the pointers from find_section and find_key stay valid for as long as the process runs
  // normally, and may be shared between threads without a lock.
  static const std::vector<Section> sections = build_sections();
  return sections;
}

// The match is exact and case-sensitive. An old section name gives null here too; callers that
// want to accept one go through renamed_key or is_former_section.
const Section* find_section(const std::string& section) {
  for (const Section& known : SECTIONS()) {
    if (known.name == section) return &known;
  }
  return nullptr;
}

// The section is needed to tell keys apart: idle_timeout_s exists in both daemon and worker, with
// different restart targets. An unknown section and an unknown key give the same null.
const Key* find_key(const std::string& section, const std::string& name) {
  const Section* known = find_section(section);
  if (known == nullptr) return nullptr;
  for (const Key& key : known->keys) {
    if (key.name == name) return &key;
  }
  return nullptr;
}

// Rows for single keys are tried first, then whole sections. So qiv.kovrand_results becomes
// decision_model.semantic_rerank_results by its row, and qiv.model becomes decision_model.model by
// the section rule. A current name such as wiki.god_file_symbols gives nothing, which means it is
// not an old spelling, not that it is unknown.
std::optional<KeyName> renamed_key(const std::string& section, const std::string& name) {
  for (const FormerKey& former : FORMER_KEYS) {
    if (section == former.section && name == former.name) return KeyName{former.current_section, former.current_name};
  }
  for (const FormerSection& former : FORMER_SECTIONS) {
    if (section != former.former) continue;
    // A key listed on its own above is renamed there; its current name in the old section is no spelling.
    for (const FormerKey& key : FORMER_KEYS) {
      // Stops qiv.semantic_rerank_results, a mix of old section and new key name that the section
      // rule below would otherwise accept, since decision_model does have a key of that name.
      if (section == key.section && name == key.current_name && name != key.name) return std::nullopt;
    }
    // The lookup keeps invented names out: a key the new section lacks gets no answer, so the
    // caller can report it as unknown instead of pointing to a name that does not exist.
    if (find_key(former.current, name) != nullptr) return KeyName{former.current, name};
  }
  return std::nullopt;
}

// The reverse of renamed_key, with names from section renames ahead of those from single-key rows.
// decision_model.model gives qiv.model, wiki.god_file_symbols gives wiki.god_sulvarks, and a key
// that was never renamed gives an empty list.
std::vector<KeyName> former_names(const std::string& section, const std::string& name) {
  std::vector<KeyName> names;
  for (const FormerSection& former : FORMER_SECTIONS) {
    if (section != former.current) continue;
    // Asking renamed_key for the way back keeps the two directions in agreement. For
    // decision_model.semantic_rerank_results the candidate qiv.semantic_rerank_results leads
    // nowhere, so it is left out and the loop below adds qiv.kovrand_results alone.
    const auto back = renamed_key(former.former, name);
    if (back && back->section == section && back->name == name) names.push_back({former.former, name});
  }
  for (const FormerKey& former : FORMER_KEYS) {
    if (section == former.current_section && name == former.current_name) {
      names.push_back({former.section, former.name});
    }
  }
  return names;
}

// True just for a section renamed as a whole. wiki gives false although one of its keys has an old
// name, because the section itself is current.
bool is_former_section(const std::string& section) {
  for (const FormerSection& former : FORMER_SECTIONS) {
    if (section == former.former) return true;
  }
  return false;
}

// wiki.chunk_words becomes VANTEL_ZORVANE_WIKI_CHUNK_WORDS. Section and key names contain
// underscores themselves, so the result cannot be split back reliably: go from a known key to its
// variable, not the other way. The key is not looked up, so an old spelling works as well, with
// qiv.model giving VANTEL_ZORVANE_QIV_MODEL.
std::string environment_name(const KeyName& key) {
  std::string name = "VANTEL_ZORVANE_" + key.section + "_" + key.name;
  for (char& c : name) c = (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
  return name;
}

bool is_secret_field(std::string_view name) {
  // Fragments match anywhere in the lowered name, so MyApiKey is caught by "apikey". The token
  // fragments are deliberately narrow in effect: a bare "token" would also catch ordinary limits
  // such as generation.max_output_tokens and wiki.ask_token_budget. A new key whose name contains
  // one of these fragments would be treated as a secret.
  static constexpr std::string_view SECRET_FRAGMENTS[] = {"api_key", "apikey",       "api-key",    "secret",
                                                          "password", "passwd",      "credential", "access_token",
                                                          "auth_token", "bearer",    "private_key"};
  const std::string lowered = lower(std::string(name));
  for (std::string_view fragment : SECRET_FRAGMENTS) {
    if (lowered.find(fragment) != std::string::npos) return true;
  }
  return false;
}

// Builds a fresh copy on each call, so a caller may overlay its own values without touching the
// table. Every key is present afterwards, index.languages included, which holds an explicit null.
Config default_config() {
  Config config{Value::object()};
  for (const Section& section : SECTIONS()) {
    config.values[section.name] = Value::object();
    for (const Key& key : section.keys) config.values[section.name][key.name] = key.default_value;
  }
  return config;
}

// Works in three steps: null for a nullable key, conversion by type, then the bounds on the
// converted value. What comes back has the key's own JSON type whatever form the input took, so
// the text "8" for daemon.max_workers is returned as the integer 8.
Value Key::coerce(const Value& raw) const {
  const std::string where = section + "." + name;
  auto refuse = [&](std::string_view expected) -> ConfigKeyError {
    return ConfigKeyError(fmt::format("Invalid value for {}: expected {}, got {}.", where, expected, shown(raw)));
  };
  // Null skips the conversion and the bounds. For other keys it falls through to the switch, where
  // each type refuses it.
  if (nullable && raw.is_null()) return raw;
  Value value;
  switch (type) {
    case KeyType::boolean: {
      if (raw.is_boolean()) {
        value = raw;
      } else if (raw.is_string()) {
        // Words are compared after lowering, so "Yes" and "ON" count. Surrounding blanks are not
        // removed, and an empty text is refused.
        const std::string text = lower(raw.get<std::string>());
        if (text == "true" || text == "1" || text == "yes" || text == "on") value = true;
        else if (text == "false" || text == "0" || text == "no" || text == "off") value = false;
        else throw refuse("a boolean");
      } else if (raw.is_number_integer() && (raw.get<long long>() == 0 || raw.get<long long>() == 1)) {
        // Just the integers 0 and 1 get here; 2 is refused, and so is 1.0, because it is held as a
        // floating-point number.
        value = raw.get<long long>() == 1;
      } else {
        throw refuse("a boolean");
      }
      break;
    }
    case KeyType::integer: {
      // A whole number beyond 64 bits is refused, never wrapped: 2^63 and -2^63 are exact
      // as doubles, and the parser keeps a number past the unsigned range as a float.
      constexpr double END = 9223372036854775808.0;
      constexpr std::int64_t LARGEST = std::numeric_limits<std::int64_t>::max();
      const auto beyond = [&] {
        return refuse(fmt::format("an integer from {} to {}", std::numeric_limits<std::int64_t>::min(), LARGEST));
      };
      // Must come before the signed test: the JSON library's is_number_integer is true for
      // unsigned values as well, and reading one above 2^63 - 1 as a signed number would turn it
      // negative.
      if (raw.is_number_unsigned()) {
        if (raw.get<std::uint64_t>() > static_cast<std::uint64_t>(LARGEST)) throw beyond();
        value = static_cast<long long>(raw.get<std::uint64_t>());
      } else if (raw.is_number_integer()) {
        value = raw.get<long long>();
      } else if (raw.is_number_float() && std::isfinite(raw.get<double>()) &&
                 raw.get<double>() == std::floor(raw.get<double>())) {
        // A whole float such as 3.0 is taken as 3, while 2.5 misses this branch and is refused as
        // not an integer. The range test has to precede the cast, since casting a double that does
        // not fit is undefined behaviour. It compares with END because LARGEST itself has no exact
        // double and would round up to 2^63.
        if (raw.get<double>() >= END || raw.get<double>() <= -END) throw beyond();
        value = static_cast<long long>(raw.get<double>());
      } else if (raw.is_string()) {
        const std::string text = raw.get<std::string>();
        char* end = nullptr;
        // strtoll sets errno on overflow but does not clear it on success, so an ERANGE left by an
        // earlier call would make a good number look too large.
        errno = 0;
        const long long number = std::strtoll(text.c_str(), &end, 10);
        // Syntax is judged before range, so a long run of digits followed by a letter is reported
        // as not an integer. "12abc" stops at the a, and "3.0" stops at the point, although the
        // number 3.0 is accepted. The empty text needs its own test because strtoll leaves end at
        // the terminator there.
        if (text.empty() || *end != '\0') throw refuse("an integer");
        if (errno == ERANGE) throw beyond();
        value = number;
      } else {
        throw refuse("an integer");
      }
      break;
    }
    case KeyType::number: {
      double number = 0;
      if (raw.is_number() && !raw.is_boolean()) {
        // Integers are widened, so 5 is stored as 5.0 and later reads find one type.
        number = raw.get<double>();
      } else if (raw.is_string()) {
        const std::string text = raw.get<std::string>();
        char* end = nullptr;
        number = std::strtod(text.c_str(), &end);
        if (text.empty() || *end != '\0') throw refuse("a number");
      } else {
        throw refuse("a number");
      }
      // strtod accepts "nan" and "inf" and turns "1e400" into infinity. NaN has to be stopped
      // here, because it compares false with both bounds and would pass the range check below.
      if (!std::isfinite(number)) throw refuse("a finite number");
      value = number;
      break;
    }
    case KeyType::string: {
      if (!raw.is_string()) throw refuse("a string");
      value = raw;
      if (!choices.empty()) {
        const std::string text = raw.get<std::string>();
        bool found = false;
        for (const std::string& choice : choices) {
          if (lower(choice) == lower(text)) {
            // The schema's spelling is stored, not the user's: "debug" becomes "DEBUG". Readers
            // can therefore compare the value exactly.
            value = choice;
            found = true;
          }
        }
        if (!found) {
          throw ConfigKeyError(fmt::format("Invalid value for {}: {} is not one of {}.", where, shown(raw),
                                           fmt::join(choices, ", ")));
        }
      }
      break;
    }
    case KeyType::string_list: {
      if (raw.is_string()) {
        value = Value::array();
        const std::string text = raw.get<std::string>();
        std::size_t start = 0;
        // The test is <= so that an empty text makes one pass and yields an empty list. With "a,"
        // the second pass starts at 2, the length of the text, finds an empty item and ends the
        // loop by moving start to 3.
        while (start <= text.size()) {
          // Every comma separates, with no way to escape one: "*.{c,h}" becomes "*.{c" and "h}". A
          // pattern that contains a comma has to be given as an array.
          std::size_t comma = text.find(',', start);
          if (comma == std::string::npos) comma = text.size();
          std::string item = text.substr(start, comma - start);
          const auto first = item.find_first_not_of(" \t");
          const auto last = item.find_last_not_of(" \t");
          // An item of blanks alone has no first position and is dropped, so "python, ,go" gives
          // two entries. For " go " first is 1 and last is 2, hence a length of 2. Order and
          // duplicates are kept.
          if (first != std::string::npos) value.push_back(item.substr(first, last - first + 1));
          start = comma + 1;
        }
      } else if (raw.is_array()) {
        for (const Value& item : raw) {
          // One item of another type refuses the whole list. Accepted arrays are stored as they
          // are, without the trimming and dropping of blank items that the text form gets.
          if (!item.is_string()) throw refuse("a list of strings");
        }
        value = raw;
      } else {
        throw refuse("a list of strings");
      }
      break;
    }
  }
  // Testing the converted value means that the text "101" and the number 101 are both refused for
  // service.log_backup_count, whose limits are 0 and 100, while 100 itself passes. Booleans,
  // strings and lists do not enter this branch. Integers are compared as doubles, which is exact
  // for bounds of the size used in the table.
  if (value.is_number() && (minimum || maximum)) {
    const double number = value.get<double>();
    if ((minimum && number < *minimum) || (maximum && number > *maximum)) {
      throw ConfigKeyError(fmt::format("Invalid value for {}: {} is outside [{}, {}].", where, shown(raw),
                                       minimum ? fmt::format("{:g}", *minimum) : "-inf",
                                       maximum ? fmt::format("{:g}", *maximum) : "inf"));
    }
  }
  return value;
}

}  // namespace vantel_zorvane::config
