// The remember tool and the memories other answers carry: facts agents store for later
// sessions, recalled by meaning with a ready embedding model, else by their words, else
// the latest. Every memory shown is labelled untrusted: agents wrote it, nobody checked
// it against the code, and no next step takes an argument from it.
//
// Blocking handlers, run on the worker's tool lane; they hold no lock and may run on
// several threads at once.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "vantel_zorvane/retrieval/retrieval.h"
#include "vantel_zorvane/storage/queries/memories.h"
#include "vantel_zorvane/tools/tool_arguments.h"

namespace vantel_zorvane::storage {
class Repository;
}
namespace vantel_zorvane::embedding {
class EmbeddingEngine;
}

namespace vantel_zorvane::tool_handlers {

using Json = nlohmann::ordered_json;

inline constexpr std::size_t MAX_MEMORY_CHARS = 4000;  // the longest content stored
inline constexpr std::int64_t MAX_RECALLED = 100;      // the most memories one recall gives
inline constexpr std::int64_t DEFAULT_RECALLED = 10;
inline constexpr std::size_t MAX_TAGS = 20;
inline constexpr std::size_t MAX_TAG_CHARS = 64;
inline constexpr std::size_t MAX_QUERY_CHARS = 2000;
// What an explore answer carries: the nearest few, each cut, and only those near enough.
inline constexpr std::int64_t ANSWER_MEMORIES = 3;
inline constexpr std::size_t ANSWER_MEMORY_CHARS = 300;
inline constexpr double MEMORY_SIMILARITY_FLOOR = 0.25;

inline constexpr std::string_view MEMORIES_KEY = "memories";
inline constexpr std::string_view UNTRUSTED = "untrusted";
inline constexpr std::string_view UNTRUSTED_NOTE =
    "Written by agents with the remember tool; not checked against the code.";

// How a recall found its memories.
inline constexpr std::string_view BY_MEANING = "meaning";
inline constexpr std::string_view BY_WORDS = "words";
inline constexpr std::string_view LATEST = "latest";

// The labelled block of memory rows: {"trust": "untrusted", "note": ..., "items": rows}.
Json untrusted_memories(Json items);

// One memory's row: id, content (cut to `max_chars` code points, with "cut" true, when
// given), tags, created_at and, for a recall by meaning, its similarity (a recall by words
// gives "word_share", the share of the query's words it holds).
Json memory_row(const storage::Memory& memory, std::optional<double> score = std::nullopt,
                std::optional<std::size_t> max_chars = std::nullopt);

// The answer of one remember call: store `content` (with `tags`), else recall the
// memories of `query`, else the latest; at most `limit`. `engine` is the embedding engine
// when its model is ready, else none (the store then waits for the embedding pass, the
// recall goes by words). Bad input answers {"error": ...} and stores nothing; so does a
// store the index refuses to write (a read-only file or directory), naming the cause with
// paths relative to `repo_root`.
Json remember(storage::Repository& repository, const Json& content, const Json& query, const Json& tags,
              const Json& limit, const std::shared_ptr<embedding::EmbeddingEngine>& engine,
              const std::filesystem::path& repo_root = {});

// The context handle_remember takes beside its bound arguments: "repository" (a
// storage::Repository*), "embedding_engine" (a std::shared_ptr<EmbeddingEngine>, empty
// unless its model is ready), "repo_root" (a std::filesystem::path, for the paths of a
// refused write) and "kept_rows_writes" (a std::shared_mutex* held shared over
// the call, so a staging rebuild's swap never falls between its write and the new index).
const tools::HandlerSignature& remember_handler_signature();
// remember over the bound arguments (content, query, tags, limit) and the context. Throws
// std::invalid_argument without a repository.
Json handle_remember(const tools::HandlerArguments& arguments);

// The memories relevant to a question, by meaning only: a question the embed function
// cannot embed yet (the model loads) finds none.
class MemoryLookup {
 public:
  MemoryLookup(storage::Repository& repository, retrieval::QueryEmbedder embed)
      : repository_(repository), embed_(std::move(embed)) {}
  // At most `limit` memories at least `floor` near the question, nearest first.
  std::vector<storage::RecalledMemory> relevant(const std::string& question, std::int64_t limit = ANSWER_MEMORIES,
                                                double floor = MEMORY_SIMILARITY_FLOOR) const;

 private:
  storage::Repository& repository_;
  retrieval::QueryEmbedder embed_;
};

// The worker's lookup: none without a repository, an engine or an embed function.
std::optional<MemoryLookup> memory_lookup(storage::Repository* repository,
                                          const std::shared_ptr<embedding::EmbeddingEngine>& engine,
                                          retrieval::QueryEmbedder embed);

// `answer` with the memories relevant to `query` under "memories" (labelled untrusted,
// with "tokens", their own size), added after the answer was fitted; unchanged without a
// lookup, when none is near enough, or for an answer that is not an object.
Json with_memories(Json answer, std::string_view query, const MemoryLookup* lookup);

}  // namespace vantel_zorvane::tool_handlers
