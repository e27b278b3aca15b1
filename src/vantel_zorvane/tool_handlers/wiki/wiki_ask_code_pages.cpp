/*
 * Lets the code search steer which wiki sections an ask uses. ask_code_files ranks files for the
 * question, code_page_chunks picks one page per file and the most telling chunk of that page, and
 * code_pages_first merges those chunks with the sections already selected. names_a_declaration
 * works out the flag of the same name that code_page_chunks takes. The HOLDS_RANKED_DECLARATION
 * mark set while picking decides in the merge whether a chunk leads its page or only stands in for
 * it. A failed code search gives no files, and the selected sections then keep their order.
 */
#include "vantel_zorvane/tool_handlers/wiki/wiki_ask_code_pages.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <map>
#include <set>
#include <tuple>
#include <utility>

#include "vantel_zorvane/logging/log.h"
#include "vantel_zorvane/storage/database/sql_lists.h"
#include "vantel_zorvane/storage/rows/symbol_rows.h"
#include "vantel_zorvane/retrieval/query_words.h"
#include "vantel_zorvane/tool_handlers/wiki/wiki_ask.h"
#include "vantel_zorvane/utils/decimal_round.h"
#include "vantel_zorvane/utils/pytext.h"

namespace vantel_zorvane::tool_handlers {

namespace {

using Json = nlohmann::ordered_json;

const logging::Logger& code_pages_logger() {
  static const logging::Logger logger("vantel_zorvane.tool_handlers.wiki_ask");
  return logger;
}

double chunk_cosine(const std::vector<double>& a, const std::vector<double>& b) {
  // Vectors of different lengths cannot be compared and count as unrelated, as does one of only
  // zeros, which would otherwise divide by zero.
  if (a.empty() || a.size() != b.size()) return 0.0;
  double dot = 0.0;
  double left = 0.0;
  double right = 0.0;
  for (std::size_t i = 0; i < a.size(); ++i) {
    dot += a[i] * b[i];
    left += a[i] * a[i];
    right += b[i] * b[i];
  }
  if (left <= 0.0 || right <= 0.0) return 0.0;
  return dot / (std::sqrt(left) * std::sqrt(right));
}

// How many of `words` the text holds, each counted once, compared lower-cased.
std::size_t words_held(const std::string& lowered, const std::vector<std::string>& words) {
  // The caller passes text that is already lower-cased; only the words are lowered here. The
  // search is for substrings, so "get" is also held by "target".
  std::size_t held = 0;
  for (const std::string& word : words) {
    if (!word.empty() && lowered.find(utils::lower(word)) != std::string::npos) ++held;
  }
  return held;
}

// Chunks without a page id share the null key, so they are grouped and limited as if they were one
// page.
Json chunk_page_key(const Json& chunk) {
  const auto found = chunk.find("page_id");
  return found == chunk.end() ? Json(nullptr) : *found;
}

}  // namespace

std::vector<RankedCodeFile> ask_code_files(retrieval::HybridRetriever& retriever, std::string_view query) {
  std::vector<RankedCodeFile> files;
  try {
    retrieval::RetrieveOptions options;
    options.limit = ASK_CODE_HITS;
    options.files = static_cast<int>(ASK_CODE_FILES);
    // Test code joins the ranking only when the question itself reads as one about tests.
    options.include_tests = retrieval::is_test_query(query);
    const retrieval::RetrievalResult result = retriever.retrieve(std::string(query), options);
    std::map<std::int64_t, std::string> names;
    // A file lists its symbols by id alone, so the names come from the hits; an id without a hit
    // is skipped below.
    for (const retrieval::Hit& hit : result.hits) names.emplace(hit.symbol.id, hit.symbol.name);
    const std::vector<std::string> spelled = asked_name_spellings(query);
    for (const retrieval::FileHit& file : result.files) {
      if (files.size() == ASK_CODE_FILES) break;
      RankedCodeFile ranked{file.path, {}};
      for (const std::int64_t id : file.symbols) {
        const auto name = names.find(id);
        if (name == names.end()) continue;
        ranked.names.push_back(name->second);
        const std::vector<std::string> own = asked_name_spellings(name->second);
        // A ranked name counts as asked when it reads as exactly one spelling and the question
        // holds that spelling. asked is therefore a subset of names, in the same order.
        if (own.size() == 1 && std::find(spelled.begin(), spelled.end(), own.front()) != spelled.end()) {
          ranked.asked.push_back(name->second);
        }
      }
      files.push_back(std::move(ranked));
    }
  } catch (const std::exception& error) {
    code_pages_logger().log(logging::LogLevel::warning, "wiki ask: the code ranking failed; sections by words alone",
                            error.what());
    // Returns nothing, even if some files were already built, so that no partial ranking is used.
    return {};
  }
  return files;
}

std::vector<Json> code_page_chunks(storage::Repository& repository, const std::string& branch,
                                   const std::vector<RankedCodeFile>& files, const std::vector<std::string>& terms,
                                   const std::vector<double>& query_vector, bool names_a_declaration) {
  std::vector<Json> chunks;
  if (files.empty()) return chunks;
  const std::shared_ptr<const storage::WikiChunkIndex> index = repository.wiki.wiki_chunk_index(branch);
  if (!index) return chunks;
  const std::vector<storage::WikiPage> rows = repository.wiki.list_wiki_pages(branch);
  // The chunks of each page, by page row id, in chunk order.
  std::map<std::int64_t, std::vector<std::int64_t>> chunks_of_page;
  for (const auto& [id, chunk] : index->chunks) chunks_of_page[chunk.page_fk].push_back(id);
  // The first of several equal chunks wins below, so sorting by id makes the earliest chunk the
  // choice.
  for (auto& [page, ids] : chunks_of_page) std::sort(ids.begin(), ids.end());

  // A question naming a declaration asks about it: only a chunk declaring a ranked name it
  // spells shows what was asked.
  const bool names_one = names_a_declaration;
  // The pages already used: when two files lead to the same page, the better ranked file picks the
  // chunk and the later one adds nothing.
  std::set<std::int64_t> taken;
  for (const RankedCodeFile& file : files) {
    const storage::WikiPage* page = nullptr;
    for (const storage::WikiPage& row : rows) {
      if (std::find(row.source_files.begin(), row.source_files.end(), file.path) == row.source_files.end()) continue;
      if (!chunks_of_page.contains(row.id)) continue;
      // Among the pages listing the file, the one with the fewest source files is the most
      // specific: a page about 3 files is preferred to one about 12. Equal counts go to the lower
      // row id, so the choice does not depend on the order of the rows.
      if (page == nullptr || row.source_files.size() < page->source_files.size() ||
          (row.source_files.size() == page->source_files.size() && row.id < page->id)) {
        page = &row;
      }
    }
    if (page == nullptr || !taken.insert(page->id).second) continue;
    // The names whose declaration shows what the ranking found in the file for the question.
    std::vector<std::string> ranked_names;
    // When the question names a declaration but this file has no asked name, ranked_names stays
    // empty.
    for (const std::string& name : names_one ? file.asked : file.names) {
      const std::vector<std::string> spelled = asked_name_spellings(name);
      if (spelled.size() == 1) ranked_names.push_back(spelled.front());
    }
    // 2: the chunk declares a ranked name; 1: it holds the file's own entry (a heading naming
    // its path, or its line of the page's list of files) while the file has ranked names and
    // the question names no declaration; 0: neither, a mention in passing.
    const bool file_asked = !ranked_names.empty();
    const auto shows_ranked = [&](const std::string& heading, const std::string& content, const std::string& lowered) {
      // A chunk that does not mention the file's path scores 0 even if it declares a matching
      // name, because that name may belong to another file.
      if (lowered.find(utils::lower(file.path)) == std::string::npos) return 0;
      if (declares_asked_symbol(Json{{"heading", heading}, {"content", content}}, ranked_names)) return 2;
      if (!file_asked || names_one) return 0;
      // The path in backquotes is the form in which a heading or list entry names the file, which
      // sets it apart from a path inside running text.
      const std::string card = "`" + file.path + "`";
      if (utils::strip(heading) == card) return 1;
      for (const std::string& line : utils::splitlines(content)) {
        const std::string text = utils::strip(line);
        if (text.starts_with("#") && utils::strip(text.substr(text.find_first_not_of('#'))) == card) return 1;
        if (text.starts_with("- " + card)) return 1;
      }
      return 0;
    };
    // The chunk showing what the ranking found first, then the one naming most of the file's
    // names and its path.
    std::int64_t best = 0;
    std::tuple<int, std::size_t, std::size_t> best_score{0, 0, 0};
    bool any = false;
    for (const std::int64_t id : chunks_of_page[page->id]) {
      const storage::IndexedWikiChunk& chunk = index->chunks.at(id);
      const std::string lowered = utils::lower(chunk.heading.value_or("") + "\n" + chunk.content);
      const std::size_t named = words_held(lowered, file.names) + (lowered.find(utils::lower(file.path)) != std::string::npos ? 1 : 0);
      // Compared from left to right: what the chunk shows, then the file's names and path it
      // holds, then the question's terms. (1, 0, 0) beats (0, 5, 9), so mere mentions cannot
      // outweigh an entry for the file.
      const std::tuple<int, std::size_t, std::size_t> score{
          shows_ranked(chunk.heading.value_or(""), chunk.content, lowered), named, words_held(lowered, terms)};
      // any lets the first chunk in even when its score is all zeros, so best is a real id before
      // it is looked up.
      if (!any || score > best_score) {
        best = id;
        best_score = score;
        any = true;
      }
    }
    const storage::IndexedWikiChunk& chunk = index->chunks.at(best);
    Json found = Json::object();
    found["page_id"] = page->page_id;
    found["title"] = page->title;
    found["heading"] = chunk.heading ? Json(*chunk.heading) : Json(nullptr);
    found["content"] = chunk.content;
    Json citations = Json::array();
    if (chunk.citations && !chunk.citations->empty()) {
      try {
        // Citations are stored as JSON text. Text that does not parse, or parses to something
        // other than an array, leaves the chunk without citations instead of failing the ask.
        citations = Json::parse(*chunk.citations);
      } catch (const Json::exception&) {
        citations = Json::array();
      }
    }
    found["citations"] = citations.is_array() ? citations : Json::array();
    // Only reported with the chunk; the choice above did not use it.
    found["similarity"] = utils::round_decimals(chunk_cosine(chunk.vector, query_vector), 4);
    // The chunk shows the file and declares what the ranking found in it for the question.
    if (std::get<0>(best_score) > 0) found[HOLDS_RANKED_DECLARATION] = true;
    chunks.push_back(std::move(found));
  }
  return chunks;
}

bool names_a_declaration(storage::Repository& repository, std::string_view query) {
  // The words of the question that read as code, or its one word that is no stop word.
  std::vector<std::string> written;
  std::vector<std::string> plain;
  std::size_t at = 0;
  const auto name_byte = [&](std::size_t i) { return std::isalnum(static_cast<unsigned char>(query[i])) || query[i] == '_'; };
  // The limit counts the words kept, not those read, and so bounds the number of placeholders in
  // the query below.
  while (at < query.size() && written.size() + plain.size() < MAX_ASKED_WORDS) {
    if (!name_byte(at)) {
      ++at;
      continue;
    }
    std::size_t end = at;
    while (end < query.size() && name_byte(end)) ++end;
    // "::", "." and other marks end a word, so "Store::open_all" is looked up as "Store" and
    // "open_all".
    const std::string word(query.substr(at, end - at));
    at = end;
    if (word.size() < 3 || retrieval::STOP_WORDS().contains(utils::lower(word))) continue;
    (retrieval::reads_as_code(word) ? written : plain).push_back(word);
  }
  // A lone plain word such as "cache" may be a name, so it is tried; with two plain words and none
  // that reads as code the question counts as prose.
  if (written.empty() && plain.size() == 1) written.push_back(plain.front());
  if (written.empty()) return false;
  const storage::Params names(written.begin(), written.end());
  // One listed symbol with any of these names is enough, hence the constant select and the limit
  // of 1. The words are bound as parameters and do not enter the SQL text.
  return repository.db()
      .fetchone("SELECT 1 FROM symbols WHERE name IN (" + storage::placeholders(names.size()) + ") AND " +
                    storage::listed_sql() + " LIMIT 1",
                names)
      .has_value();
}

// Code pages come first in the order of code, the rest follow in the order of selected. With A
// marked and B unmarked in code, and C1, B1, A1 selected, the result is A, A1, B1, C1 as far as
// the limits allow.
std::vector<Json> code_pages_first(const std::vector<Json>& code, const std::vector<Json>& selected) {
  std::vector<Json> kept;
  std::vector<bool> used(selected.size(), false);
  std::map<std::string, std::size_t> per_page;
  // A true result also books the place on the page, so room must be called last in a condition and
  // only when the chunk is then pushed.
  const auto room = [&](const Json& chunk) {
    const std::string page = chunk_page_key(chunk).dump();
    if (kept.size() >= MAX_SECTIONS || per_page[page] >= MAX_CHUNKS_PER_PAGE) return false;
    ++per_page[page];
    return true;
  };
  for (const Json& chunk : code) {
    const Json page = chunk_page_key(chunk);
    // A chunk showing what the code ranking found leads its page's chunks.
    const bool held = chunk.value(HOLDS_RANKED_DECLARATION, false);
    bool moved = held;
    if (held && room(chunk)) kept.push_back(chunk);
    for (std::size_t i = 0; i < selected.size(); ++i) {
      if (used[i] || chunk_page_key(selected[i]) != page) continue;
      used[i] = true;
      // The same chunk can come from both lists; it was already handled above, so the copy is used
      // up without being added.
      if (held && selected[i].value("content", "") == chunk.value("content", "")) continue;
      // Set even when room refuses the chunk: the page has a selected section of its own, so the
      // unmarked code chunk is not put in its stead.
      moved = true;
      if (room(selected[i])) kept.push_back(selected[i]);
    }
    // Only a page with nothing selected is represented by its unmarked chunk.
    if (!moved && room(chunk)) kept.push_back(chunk);
  }
  for (std::size_t i = 0; i < selected.size(); ++i) {
    if (!used[i] && room(selected[i])) kept.push_back(selected[i]);
  }
  return kept;
}

}  // namespace vantel_zorvane::tool_handlers
