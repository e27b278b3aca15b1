#include "vantel_zorvane/retrieval/retrieval_channels.h"

#include <algorithm>
#include <exception>

#include "vantel_zorvane/retrieval/retrieval_log.h"
#include "vantel_zorvane/storage/repository.h"
#include "vantel_zorvane/utils/pytext.h"
#include "vantel_zorvane/utils/try_again.h"

namespace vantel_zorvane::retrieval {

namespace {

ChannelResult without(ChannelState status, std::string problem) { return ChannelResult{{}, status, std::move(problem)}; }

}  // namespace

std::string sentence_start(const std::string& message) {
  if (message.empty()) return message;
  std::u32string points = utils::to_code_points(message);
  const std::string first = utils::lower(utils::from_code_points(points.substr(0, 1)));
  return first + utils::from_code_points(std::u32string_view(points).substr(1));
}

std::pair<std::vector<std::int64_t>, std::unordered_set<std::int64_t>> exact_channel(const Corpus& corpus,
                                                                                     const std::string& query,
                                                                                     const Admit& admit, int depth) {
  const auto words = query_names(query);
  std::vector<std::string> looked_up;
  for (const auto& word : words) {
    if (words.size() == 1 || reads_as_code(word)) looked_up.push_back(word);
  }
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
    corpus.names_starting_with(utils::lower(word), [&](const std::string& name) {
      names.push_back(name);
      return true;
    });
    std::stable_sort(names.begin(), names.end(), [](const std::string& a, const std::string& b) {
      return utils::code_point_length(a) < utils::code_point_length(b);
    });
    for (const auto& name : names) {
      for (const auto id : *corpus.named(name)) {
        if (admit(id)) prefixed.push_back(id);
      }
      if (prefixed.size() >= wanted) break;
    }
  }
  std::vector<std::int64_t> listed;
  std::unordered_set<std::int64_t> seen;
  for (const auto* part : {&exact, &prefixed}) {
    for (const auto id : *part) {
      if (listed.size() >= wanted) break;
      if (seen.insert(id).second) listed.push_back(id);
    }
  }
  return {std::move(listed), std::move(pinned)};
}

ChannelResult lexical_channel(const Corpus& corpus, const std::vector<std::string>& terms, const Admit& admit,
                              int depth) {
  if (!corpus.fts) return without(ChannelState::unavailable, NO_FTS5);
  if (terms.empty()) return {};
  std::vector<std::int64_t> kept;
  matching(*corpus.fts, corpus.fts_lock, SYMBOL_TABLE, terms, [&](std::int64_t id) {
    if (admit(id)) kept.push_back(id);
    return kept.size() < static_cast<std::size_t>(depth);
  });
  return ChannelResult{utils::ranks_in_order(kept)};
}

ChannelResult file_channel(const Corpus& corpus, const std::vector<std::string>& terms, const Admit& admit,
                           int best_files) {
  if (!corpus.fts) return without(ChannelState::unavailable, NO_FTS5);
  if (terms.empty()) return {};
  std::unordered_map<std::int64_t, double> scored;
  {
    std::lock_guard held(corpus.fts_lock);
    scored = scores(*corpus.fts, FILE_TABLE, terms);
  }
  std::vector<std::pair<double, std::int64_t>> rows;
  rows.reserve(scored.size());
  for (const auto& [row, score] : scored) rows.emplace_back(score, row);
  std::sort(rows.begin(), rows.end());
  ChannelResult channel;
  int file_rank = 0;
  for (const auto& [score, row] : rows) {
    if (row < 1 || static_cast<std::size_t>(row) > corpus.files.size()) continue;
    std::vector<std::int64_t> admitted;
    for (const auto id : corpus.files[static_cast<std::size_t>(row - 1)]) {
      if (admit(id)) admitted.push_back(id);
    }
    if (admitted.empty()) continue;
    ++file_rank;
    for (const auto id : admitted) channel.ranks.emplace_back(id, file_rank);
    if (file_rank == best_files) break;
  }
  return channel;
}

ChannelResult semantic_channel(const QueryEmbedder& embedder, storage::Repository& repository,
                               const RetrievalSettings& settings, const std::string& query, const Admit& admit,
                               int depth) {
  if (!embedder) return without(ChannelState::unavailable, "no embedding model is configured");
  QueryVector vector;
  try {
    vector = embedder(query);
  } catch (const utils::TryAgainLaterError& error) {
    return without(ChannelState::unavailable, sentence_start(error.what()));
  } catch (const std::exception& error) {
    retrieval_logger().warning_with(error, "Embedding the query failed; ranking without meaning");
    return without(ChannelState::failed, "embedding the query failed (see the log)");
  }
  try {
    return nearest_channel(repository, settings, vector, admit, depth);
  } catch (const std::exception& error) {
    retrieval_logger().warning_with(error, "The embedding search failed; ranking without meaning");
    return without(ChannelState::failed, "the embedding search failed (see the log)");
  }
}

ChannelResult nearest_channel(storage::Repository& repository, const RetrievalSettings& settings,
                              const QueryVector& vector, const Admit& admit, int depth) {
  int searched = std::max(settings.semantic_shortlist, depth);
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
    if (admitted.size() < wanted && pairs.size() >= static_cast<std::size_t>(searched)) {
      if (searched >= ceiling) {
        return ChannelResult{utils::ranks_in_order(admitted), ChannelState::partial,
                             "meaning searched only the " + std::to_string(searched) + " nearest embeddings, " +
                                 std::to_string(admitted.size()) + " of them in scope"};
      }
      searched = static_cast<int>(std::min<long long>(static_cast<long long>(searched) * WIDENING, ceiling));
      continue;
    }
    if (admitted.empty()) {
      return without(ChannelState::unavailable, "no symbol in scope has an embedding of " + vector.model);
    }
    if (admitted.size() > wanted) admitted.resize(wanted);
    return ChannelResult{utils::ranks_in_order(admitted)};
  }
}

}  // namespace vantel_zorvane::retrieval
