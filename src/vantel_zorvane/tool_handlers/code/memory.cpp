/*
 * Turns one remember call into a JSON answer: handle_remember unpacks the bound arguments,
 * remember checks them and picks a branch, and store_memory or recall_memories runs it on a
 * MemoryStore over the repository's database. The embedding engine is optional in both branches: a
 * store goes ahead without a vector, and a recall falls back to the query's words. A second path,
 * with_memories over MemoryLookup, adds memories to an answer built elsewhere and has no fallback
 * by words. Both paths wrap their rows with untrusted_memories, and bad input comes back as an
 * "error" object rather than an exception.
 */
#include "vantel_zorvane/tool_handlers/code/memory.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <shared_mutex>
#include <stdexcept>
#include <unordered_set>
#include <variant>

#include "vantel_zorvane/embedding/embedding.h"
#include "vantel_zorvane/logging/log.h"
#include "vantel_zorvane/storage/database/index_failure.h"
#include "vantel_zorvane/storage/queries/repository.h"
#include "vantel_zorvane/tool_handlers/answer/answer_budget.h"
#include "vantel_zorvane/tool_handlers/answer/answer_builders.h"
#include "vantel_zorvane/utils/pytext.h"
#include "vantel_zorvane/utils/try_again.h"
#include "vantel_zorvane/utils/whole_numbers.h"

namespace vantel_zorvane::tool_handlers {

namespace {

// A recall by meaning lists only memories at least this near; below it a memory shares
// nothing with the question.
constexpr double MEMORY_RECALL_FLOOR = 0.05;

// Built on the first call; a function-local static is initialised once even when several threads
// get here together.
const logging::Logger& memory_logger() {
  static const logging::Logger instance("vantel_zorvane.tool_handlers.memory");
  return instance;
}

Json memory_refusal(std::string text) {
  Json answer = Json::object();
  answer["error"] = std::move(text);
  return answer;
}

// The tags of a store: none, or a list of short texts without ",", each once.
std::variant<std::vector<std::string>, std::string> read_memory_tags(const Json& tags) {
  // The string side of the variant is the refusal text, which remember picks out with get_if. A
  // null gives the same empty list as [].
  std::vector<std::string> read;
  if (tags.is_null()) return read;
  if (!tags.is_array()) return std::string("'tags' must be a list of texts, like [\"http\", \"retries\"]");
  // Counted before duplicates are dropped: 21 copies of one tag are refused, though they would
  // leave a single tag.
  if (tags.size() > MAX_TAGS) return fmt::format("'tags' holds {} tags; at most {} are kept", tags.size(), MAX_TAGS);
  std::unordered_set<std::string> seen;
  for (const auto& tag : tags) {
    if (!tag.is_string()) return fmt::format("each tag must be a text; got {}", tag.dump());
    // Stripped before the checks below, so " http " and "http" count as one tag and a tag of
    // blanks is refused.
    const std::string text = utils::strip(tag.get<std::string>());
    if (text.empty()) return std::string("a tag is blank; give each tag a word or leave it out");
    if (text.find(',') != std::string::npos) return fmt::format("the tag {} holds a comma; give two tags instead", utils::repr(text));
    if (utils::code_point_length(text) > MAX_TAG_CHARS) {
      return fmt::format("a tag is {} characters long; at most {} are kept", utils::code_point_length(text), MAX_TAG_CHARS);
    }
    // The set only tells whether a tag was seen; `read` keeps the order given. The match is exact,
    // so "HTTP" and "http" both stay.
    if (seen.insert(text).second) read.push_back(text);
  }
  return read;
}

// The rows of a recall; a recall by words gives each row's share of the query's words as
// "word_share" in place of "similarity".
Json recalled_rows(const std::vector<storage::RecalledMemory>& recalled, bool by_words = false) {
  Json rows = Json::array();
  for (const auto& one : recalled) {
    Json row = memory_row(one.memory, by_words ? std::nullopt : std::optional<double>(one.score));
    // memory_row got no score above, so a row by words has no "similarity". Rounded to three
    // decimals: a score of 2/3 becomes 0.667.
    if (by_words) row["word_share"] = std::round(one.score * 1000.0) / 1000.0;
    rows.push_back(std::move(row));
  }
  return rows;
}

Json store_memory(storage::Repository& repository, const std::string& content, const std::vector<std::string>& tags,
           const std::shared_ptr<embedding::EmbeddingEngine>& engine) {
  storage::MemoryStore memories(repository.db());
  // The memory is written before its embedding is tried, so a failure below costs the vector and
  // not the fact.
  const auto stored = memories.store(content, tags);
  bool embedded = false;
  std::optional<std::string> note;
  if (engine) {
    try {
      const auto vector = engine->embed_single(content, false);
      memories.set_embedding(stored.id, vector, engine->backend_name());
      // Set after both calls have returned: an exception from embedding or from set_embedding
      // leaves it false, and the answer then carries the note.
      embedded = true;
    } catch (const std::exception& error) {
      memory_logger().warning("remember: memory {} is stored without a vector ({}); the embedding pass embeds it", stored.id,
                       error.what());
      note = "Stored; its embedding failed, so the embedding pass embeds it later (the log says why).";
    }
  } else {
    note = "Stored; the embedding model is not ready, so the embedding pass embeds it once the model is ready.";
  }
  // Read back for the stored creation time; if the row is not found, "created_at" is an empty
  // text.
  const auto memory = memories.get(stored.id);
  Json answer = Json::object();
  answer["stored"] = true;
  answer["id"] = stored.id;
  answer["refreshed"] = stored.refreshed;
  answer["tags"] = tags;
  answer["created_at"] = memory ? memory->created_at : std::string();
  answer["embedded"] = embedded;
  if (note) answer["note"] = *note;
  answer["total_memories"] = memories.count();
  return answer;
}

Json recall_memories(storage::Repository& repository, const std::optional<std::string>& query, std::int64_t limit,
            const std::shared_ptr<embedding::EmbeddingEngine>& engine) {
  storage::MemoryStore memories(repository.db());
  Json answer = Json::object();
  std::string_view match = LATEST;
  std::string note;
  Json rows = Json::array();
  if (!query) {
    for (const auto& memory : memories.latest(limit)) rows.push_back(memory_row(memory));
    note = "The latest memories, newest first.";
  } else {
    answer["query"] = *query;
    // Becomes true only when the search by meaning gave rows. The other three cases (no engine,
    // nothing near enough, an exception) each set their own note and then share the search by
    // words below.
    bool done = false;
    if (engine) {
      try {
        const auto vector = engine->embed_single(*query, false);
        const auto recalled = memories.nearest(vector, engine->backend_name(), limit, MEMORY_RECALL_FLOOR);
        if (!recalled.empty()) {
          match = BY_MEANING;
          rows = recalled_rows(recalled);
          note = fmt::format("Recalled by meaning with the {} embeddings, nearest first.", engine->backend_name());
          done = true;
        } else {
          note = "No memory is near it by meaning; recalled by its words.";
        }
      } catch (const std::exception& error) {
        memory_logger().warning("remember: the query could not be embedded ({}); recalling by its words", error.what());
        note = "The query could not be embedded (the log says why); recalled by its words.";
      }
    } else {
      note = "Recalled by its words: the embedding model is not ready (not configured or still loading).";
    }
    if (!done) {
      match = BY_WORDS;
      rows = recalled_rows(memories.by_words(*query, limit), true);
    }
  }
  answer["match"] = match;
  answer["note"] = note;
  // Must come before `rows` is moved into the block below, or the count would be taken from a
  // moved-from value.
  answer["count"] = rows.size();
  answer["total_memories"] = memories.count();
  answer[std::string(MEMORIES_KEY)] = untrusted_memories(std::move(rows));
  return answer;
}

// remember has refused other types by the time it calls this, so nullopt there means null. An
// empty text still gives a value, which is how blank content is told from absent content.
std::optional<std::string> memory_text(const Json& value) {
  if (value.is_string()) return value.get<std::string>();
  return std::nullopt;
}

}  // namespace

// ordered_json keeps insertion order, so the label and its note stand ahead of the memories' own
// text.
Json untrusted_memories(Json items) {
  Json block = Json::object();
  block["trust"] = UNTRUSTED;
  block["note"] = UNTRUSTED_NOTE;
  block["items"] = std::move(items);
  return block;
}

Json memory_row(const storage::Memory& memory, std::optional<double> score, std::optional<std::size_t> max_chars) {
  Json row = Json::object();
  row["id"] = memory.id;
  // Strictly longer: with a limit of 300, a memory of exactly 300 code points stays whole and has
  // no "cut" field.
  if (max_chars && utils::code_point_length(memory.content) > *max_chars) {
    row["content"] = cut_text(memory.content, *max_chars);
    row["cut"] = true;
  } else {
    row["content"] = memory.content;
  }
  row["tags"] = memory.tags;
  row["created_at"] = memory.created_at;
  // Tests that a score was given, not its value: a score of 0.0 is still written.
  if (score) row["similarity"] = std::round(*score * 1000.0) / 1000.0;
  return row;
}

Json remember(storage::Repository& repository, const Json& content, const Json& query, const Json& tags,
              const Json& limit, const std::shared_ptr<embedding::EmbeddingEngine>& engine,
              const std::filesystem::path& repo_root) {
  if (!content.is_null() && !content.is_string()) return memory_refusal("'content' must be a text: the fact to store");
  if (!query.is_null() && !query.is_string()) return memory_refusal("'query' must be a text: what to recall memories about");
  const auto text = memory_text(content);
  const auto question = memory_text(query);
  // An empty text counts as given here, so blank content beside a query gets this refusal, not the
  // one for blank content.
  if (text && question) {
    return memory_refusal("Give either 'content' (a fact to store) or 'query' (what to recall), not both");
  }
  if (text) {
    // The stripped text is what is measured and stored, so blanks around a fact do not count
    // towards the 4000.
    const std::string stripped = utils::strip(*text);
    if (stripped.empty()) return memory_refusal("'content' is blank: give the fact to store");
    const std::size_t length = utils::code_point_length(stripped);
    if (length > MAX_MEMORY_CHARS) {
      return memory_refusal(fmt::format("'content' is {} characters long; a memory holds at most {}: store the fact shorter, "
                                 "or as several memories",
                                 length, MAX_MEMORY_CHARS));
    }
    // Tags are read before anything is written, so one bad tag stores nothing.
    auto read = read_memory_tags(tags);
    if (auto* problem = std::get_if<std::string>(&read)) return memory_refusal(*problem);
    try {
      return store_memory(repository, stripped, std::get<std::vector<std::string>>(read), engine);
    } catch (const storage::DatabaseError& error) {
      // Gives a text for the failures it recognises, which becomes a refusal; for others the bare
      // `throw` passes the original exception on to the caller.
      const auto refused = storage::index_write_failure(repo_root, repository.db().db_path(), error);
      if (!refused) throw;
      memory_logger().warning("remember: the memory was not stored, {} ({})", *refused, error.what());
      return memory_refusal("The memory was not stored: " + *refused);
    }
  }
  // Reached only without content. An empty list is refused here too, since only null counts as
  // absent.
  if (!tags.is_null()) return memory_refusal("'tags' go with 'content': they group a fact as it is stored");
  std::int64_t wanted = DEFAULT_RECALLED;
  if (!limit.is_null()) {
    const auto bounded = limit.is_number() && !limit.is_boolean() ? utils::clamped_whole(limit) : std::nullopt;
    // A number out of range is refused, not moved to the nearest bound: 0 and 101 both end here,
    // as does a text such as "5".
    if (!bounded || *bounded < 1 || *bounded > MAX_RECALLED) {
      return memory_refusal(fmt::format("'limit' must be a whole number from 1 to {}; got {}", MAX_RECALLED, limit.dump()));
    }
    wanted = *bounded;
  }
  std::optional<std::string> asked;
  if (question) {
    const std::string stripped = utils::strip(*question);
    if (utils::code_point_length(stripped) > MAX_QUERY_CHARS) {
      return memory_refusal(fmt::format("'query' is {} characters long; at most {} are read", utils::code_point_length(stripped),
                                 MAX_QUERY_CHARS));
    }
    // A blank query leaves `asked` empty and so gets the latest memories, whereas blank content is
    // an error.
    if (!stripped.empty()) asked = stripped;
  }
  return recall_memories(repository, asked, wanted, engine);
}

const tools::HandlerSignature& remember_handler_signature() {
  // These names must match the ones handle_remember looks up in the context.
  static const tools::HandlerSignature signature = tools::HandlerSignature::taking({"repository", "embedding_engine", "repo_root", "kept_rows_writes"});
  return signature;
}

Json handle_remember(const tools::HandlerArguments& arguments) {
  storage::Repository* const* held = arguments.context<storage::Repository*>("repository");
  // The context gives a pointer to the stored pointer, so both levels are tested: the entry may be
  // absent, or present and null.
  if (held == nullptr || *held == nullptr) throw std::invalid_argument("remember needs the repository's index");
  const auto* engine = arguments.context<std::shared_ptr<embedding::EmbeddingEngine>>("embedding_engine");
  // An argument that was not given becomes JSON null, so remember treats absent and null alike.
  const auto value = [&arguments](std::string_view name) {
    const Json* found = arguments.argument(name);
    return found == nullptr ? Json(nullptr) : *found;
  };
  // A staging rebuild's swap waits for this call, and this call for the swap.
  std::shared_lock<std::shared_mutex> no_swap;
  // The lock object is declared outside this block so that it lasts until the function returns,
  // over the whole store or recall. Without a mutex it stays empty and locks nothing. Being
  // shared, it lets several calls run together.
  if (const auto* writes = arguments.context<std::shared_mutex*>("kept_rows_writes"); writes != nullptr && *writes) {
    no_swap = std::shared_lock<std::shared_mutex>(**writes);
  }
  const auto* root = arguments.context<std::filesystem::path>("repo_root");
  return remember(**held, value("content"), value("query"), value("tags"), value("limit"),
                  engine == nullptr ? nullptr : *engine, root == nullptr ? std::filesystem::path() : *root);
}

std::vector<storage::RecalledMemory> MemoryLookup::relevant(const std::string& question, std::int64_t limit,
                                                            double floor) const {
  // Tested first, so a blank question does not reach the embed function. Of the exceptions that
  // function may throw, only TryAgainLaterError is caught; others go to the caller.
  if (!embed_ || utils::strip(question).empty()) return {};
  retrieval::QueryVector vector;
  try {
    vector = embed_(question);
  } catch (const utils::TryAgainLaterError&) {
    return {};  // the model loads: the answer goes on without memories
  }
  if (vector.values.empty()) return {};
  storage::MemoryStore memories(repository_.db());
  return memories.nearest(vector.values, vector.model, limit, floor);
}

std::optional<MemoryLookup> memory_lookup(storage::Repository* repository,
                                          const std::shared_ptr<embedding::EmbeddingEngine>& engine,
                                          retrieval::QueryEmbedder embed) {
  // The engine is only tested for presence; embedding goes through `embed`. The lookup keeps a
  // reference to the repository, which must outlive it.
  if (repository == nullptr || !engine || !embed) return std::nullopt;
  return MemoryLookup(*repository, std::move(embed));
}

Json with_memories(Json answer, std::string_view query, const MemoryLookup* lookup) {
  if (lookup == nullptr || !answer.is_object()) return answer;
  // Uses the default limit of 3 and floor of 0.25, stricter than a recall's 0.05: a memory scoring
  // 0.1 can appear in a recall but is not added here.
  const auto recalled = lookup->relevant(std::string(query));
  if (recalled.empty()) return answer;
  Json rows = Json::array();
  for (const auto& one : recalled) rows.push_back(memory_row(one.memory, one.score, ANSWER_MEMORY_CHARS));
  Json block = untrusted_memories(std::move(rows));
  // Their own size, this field included: a few rounds settle its digits.
  std::int64_t tokens = 0;
  // Writing the number can change the size it reports. If the block measures 99 with 0 in it,
  // writing 99 adds a digit and may make it 100; once 100 measures 100 again, the loop stops. The
  // cap of four rounds ends it even if the number does not settle, and the last measurement is
  // then kept.
  for (int round = 0; round < 4; ++round) {
    block["tokens"] = tokens;
    const std::int64_t measured =
        tokens_of_chars(static_cast<std::int64_t>(utils::code_point_length(tool_result_text(block))));
    if (measured == tokens) break;
    tokens = measured;
  }
  block["tokens"] = tokens;
  answer[std::string(MEMORIES_KEY)] = std::move(block);
  return answer;
}

}  // namespace vantel_zorvane::tool_handlers
