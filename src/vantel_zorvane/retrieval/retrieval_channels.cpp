/*
 * Ranks symbols and files for one question by separate kinds of evidence, reading a corpus built
 * beforehand. looked_up_names picks names from the question and exact_channel resolves them to
 * symbol ids. symbol_scores must run before lexical_channel, which only filters and ranks its
 * result, while file_channel scores and ranks in one call. semantic_channel embeds the query and
 * passes the vector to nearest_channel, the one step here that searches the repository. A missing
 * vocabulary or embedder comes back as a state and a problem instead of an exception.
 */
#include "vantel_zorvane/retrieval/retrieval_channels.h"

#include <algorithm>
#include <exception>

#include "vantel_zorvane/logging/log.h"
#include "vantel_zorvane/storage/queries/repository.h"
#include "vantel_zorvane/utils/pytext.h"
#include "vantel_zorvane/utils/try_again.h"

namespace vantel_zorvane::retrieval {

namespace {

const logging::Logger& channels_logger() {
  static const logging::Logger instance("vantel_zorvane.retrieval.retrieval_channels");
  return instance;
}

// Builds the result of a channel that could not rank: no ranks, with the state and the reason that
// the caller can show.
ChannelResult without(ChannelState status, std::string problem) { return ChannelResult{{}, status, std::move(problem)}; }

}  // namespace

std::string sentence_start(const std::string& message) {
  // An empty message has to leave here, because substr(1) on an empty view throws.
  if (message.empty()) return message;
  // The split is by code point, not by byte, so a first character of several bytes is lowered
  // whole.
  std::u32string points = utils::to_code_points(message);
  const std::string first = utils::lower(utils::from_code_points(points.substr(0, 1)));
  return first + utils::from_code_points(std::u32string_view(points).substr(1));
}

std::vector<std::string> looked_up_names(const std::string& query, const QuestionReading& reading) {
  auto words = query_names(query);
  // Only a query that yields exactly one name takes this path; none or several fall back to the
  // names of the reading.
  if (words.size() == 1) return words;
  return reading.names;
}

// Collects the exact matches first and the prefix matches second, then merges them without
// duplicates. The second part of the result is not cut to depth, so it can hold ids that the list
// has no room for.
std::pair<std::vector<std::int64_t>, std::unordered_set<std::int64_t>> exact_channel(
    const Corpus& corpus, const std::vector<std::string>& looked_up, const Admit& admit, int depth) {
  std::vector<std::int64_t> exact;
  for (const auto& word : looked_up) {
    if (const auto* ids = corpus.named(utils::lower(word))) {
      for (const auto id : *ids) {
        if (admit(id)) exact.push_back(id);
      }
    }
  }
  std::unordered_set<std::int64_t> pinned(exact.begin(), exact.end());
  const auto wanted = static_cast<std::size_t>(depth);
  std::vector<std::int64_t> prefixed;
  for (const auto& word : looked_up) {
    if (utils::code_point_length(word) < MIN_PREFIX) continue;
    std::vector<std::string> names;
    // The callback returns false once the cap is reached, which ends the walk. The cap therefore
    // applies in the sorted order of the corpus names, before the sort by length below. The walk
    // leaves out a name equal to the prefix, which the exact part already covers.
    corpus.names_starting_with(utils::lower(word), [&](const std::string& name) {
      names.push_back(name);
      return names.size() < MAX_PREFIXED_NAMES;
    });
    // The sort is stable, so names of equal length stay in alphabetical order and the result is
    // the same on each run.
    std::stable_sort(names.begin(), names.end(), [](const std::string& a, const std::string& b) {
      return utils::code_point_length(a) < utils::code_point_length(b);
    });
    for (const auto& name : names) {
      // named() cannot return null here, since build_corpus fills the walked names from the keys
      // of the same map.
      for (const auto id : *corpus.named(name)) {
        if (admit(id)) prefixed.push_back(id);
      }
      // This leaves only the names of the current word; the next looked-up word still adds its
      // own. The merge below applies the final limit.
      if (prefixed.size() >= wanted) break;
    }
  }
  std::vector<std::int64_t> listed;
  std::unordered_set<std::int64_t> seen;
  // Exact ids go in first, so a small depth drops prefix matches before exact ones. An id found
  // through two words keeps its first, better position.
  for (const auto* part : {&exact, &prefixed}) {
    for (const auto id : *part) {
      if (listed.size() >= wanted) break;
      if (seen.insert(id).second) listed.push_back(id);
    }
  }
  return {std::move(listed), std::move(pinned)};
}

SymbolScores symbol_scores(const Corpus& corpus, const std::vector<QueryTerm>& terms,
                           const std::vector<QuestionWord>& words) {
  SymbolScores scored;
  // Both vectors stay empty on this return. That is enough for lexical_channel, which reads a
  // score only for a touched document.
  if (!corpus.vocabulary || terms.empty()) return scored;
  scored.scores.assign(corpus.symbol_text.size(), 0.0F);
  corpus.symbol_text.score(terms, scored.scores, scored.touched);
  // The prose words that found a term; only those the indexed text holds as written can
  // agree. A name in code is looked up as written by the exact channel already. A
  // participle ("parsed") never agrees: a name that writes it marks a state or an event
  // (want_form_data_parsed, template_rendered), not the code that does it.
  std::size_t counted = 0;
  std::unordered_set<std::string_view> written;
  for (const auto& word : words) {
    // A word above PROSE_WEIGHT is skipped here, as is one that finds no term; neither enters the
    // share computed below.
    if (word.weight > PROSE_WEIGHT || !corpus.vocabulary->find(word.word, corpus.stem_lock)) continue;
    ++counted;
    // A participle is still counted above, so it lowers the share that the other words can reach.
    if (corpus.vocabulary->knows(word.word) && !word.word.ends_with("ed")) written.insert(word.word);
  }
  if (written.empty()) return scored;
  std::vector<std::string_view> held;
  for (const auto doc : scored.touched) {
    held.clear();
    for_each_index_word(corpus.symbols.at(corpus.symbol_docs[doc]).name, [&](std::string_view word, std::size_t) {
      const auto found = written.find(word);
      // The view kept is the one from `written`, which points into `words` and outlives the
      // callback. A word that occurs twice in the name is held once.
      if (found != written.end() && std::find(held.begin(), held.end(), *found) == held.end()) held.push_back(*found);
    });
    if (held.empty()) continue;
    // If two words were counted and the name holds one of them as written, the share is 0.5 and
    // the score grows by a factor of 1 + 0.2 * 0.5 = 1.1.
    const double share = static_cast<double>(held.size()) / static_cast<double>(counted);
    scored.scores[doc] = static_cast<float>(scored.scores[doc] * (1.0 + WRITTEN_NAME_WORDS * share));
  }
  return scored;
}

namespace {

// The parts of one line that a name may span: cut at the punctuation that ends a clause.
std::vector<std::string_view> clauses_of(std::string_view text) {
  std::vector<std::string_view> clauses;
  std::size_t start = 0;
  // The loop runs one step past the end and treats that position as a line break, so the last
  // clause is closed like the others. Clauses of zero length, as between two adjacent marks, are
  // dropped.
  for (std::size_t i = 0; i <= text.size(); ++i) {
    const char c = i < text.size() ? text[i] : '\n';
    if (c != '\n' && c != '.' && c != ',' && c != ';' && c != ':' && c != '!' && c != '?' && c != '(' &&
        c != ')') {
      continue;
    }
    if (i > start) clauses.push_back(text.substr(start, i - start));
    start = i + 1;
  }
  return clauses;
}

}  // namespace

std::vector<std::string> spelled_names(const Corpus& corpus, std::string_view query) {
  if (query.size() > MAX_QUESTION_BYTES) query = query.substr(0, MAX_QUESTION_BYTES);
  std::vector<std::pair<std::size_t, std::string>> found;  // run length, name
  std::unordered_set<std::string> seen;
  for (const auto clause : clauses_of(query)) {
    const auto words = split_identifier(clause);
    // Each start word grows a run one word at a time. With the words to, json, schema, the run
    // from "to" has one plain word after two steps and two after three, so tojsonschema and
    // to_json_schema are looked up at the third step.
    for (std::size_t first = 0; first < words.size(); ++first) {
      std::string joined;
      std::string snake;
      std::size_t plain = 0;  // words that are not stop words
      bool stopped = false;   // the run holds a stop word
      for (std::size_t count = 1; count <= MAX_SPELLED_WORDS && first + count <= words.size(); ++count) {
        const auto& word = words[first + count - 1];
        joined += word;
        snake += (count > 1 ? "_" : "") + word;
        if (STOP_WORDS().count(word) == 0) {
          ++plain;
        } else {
          stopped = true;
        }
        if (plain < MIN_SPELLED_WORDS || !stopped) continue;
        for (const auto* name : {&joined, &snake}) {
          if (corpus.named(*name) != nullptr && seen.insert(*name).second) found.emplace_back(count, *name);
        }
      }
    }
  }
  // The stable sort keeps runs of equal length in the order in which the text gave them.
  std::stable_sort(found.begin(), found.end(), [](const auto& a, const auto& b) { return a.first > b.first; });
  std::vector<std::string> names;
  names.reserve(found.size());
  for (auto& [count, name] : found) names.push_back(std::move(name));
  return names;
}

ChannelResult lexical_channel(const Corpus& corpus, const SymbolScores& scored, const Admit& admit, int depth) {
  if (!corpus.vocabulary) return without(ChannelState::unavailable, NO_FTS5);
  std::vector<std::uint32_t> order = scored.touched;
  const auto better = [&](std::uint32_t a, std::uint32_t b) {
    if (scored.scores[a] != scored.scores[b]) return scored.scores[a] > scored.scores[b];
    // Equal scores fall back to the document number, which makes the order total and the result
    // repeatable.
    return a < b;
  };
  std::sort(order.begin(), order.end(), better);
  // Symbols of equal scores share a rank.
  ChannelResult channel;
  float last = 0.0F;
  for (const auto doc : order) {
    if (channel.ranks.size() >= static_cast<std::size_t>(depth)) break;
    const auto id = corpus.symbol_docs[doc];
    if (!admit(id)) continue;
    const int place = static_cast<int>(channel.ranks.size()) + 1;
    // A tie repeats the previous rank and the next lower score takes its true place: scores 5, 5,
    // 3 give ranks 1, 1, 3. Refused symbols take no place, because the place comes from the ranks
    // already listed.
    const int rank = channel.ranks.empty() || scored.scores[doc] != last ? place : channel.ranks.back().second;
    last = scored.scores[doc];
    channel.ranks.emplace_back(id, rank);
  }
  return channel;
}

FileRanking file_channel(const Corpus& corpus, const std::vector<QueryTerm>& terms,
                         const std::function<bool(std::uint32_t)>& admit_file, int depth) {
  FileRanking ranking;
  if (!corpus.vocabulary) {
    ranking.status = ChannelState::unavailable;
    ranking.problem = NO_FTS5;
    return ranking;
  }
  if (terms.empty()) return ranking;
  std::vector<float> scores(corpus.file_text.size(), 0.0F);
  std::vector<std::uint32_t> touched;
  // The index fills `scores` by file place and lists the matched places in `touched`, so only
  // those need sorting.
  corpus.file_text.score(terms, scores, touched);
  std::sort(touched.begin(), touched.end(), [&](std::uint32_t a, std::uint32_t b) {
    if (scores[a] != scores[b]) return scores[a] > scores[b];
    return a < b;
  });
  for (const auto place : touched) {
    if (ranking.files.size() >= static_cast<std::size_t>(depth)) break;
    // The filter runs before a file is counted, so refused files do not use up the depth.
    if (admit_file(place)) ranking.files.emplace_back(place, scores[place]);
  }
  return ranking;
}

ChannelResult semantic_channel(const QueryEmbedder& embedder, storage::Repository& repository,
                               const RetrievalSettings& settings, const std::string& query, const Admit& admit,
                               int depth) {
  if (!embedder) return without(ChannelState::unavailable, "no embedding model is configured");
  // Declared outside the try block because the search below needs it. The two separate blocks let
  // the result say whether the embedding or the search failed.
  QueryVector vector;
  try {
    vector = embedder(query);
  } catch (const utils::TryAgainLaterError& error) {
    return without(ChannelState::unavailable, sentence_start(error.what()));
  } catch (const std::exception& error) {
    channels_logger().warning_with(error, "Embedding the query failed; ranking without meaning");
    return without(ChannelState::failed, "embedding the query failed (see the log)");
  }
  try {
    return nearest_channel(repository, settings, vector, admit, depth);
  } catch (const std::exception& error) {
    channels_logger().warning_with(error, "The embedding search failed; ranking without meaning");
    return without(ChannelState::failed, "the embedding search failed (see the log)");
  }
}

ChannelResult nearest_channel(storage::Repository& repository, const RetrievalSettings& settings,
                              const QueryVector& vector, const Admit& admit, int depth) {
  int searched = std::max(settings.semantic_shortlist, depth);
  // The ceiling is never below the first search size, so a small semantic_max_neighbours cannot
  // shrink the first search.
  const int ceiling = std::max(settings.semantic_max_neighbours, searched);
  const auto wanted = static_cast<std::size_t>(depth);
  while (true) {
    const auto pairs = repository.retrieval.nearest_symbol_ids(vector.values, vector.model, searched);
    if (pairs.empty()) {
      return without(ChannelState::unavailable, "the index has no symbol embeddings of " + vector.model);
    }
    std::vector<std::int64_t> admitted;
    for (const auto& [id, score] : pairs) {
      if (admit(id)) admitted.push_back(id);
    }
    // Getting fewer pairs than asked for means the stored vectors are used up, so a wider search
    // would find nothing more. Only a full answer with too few admitted ids is worth widening.
    if (admitted.size() < wanted && pairs.size() >= static_cast<std::size_t>(searched)) {
      if (searched >= ceiling) {
        return ChannelResult{utils::ranks_in_order(admitted), ChannelState::partial,
                             "meaning searched only the " + std::to_string(searched) + " nearest embeddings, " +
                                 std::to_string(admitted.size()) + " of them in scope"};
      }
      // With a first size of 100 and a ceiling of 1000 the sizes are 100, 400, 1000. The product
      // is formed in long long so that it cannot overflow int before the ceiling cuts it. Reaching
      // the ceiling ends the loop through the return above.
      searched = static_cast<int>(std::min<long long>(static_cast<long long>(searched) * WIDENING, ceiling));
      continue;
    }
    if (admitted.empty()) {
      return without(ChannelState::unavailable, "no symbol in scope has an embedding of " + vector.model);
    }
    // The search may cover more neighbours than depth, so the surplus is cut only after the filter
    // has run.
    if (admitted.size() > wanted) admitted.resize(wanted);
    if (vector.symbols_without_vector > 0) {
      return ChannelResult{utils::ranks_in_order(admitted), ChannelState::partial,
                           "meaning ranked only the symbols embedded so far: " +
                               std::to_string(vector.symbols_without_vector) + " wait for the embedding pass"};
    }
    return ChannelResult{utils::ranks_in_order(admitted)};
  }
}

}  // namespace vantel_zorvane::retrieval
