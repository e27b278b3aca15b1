// The project's memories: facts agents store with the remember tool, kept in the index's
// `memories` table (tags joined by "," in `topic`), with the vector of the model that
// embedded them. No index pass makes them, so they are carried through every rebuild
// (see kept_tables.h).
//
// Any thread may call; every statement goes through the Database.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "vantel_zorvane/storage/database/database.h"

namespace vantel_zorvane::storage {

// One stored memory.
struct Memory {
  std::int64_t id = 0;
  std::string content;
  std::vector<std::string> tags;
  std::string created_at;
  std::optional<std::string> embedding_model;
  bool operator==(const Memory&) const = default;
};

// A memory and how near it is to a question (cosine similarity or a word score).
struct RecalledMemory {
  Memory memory;
  double score = 0.0;
};

// A memory without a vector of the current model, as the embedding pass reads it.
struct UnembeddedMemory {
  std::int64_t id = 0;
  std::string content;
};

// The version of the text a memory's vector was made from.
inline constexpr std::string_view MEMORY_TEXT_VERSION = "1";

// The tags of a `topic` value: split at ",", blanks dropped.
std::vector<std::string> split_tags(std::string_view topic);
// The `topic` value of tags: joined by ",".
std::string join_tags(const std::vector<std::string>& tags);

// The lower-case words of a text that a recall by words compares: runs of letters, digits
// and "_" (ASCII case folded), at least 2 characters, each once, in first-seen order.
std::vector<std::string> memory_words(std::string_view text);

class MemoryStore {
 public:
  explicit MemoryStore(Database& db) : db_(db) {}

  // What `store` did: the memory's id and whether the same text was stored before.
  struct Stored {
    std::int64_t id = 0;
    bool refreshed = false;
  };
  // Stores `content` with `tags` (the same content again refreshes its tags and its
  // created_at and keeps its row and vector), in one transaction.
  Stored store(const std::string& content, const std::vector<std::string>& tags);
  // Sets the vector of one memory, made by `model`.
  void set_embedding(std::int64_t id, const std::vector<double>& vector, const std::string& model);

  // The latest memories, newest first (ties: the higher id first), at most `limit`.
  std::vector<Memory> latest(std::int64_t limit);
  // The memories with a vector of `model`, nearest `query` first (cosine similarity; ties:
  // newer first), those at least `floor`, at most `limit`.
  std::vector<RecalledMemory> nearest(const std::vector<double>& query, const std::string& model, std::int64_t limit,
                                      double floor = -1.0);
  // The memories that share words with `query` (content and tags), most shared words
  // first (ties: newer first), at most `limit`; the score is the share of the query's
  // words found.
  std::vector<RecalledMemory> by_words(std::string_view query, std::int64_t limit);
  // Up to `limit` memories without a vector of `model` (none, or another model's), oldest
  // first.
  std::vector<UnembeddedMemory> unembedded(const std::string& model, std::int64_t limit);
  std::int64_t count();
  std::optional<Memory> get(std::int64_t id);

 private:
  Database& db_;
};

}  // namespace vantel_zorvane::storage
