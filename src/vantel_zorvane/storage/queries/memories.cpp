/*
 * Keeps memories as rows of the `memories` table and recalls them by vector similarity or by
 * shared words. Storing writes only text, tags and time; the vector arrives later, when a caller
 * takes rows from unembedded and hands each vector to set_embedding, and from then on nearest can
 * find the memory. Both recalls score rows in C++, sort them with the same comparison and cut the
 * list last, so their limit shortens the answer but not the read.
 */
#include "vantel_zorvane/storage/queries/memories.h"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <stdexcept>
#include <unordered_set>

#include "vantel_zorvane/storage/database/vector_codec.h"

namespace vantel_zorvane::storage {

namespace {

// The time a memory is stored or refreshed, to the millisecond so that two stores in one
// second keep their order.
constexpr const char* MEMORY_NOW_SQL = "strftime('%Y-%m-%d %H:%M:%f', 'now')";
// memory_of_row reads these columns by position, so their order must match it. nearest appends the
// vector as the sixth column, index 5.
constexpr const char* MEMORY_COLUMNS = "id, content, topic, created_at, embedding_model";

Memory memory_of_row(const Row& row) {
  Memory memory;
  memory.id = row.at(0).as_int();
  memory.content = row.at(1).as_text();
  memory.tags = split_tags(row.at(2).as_text());
  memory.created_at = row.at(3).as_text();
  memory.embedding_model = row.at(4).as_optional_text();
  return memory;
}

// Newer first: created_at, then id.
bool newer_memory(const Memory& left, const Memory& right) {
  // Comparing the times as text works because MEMORY_NOW_SQL writes every part at a fixed width,
  // largest unit first.
  if (left.created_at != right.created_at) return left.created_at > right.created_at;
  return left.id > right.id;
}

void sort_recalled_memories(std::vector<RecalledMemory>& recalled) {
  std::stable_sort(recalled.begin(), recalled.end(), [](const RecalledMemory& left, const RecalledMemory& right) {
    if (left.score != right.score) return left.score > right.score;
    return newer_memory(left.memory, right.memory);
  });
}

// SQLite takes a negative LIMIT as no limit at all, so a negative request becomes 0 here. The
// recalls also cast the result to an unsigned size.
std::int64_t memory_limit(std::int64_t limit) { return std::max<std::int64_t>(0, limit); }

// Gives -2.0, outside the range of a cosine, when the vectors cannot be compared (different
// lengths, or empty), and 0.0 when one has no length. For example {3, 4} and {4, 3} give 24 / (5 *
// 5) = 0.96.
double memory_cosine(const std::vector<double>& left, const std::vector<float>& right) {
  if (left.size() != right.size() || left.empty()) return -2.0;
  double dot = 0, left_norm = 0, right_norm = 0;
  for (std::size_t i = 0; i < left.size(); ++i) {
    dot += left[i] * right[i];
    left_norm += left[i] * left[i];
    // The cast makes the product a double; two floats would be multiplied in float precision.
    right_norm += static_cast<double>(right[i]) * right[i];
  }
  if (left_norm <= 0 || right_norm <= 0) return 0.0;
  return dot / (std::sqrt(left_norm) * std::sqrt(right_norm));
}

}  // namespace

// Only empty pieces are dropped and nothing is trimmed: ",a,, b" gives "a" and " b". After a
// trailing comma `start` equals the size, the piece is empty and the loop ends.
std::vector<std::string> split_tags(std::string_view topic) {
  std::vector<std::string> tags;
  std::size_t start = 0;
  while (start <= topic.size()) {
    const std::size_t comma = topic.find(',', start);
    const std::size_t end = comma == std::string_view::npos ? topic.size() : comma;
    if (end > start) tags.emplace_back(topic.substr(start, end - start));
    if (comma == std::string_view::npos) break;
    start = comma + 1;
  }
  return tags;
}

// split_tags gives the same tags back only when none is empty or holds a comma; the single tag
// "a,b" returns as two.
std::string join_tags(const std::vector<std::string>& tags) { return fmt::format("{}", fmt::join(tags, ",")); }

std::vector<std::string> memory_words(std::string_view text) {
  std::vector<std::string> words;
  std::unordered_set<std::string> seen;
  std::string word;
  const auto flush = [&] {
    // The length is counted in bytes, so one accented letter in UTF-8 is long enough while "a" is
    // not.
    if (word.size() >= 2 && seen.insert(word).second) words.push_back(word);
    word.clear();
  };
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    // Bytes from 0x80 up belong to multi-byte UTF-8 characters; keeping them unchanged leaves such
    // words whole, without case folding. The unsigned value is needed because std::isalnum is
    // undefined for negative characters.
    if (std::isalnum(byte) != 0 || c == '_' || byte >= 0x80) {
      word.push_back(byte < 0x80 ? static_cast<char>(std::tolower(byte)) : c);
    } else {
      flush();
    }
  }
  // The last word has no separator after it to flush it.
  flush();
  return words;
}

MemoryStore::Stored MemoryStore::store(const std::string& content, const std::vector<std::string>& tags) {
  return db_.transaction([&](Cursor& cursor) {
    // The lookup and the write that depends on it share the transaction. Content is matched
    // exactly, so a different space or letter case makes a new memory.
    const auto found = cursor.execute("SELECT id FROM memories WHERE content = ? ORDER BY id LIMIT 1", {content}).fetchall();
    if (!found.empty()) {
      const std::int64_t id = found.front().at(0).as_int();
      // The vector columns stay as they are: unembedded hands out the content alone, and that has
      // not changed.
      cursor.execute(fmt::format("UPDATE memories SET topic = ?, created_at = {} WHERE id = ?", MEMORY_NOW_SQL),
                     {join_tags(tags), id});
      return Stored{id, true};
    }
    cursor.execute(fmt::format("INSERT INTO memories (topic, content, created_at) VALUES (?, ?, {})", MEMORY_NOW_SQL),
                   {join_tags(tags), content});
    return Stored{cursor.lastrowid(), false};
  });
}

void MemoryStore::set_embedding(std::int64_t id, const std::vector<double>& vector, const std::string& model) {
  // Both checks throw before the UPDATE, so a refused vector leaves the row as it was.
  if (vector.empty()) throw std::invalid_argument(fmt::format("the vector of memory {} is empty", id));
  std::vector<float> values;
  values.reserve(vector.size());
  for (const double value : vector) {
    if (!std::isfinite(value)) throw std::invalid_argument(fmt::format("the vector of memory {} is not finite", id));
    values.push_back(static_cast<float>(value));
  }
  // Vector, model and text version are written together because nearest and unembedded test all
  // three. An id without a row changes nothing and raises no error.
  db_.execute("UPDATE memories SET embedding = ?, embedding_model = ?, embedding_version = ? WHERE id = ?",
              {Blob{encode_vector(values)}, model, std::string(MEMORY_TEXT_VERSION), id});
}

std::vector<Memory> MemoryStore::latest(std::int64_t limit) {
  std::vector<Memory> memories;
  for (const auto& row : db_.fetchall(fmt::format("SELECT {} FROM memories ORDER BY created_at DESC, id DESC LIMIT ?",
                                                  MEMORY_COLUMNS),
                                      {memory_limit(limit)})) {
    memories.push_back(memory_of_row(row));
  }
  return memories;
}

std::vector<RecalledMemory> MemoryStore::nearest(const std::vector<double>& query, const std::string& model,
                                                 std::int64_t limit, double floor) {
  std::vector<RecalledMemory> recalled;
  // Filtering by model and text version keeps vectors of different models from being compared, as
  // their scores would mean nothing.
  for (const auto& row : db_.fetchall(fmt::format("SELECT {}, embedding FROM memories WHERE embedding IS NOT NULL "
                                                  "AND embedding_model = ? AND embedding_version = ?",
                                                  MEMORY_COLUMNS),
                                      {model, std::string(MEMORY_TEXT_VERSION)})) {
    std::vector<float> stored;
    try {
      stored = decode_vector(row.at(5).as_text());
    } catch (const VectorFormatError&) {
      continue;  // a vector that cannot be read is made again by the embedding pass
    }
    const double score = memory_cosine(query, stored);
    // The first test drops the -2.0 of vectors that cannot be compared even when the caller passes
    // a floor below it.
    if (score < -1.0 || score < floor) continue;
    recalled.push_back({memory_of_row(row), score});
  }
  sort_recalled_memories(recalled);
  if (static_cast<std::int64_t>(recalled.size()) > memory_limit(limit)) recalled.resize(static_cast<std::size_t>(memory_limit(limit)));
  return recalled;
}

// Reads every memory and counts the distinct query words it holds. A query of three words of which
// a memory has two scores 2/3; repeats in either text add nothing.
std::vector<RecalledMemory> MemoryStore::by_words(std::string_view query, std::int64_t limit) {
  const std::vector<std::string> wanted = memory_words(query);
  std::vector<RecalledMemory> recalled;
  if (wanted.empty()) return recalled;
  for (const auto& row : db_.fetchall(fmt::format("SELECT {} FROM memories", MEMORY_COLUMNS))) {
    Memory memory = memory_of_row(row);
    const auto words = memory_words(memory.content + " " + join_tags(memory.tags));
    const std::unordered_set<std::string> held(words.begin(), words.end());
    std::size_t shared = 0;
    for (const auto& word : wanted) shared += held.count(word);
    if (shared == 0) continue;
    recalled.push_back({std::move(memory), static_cast<double>(shared) / static_cast<double>(wanted.size())});
  }
  sort_recalled_memories(recalled);
  if (static_cast<std::int64_t>(recalled.size()) > memory_limit(limit)) recalled.resize(static_cast<std::size_t>(memory_limit(limit)));
  return recalled;
}

std::vector<UnembeddedMemory> MemoryStore::unembedded(const std::string& model, std::int64_t limit) {
  std::vector<UnembeddedMemory> pending;
  // IS NOT also holds when the column is NULL, where <> would give NULL and leave the row out.
  for (const auto& row : db_.fetchall("SELECT id, content FROM memories WHERE embedding IS NULL "
                                      "OR embedding_model IS NOT ? OR embedding_version IS NOT ? ORDER BY id LIMIT ?",
                                      {model, std::string(MEMORY_TEXT_VERSION), memory_limit(limit)})) {
    pending.push_back({row.at(0).as_int(), row.at(1).as_text()});
  }
  return pending;
}

// COUNT(*) gives one row even for an empty table, so the result is read without a check.
std::int64_t MemoryStore::count() { return db_.fetchone("SELECT COUNT(*) FROM memories")->at(0).as_int(); }

std::optional<Memory> MemoryStore::get(std::int64_t id) {
  const auto row = db_.fetchone(fmt::format("SELECT {} FROM memories WHERE id = ?", MEMORY_COLUMNS), {id});
  if (!row) return std::nullopt;
  return memory_of_row(*row);
}

}  // namespace vantel_zorvane::storage
