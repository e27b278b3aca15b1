#include "vantel_zorvane/retrieval/file_fusion.h"

#include <algorithm>

#include "vantel_zorvane/logging/log.h"
#include "vantel_zorvane/storage/queries/repository.h"
#include "vantel_zorvane/utils/pytext.h"

namespace vantel_zorvane::retrieval {

namespace {

const logging::Logger& fusion_logger() {
  static const logging::Logger instance("vantel_zorvane.retrieval.file_fusion");
  return instance;
}

// A file's symbol in the order its evidence gives: fused score, then text score, then id.
struct SymbolKey {
  double fused = 0.0;
  float text = 0.0F;
  std::int64_t id = 0;
  bool operator<(const SymbolKey& other) const {
    if (fused != other.fused) return fused > other.fused;
    if (text != other.text) return text > other.text;
    return id < other.id;
  }
};

struct FileDraft {
  double score = 0.0;
  ChannelRanks ranks;
  std::vector<std::int64_t> symbols;
};

double weight_of(const FusionWeights& weights, Channel channel) {
  switch (channel) {
    case Channel::exact: return weights.exact;
    case Channel::lexical: return weights.lexical;
    case Channel::file: return weights.file;
    case Channel::semantic: return weights.semantic;
  }
  return 0.0;
}

bool about_aside(const QuestionReading& reading) {
  static const WordSet WORDS{"benchmark", "benchmarks", "demo",     "demos",   "doc",    "docs",
                             "documentation", "example", "examples", "sample", "samples"};
  return std::any_of(reading.words.begin(), reading.words.end(),
                     [](const QuestionWord& word) { return WORDS.count(word.word) != 0; });
}

// Whether one path ends the other at a folder boundary ("json/decoder.py" and
// "/usr/lib/python3.11/json/decoder.py").
bool paths_meet(std::string_view file, std::string_view mention) {
  const auto ends = [](std::string_view longer, std::string_view shorter) {
    if (shorter.empty() || longer.size() < shorter.size()) return false;
    if (longer.substr(longer.size() - shorter.size()) != shorter) return false;
    return longer.size() == shorter.size() || longer[longer.size() - shorter.size() - 1] == '/';
  };
  return ends(mention, file) || (mention.find('/') != std::string_view::npos && ends(file, mention));
}

// How far the best score stands ahead of the next: 0 when they tie, near 1 far ahead.
double lead(double best, double next) { return best > 0.0 ? 1.0 - next / best : 0.0; }

}  // namespace

FusedFiles fuse_files(const Corpus& corpus, storage::Repository& repository, const FusionInput& input,
                      const FusionWeights& weights) {
  const double k = input.rrf_k;
  FusedFiles fused;
  std::unordered_map<std::uint32_t, FileDraft> drafts;
  const auto credit = [&](std::uint32_t place, double amount, std::optional<std::pair<Channel, int>> rank) {
    FileDraft& draft = drafts[place];
    if (rank) {
      for (const auto& [channel, _] : draft.ranks) {
        if (channel == rank->first) return;
      }
      draft.ranks.push_back(*rank);
    }
    draft.score += amount;
  };
  // The file channel's own ranking.
  int rank = 0;
  for (std::size_t i = 0; i < input.files->files.size(); ++i) {
    // Files of equal scores share a rank.
    if (i == 0 || input.files->files[i].second != input.files->files[i - 1].second) rank = static_cast<int>(i) + 1;
    credit(input.files->files[i].first, weights.file / (k + rank), std::pair{Channel::file, rank});
  }
  // The symbol channels: each symbol by its ranks, each file by its best symbol's.
  for (const auto& [channel, result] : *input.channels) {
    if (channel == Channel::file) continue;
    const double weight = weight_of(weights, channel);
    std::unordered_set<std::uint32_t> seen;
    int tier = -1;           // the symbol rank being read
    std::size_t before = 0;  // the files seen before that rank
    for (const auto& [id, rank] : result.ranks) {
      fused.symbol_scores[id] += weight / (k + rank);
      fused.symbol_ranks[id].emplace_back(channel, rank);
      if (rank != tier) {
        tier = rank;
        before = seen.size();
      }
      const auto place = corpus.file_of.find(id);
      if (place == corpus.file_of.end() || !seen.insert(place->second).second) continue;
      const int file_rank = static_cast<int>(before) + 1;  // files whose best symbols tie share a rank
      credit(place->second, weight / (k + file_rank), std::pair{channel, file_rank});
    }
  }
  // The admitted symbols whose words match, read once for the lead below and each file's
  // evidence.
  struct Matched {
    std::uint32_t place;
    std::int64_t id;
    float score;
  };
  std::vector<Matched> matched_symbols;
  matched_symbols.reserve(input.scored->touched.size());
  for (const auto doc : input.scored->touched) {
    const auto id = corpus.symbol_docs[doc];
    const auto place = corpus.file_of.find(id);
    if (place == corpus.file_of.end() || !(*input.admit)(id)) continue;
    matched_symbols.push_back(Matched{place->second, id, input.scored->scores[doc]});
  }
  // The leads of the first file by its text and of the file of the best symbol; a question
  // that names a symbol, outside a report, is answered around it (its callers and callees
  // before the rest of its file), and no lead is counted.
  const bool around_named = !input.named->empty() && !input.reading->report;
  const auto& ranked = input.files->files;
  if (!around_named && !ranked.empty()) {
    const double next = ranked.size() > 1 ? ranked[1].second : 0.0;
    credit(ranked.front().first, weights.file_margin / (k + 1) * lead(ranked.front().second, next), std::nullopt);
  }
  if (!around_named && !matched_symbols.empty()) {
    const auto best = std::max_element(matched_symbols.begin(), matched_symbols.end(),
                                       [](const Matched& a, const Matched& b) { return a.score < b.score; });
    float next = 0.0F;  // the best symbol of any other file; a tie across files leads by nothing
    for (const auto& symbol : matched_symbols) {
      if (symbol.place != best->place) next = std::max(next, symbol.score);
    }
    if (best->score > next) {
      credit(best->place, weights.lexical_margin / (k + 1) * lead(best->score, next), std::nullopt);
    }
  }
  // The named symbols' callers and callees.
  std::vector<std::int64_t> named;
  if (!input.channels->empty()) {
    for (const auto& [id, rank] : input.channels->front().second.ranks) {
      if (named.size() >= NAMED_FOR_NEIGHBOURS) break;
      if (input.named->count(id) != 0) named.push_back(id);
    }
  }
  if (!named.empty()) {
    try {
      const auto neighbours = repository.retrieval.neighbour_files(named, NEIGHBOUR_FILES);
      const double neighbour = input.lookup ? weights.lookup_neighbour : weights.neighbour;
      int position = 0;
      for (const auto& [path, count] : neighbours) {
        const auto place = corpus.file_at.find(path);
        if (place == corpus.file_at.end() || !(*input.admit_file)(place->second)) continue;
        credit(place->second, neighbour / (k + ++position), std::nullopt);
      }
    } catch (const std::exception& error) {
      fusion_logger().warning_with(error, "Reading the neighbours of the named symbols failed");
    }
  }
  // The files the question names.
  const auto& mentions = input.reading->paths;
  for (std::size_t m = 0; m < mentions.size() && m < MAX_PATH_MENTIONS; ++m) {
    for (std::uint32_t place = 0; place < corpus.files.size(); ++place) {
      if (!paths_meet(corpus.files[place].path, mentions[m].path) || !(*input.admit_file)(place)) continue;
      credit(place, weights.mention / (k + 1), std::nullopt);
    }
  }
  // Each file's standing.
  const bool aside_asked = about_aside(*input.reading);
  for (auto& [place, draft] : drafts) {
    const CorpusFile& file = corpus.files[place];
    draft.score *= 1.0 + weights.centrality * file.centrality;
    if (file.aside && !aside_asked) draft.score *= weights.aside;
    if (file.in_tests && !input.about_tests) draft.score *= weights.tests;
  }
  // Each file's symbols: those the channels ranked, then those whose words match, by
  // their fused score, then their text score.
  std::unordered_map<std::uint32_t, std::vector<SymbolKey>> candidates;
  std::unordered_set<std::int64_t> matched;
  for (const auto& symbol : matched_symbols) {
    if (drafts.count(symbol.place) == 0) continue;
    const auto fused_score = fused.symbol_scores.find(symbol.id);
    candidates[symbol.place].push_back(
        SymbolKey{fused_score == fused.symbol_scores.end() ? 0.0 : fused_score->second, symbol.score, symbol.id});
    matched.insert(symbol.id);
  }
  for (const auto& [id, score] : fused.symbol_scores) {
    if (matched.count(id) != 0 || !(*input.admit)(id)) continue;
    const auto place = corpus.file_of.find(id);
    if (place == corpus.file_of.end()) continue;
    candidates[place->second].push_back(SymbolKey{score, 0.0F, id});
  }
  for (auto& [place, keys] : candidates) {
    std::sort(keys.begin(), keys.end());
    auto& symbols = drafts[place].symbols;
    for (const auto& key : keys) symbols.push_back(key.id);
  }
  for (auto& [place, draft] : drafts) {
    if (draft.symbols.empty()) {
      for (const auto id : corpus.files[place].ids) {
        if (!(*input.admit)(id)) continue;
        draft.symbols.push_back(id);
        break;
      }
    }
    std::sort(draft.ranks.begin(), draft.ranks.end());
    fused.files.push_back(FusedFile{place, draft.score, std::move(draft.ranks), std::move(draft.symbols)});
  }
  std::sort(fused.files.begin(), fused.files.end(), [&](const FusedFile& a, const FusedFile& b) {
    if (a.score != b.score) return a.score > b.score;
    return corpus.files[a.place].path < corpus.files[b.place].path;
  });
  if (!input.channels->empty()) {
    for (const auto& [id, rank] : input.channels->front().second.ranks) {
      if (input.pinned->count(id) != 0) fused.pinned.push_back(id);
    }
  }
  return fused;
}

std::vector<Hit> ordered_hits(const Corpus& corpus, const FusedFiles& fused, std::size_t count, double turn) {
  std::unordered_map<std::uint32_t, const FusedFile*> by_place;
  for (const auto& file : fused.files) by_place.emplace(file.place, &file);
  std::vector<Hit> hits;
  std::unordered_set<std::int64_t> taken;
  const auto take = [&](std::int64_t id, double key) {
    if (hits.size() >= count || !taken.insert(id).second) return;
    Hit hit{corpus.symbols.at(id), key, {}};
    if (const auto ranks = fused.symbol_ranks.find(id); ranks != fused.symbol_ranks.end()) hit.ranks = ranks->second;
    const auto place = corpus.file_of.find(id);
    if (place != corpus.file_of.end()) {
      if (const auto file = by_place.find(place->second); file != by_place.end()) {
        for (const auto& [channel, rank] : file->second->ranks) {
          if (channel == Channel::file) hit.ranks.emplace_back(channel, rank);
        }
      }
    }
    std::sort(hit.ranks.begin(), hit.ranks.end());
    hits.push_back(std::move(hit));
  };
  for (const auto id : fused.pinned) {
    const auto place = corpus.file_of.find(id);
    const auto file = place == corpus.file_of.end() ? by_place.end() : by_place.find(place->second);
    take(id, file == by_place.end() ? 0.0 : file->second->score);
  }
  // Each file's j-th symbol counts its file's score times turn^j: a strong file shows
  // more than one symbol before a much weaker file shows its first.
  struct Turn {
    double key;
    std::size_t symbol;
    std::size_t file;
  };
  std::vector<Turn> turns;
  for (std::size_t file = 0; file < fused.files.size(); ++file) {
    double key = fused.files[file].score;
    for (std::size_t symbol = 0; symbol < fused.files[file].symbols.size() && symbol < count; ++symbol) {
      turns.push_back(Turn{key, symbol, file});
      key *= turn;
    }
  }
  std::sort(turns.begin(), turns.end(), [](const Turn& a, const Turn& b) {
    if (a.key != b.key) return a.key > b.key;
    if (a.symbol != b.symbol) return a.symbol < b.symbol;
    return a.file < b.file;
  });
  for (const auto& each : turns) {
    if (hits.size() >= count) break;
    take(fused.files[each.file].symbols[each.symbol], each.key);
  }
  return hits;
}

}  // namespace vantel_zorvane::retrieval
