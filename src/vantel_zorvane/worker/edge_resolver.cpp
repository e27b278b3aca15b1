/*
 * Takes a window of ambiguous edges through three stages: gather, ask and write. The edges past
 * the watermark are grouped by reference, and each group gets either a question or a reason to
 * skip it. Threads then draw questions from a shared cursor and put each answer in its own slot.
 * Once they are joined, the calling thread pairs slots with groups again and writes each decided
 * group with its ledger rows. The groups left open decide how far the watermark may move, so the
 * write stage must run before the watermark is set.
 */
#include "vantel_zorvane/worker/edge_resolver.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <exception>
#include <map>
#include <mutex>
#include <optional>
#include <thread>
#include <tuple>
#include <vector>

#include "vantel_zorvane/decision/decision_texts.h"
#include "vantel_zorvane/utils/file_read.h"
#include "vantel_zorvane/utils/text_lines.h"
#include "vantel_zorvane/worker/upkeep_passes.h"

namespace vantel_zorvane::worker {

namespace fs = std::filesystem;

namespace {

using decision::Json;
using storage::AmbiguousEdge;
using storage::CandidateDefinition;

// The name of the one question put about a reference.
constexpr const char* RESOLVER_QUESTION = "target";
// The quoted "none" has to match NO_DEFINITION_OPTION, the id under which that option is offered.
constexpr const char* RESOLVER_INSTRUCTIONS =
    "The calling symbol's source uses the name shown. Choose the definition that this use of the name refers "
    "to, or \"none\" when it refers to none of them (a library, a builtin, a local or another definition).";
constexpr const char* RESOLVER_NONE_DESCRIPTION = "none of the definitions listed";

// The references of the pass: the edges of one calling symbol to one name.
struct ResolverGroup {
  // Never empty: resolver_groups adds an edge to each group it creates, so front() is valid, and
  // it has the group's lowest id.
  std::vector<AmbiguousEdge> edges;  // ascending ids
  std::vector<CandidateDefinition> candidates;
  // Runs parallel to `candidates`: an answered id is turned back into a definition by its position
  // here.
  std::vector<std::string> option_ids;  // one per candidate
  // When set, no question is put and state and questions stay unfilled, but the edges still get
  // their "skip" rows.
  std::optional<std::string> skip_reason;
  Json state;
  Json questions;
};

// Decides what happens to the group's edges: answered and invalid ones are written to the ledger
// and passed by, while undecided and failed ones are left for a later pass.
enum class ResolverFate { undecided, answered, invalid, failed };

// Starts as undecided, so a reference that was never asked, or whose call ended the asking, needs
// no marking of its own.
struct ResolverAnswer {
  ResolverFate fate = ResolverFate::undecided;
  decision::DecisionResult result;
  std::string error;
};

// The first MAX_SOURCE_LINES lines of the symbol at [start_line, end_line] of the file,
// cut to MAX_SOURCE_CHARS; none when the file cannot be read.
std::optional<std::string> resolver_source_excerpt(const fs::path& repo_root, const std::string& path,
                                                   std::int64_t start_line, std::int64_t end_line) {
  utils::FileReadError error;
  utils::FileReadOptions options;
  options.limit = MAX_SOURCE_FILE_BYTES;
  const std::optional<std::string> bytes = utils::read_regular_file_below(repo_root, path, error, options);
  if (!bytes) return std::nullopt;
  const std::int64_t last = std::min(end_line, start_line + MAX_SOURCE_LINES - 1);
  std::string excerpt;
  std::int64_t number = 0;
  utils::for_each_line(*bytes, [&](std::string_view line) {
    ++number;
    if (number < start_line) return true;
    // The size is tested before the append, so the last line may carry the excerpt past
    // MAX_SOURCE_CHARS; the cut below trims it.
    if (number > last || excerpt.size() >= MAX_SOURCE_CHARS) return false;
    excerpt.append(line);
    excerpt.push_back('\n');
    return true;
  });
  if (excerpt.size() > MAX_SOURCE_CHARS) {
    excerpt.resize(MAX_SOURCE_CHARS);
    // Never cut inside a UTF-8 sequence.
    while (!excerpt.empty() && (static_cast<unsigned char>(excerpt.back()) & 0xC0) == 0x80) excerpt.pop_back();
    // The loop above stops at the lead byte, which is useless without its tail. A cut that leaves
    // E2 82 drops 82 in the loop and E2 here. A complete multi-byte character at the very end is
    // dropped too, so the excerpt can be a few bytes shorter than the limit.
    if (!excerpt.empty() && static_cast<unsigned char>(excerpt.back()) >= 0xC0) excerpt.pop_back();
  }
  return excerpt;
}

// The edges grouped by calling symbol (path and fqn) and name, in the order of their first edge.
std::vector<ResolverGroup> resolver_groups(const std::vector<AmbiguousEdge>& edges) {
  std::vector<ResolverGroup> groups;
  // Maps to an index and not to a pointer, because emplace_back may move the groups.
  std::map<std::tuple<std::string, std::string, std::string>, std::size_t> place;
  for (const AmbiguousEdge& edge : edges) {
    // groups.size() is the index the new group is about to get; for a known key it is ignored.
    // Edges 5 (a uses f), 6 (a uses g) and 9 (a uses f) give the groups {5, 9} and {6}.
    auto [it, fresh] = place.try_emplace({edge.source_path, edge.source_fqn, edge.target_name}, groups.size());
    if (fresh) groups.emplace_back();
    groups[it->second].edges.push_back(edge);
  }
  return groups;
}

// Fills in the group's question, or why none is put.
void prepare_resolver_group(ResolverGroup& group, storage::EdgeQueries& queries, const fs::path& repo_root,
                            bool consented) {
  // The first edge speaks for the group. Path, fqn and name are equal in all its edges by the
  // grouping key, but the guessed target is not part of that key, so the question shows the first
  // edge's guess only.
  const AmbiguousEdge& edge = group.edges.front();
  for (CandidateDefinition& candidate : queries.find_definitions(edge.target_name)) {
    // A use of a name inside its own definition is no reference to bind.
    if (candidate.path == edge.source_path && candidate.fqn == edge.source_fqn) continue;
    group.candidates.push_back(std::move(candidate));
  }
  if (group.candidates.empty()) {
    group.skip_reason = "no production definition of the name";
    return;
  }
  const std::optional<std::string> source =
      resolver_source_excerpt(repo_root, edge.source_path, edge.start_line, edge.end_line);
  if (!source) {
    group.skip_reason = "the source of the calling symbol cannot be read";
    return;
  }
  decision::Criteria criteria;
  // Ids of one width, so that they sort in their order (the pool holds at most
  // DEFAULT_CANDIDATE_LIMIT definitions).
  const bool two_digits = group.candidates.size() >= 10;
  for (std::size_t i = 0; i < group.candidates.size(); ++i) {
    // Nine candidates become D1 to D9; ten become D01 to D10.
    const std::string id = std::string("D") + (two_digits && i + 1 < 10 ? "0" : "") + std::to_string(i + 1);
    group.option_ids.push_back(id);
    const CandidateDefinition& candidate = group.candidates[i];
    criteria.emplace_back(id, decision::candidate_line(candidate.fqn, candidate.kind, std::nullopt, candidate.signature,
                                                       consented, candidate.path));
  }
  // This option is left out of option_ids on purpose of the lookup: choosing it matches no
  // candidate, which leads to "keep".
  criteria.emplace_back(NO_DEFINITION_OPTION, RESOLVER_NONE_DESCRIPTION);
  group.state = Json{{"name", edge.target_name},
                     {"caller", {{"fqn", edge.source_fqn}, {"kind", edge.source_kind}, {"path", edge.source_path}}},
                     {"source", *source},
                     {"index_guess", {{"fqn", edge.target_fqn}, {"path", edge.target_path}}}};
  group.questions = Json{{RESOLVER_QUESTION, decision::choice(RESOLVER_INSTRUCTIONS, criteria)}};
}

// Why the asking ended early, the first reason given.
class ResolverHalt {
 public:
  void set(const std::string& reason) {
    std::lock_guard lock(mutex_);
    if (!reason_) reason_ = reason;
    // Raised after the reason is stored, so a thread that sees halted() also finds a reason.
    halted_.store(true);
  }
  bool halted() const { return halted_.load(); }
  std::optional<std::string> reason() const {
    std::lock_guard lock(mutex_);
    return reason_;
  }

 private:
  mutable std::mutex mutex_;
  std::optional<std::string> reason_;  // guarded by mutex_
  std::atomic<bool> halted_{false};
};

// Puts the questions of `asked` (indexes into `groups`) on `threads` threads; the answer
// of asked[i] lands in answers[i]. An error that is no decision error is kept in `failure`.
void ask_resolver_groups(decision::DecisionClient& client, const std::vector<ResolverGroup>& groups,
                         const std::vector<std::size_t>& asked, decision::RunBudget& budget, std::int64_t threads,
                         std::vector<ResolverAnswer>& answers, ResolverHalt& halt, std::exception_ptr& failure) {
  // Shared cursor into `asked`. fetch_add gives each index to one thread, so the answer slots need
  // no lock.
  std::atomic<std::size_t> next{0};
  std::mutex failure_mutex;
  const decision::DecideLimits limits{.budget = &budget};
  auto work = [&] {
    // Looked at between questions only: a call already under way on another thread runs to its
    // end, and its answer is still used.
    while (!halt.halted()) {
      if (budget.stopping()) {
        halt.set(decision::STOPPED_MESSAGE);
        return;
      }
      const std::size_t i = next.fetch_add(1);
      if (i >= asked.size()) return;
      const ResolverGroup& group = groups[asked[i]];
      ResolverAnswer& answer = answers[i];
      try {
        answer.result = client.decide(group.state, group.questions, EDGE_RESOLVE_QUESTION_VERSION, limits);
        answer.fate = ResolverFate::answered;
      } catch (const decision::InvalidAnswer& error) {
        answer.fate = ResolverFate::invalid;
        // The result is kept along with the error, so the ledger rows can still show the model,
        // the cache key and the cost of the call.
        answer.result = error.result();
        answer.error = error.what();
      } catch (const decision::DecisionBudgetExceeded& error) {
        // This and the next three handlers end the asking for all threads and leave the fate
        // undecided, so the reference is asked again in a later pass.
        halt.set(error.what());
      } catch (const decision::DecisionUnavailable& error) {
        halt.set(error.what());
      } catch (const decision::DecisionTimeout& error) {
        halt.set(error.what());
      } catch (const decision::DecisionStopped& error) {
        halt.set(error.what());
      } catch (const decision::DecisionError& error) {
        // Concerns this one reference only, so the thread goes on to the next question. This
        // handler has to stay behind the specific ones, since handlers are tried in order and a
        // base class would take its derived errors first.
        answer.fate = ResolverFate::failed;
        answer.error = error.what();
      } catch (...) {
        {
          std::lock_guard lock(failure_mutex);
          // An exception that leaves a thread's function terminates the process, so the first one
          // is carried out through `failure` and thrown again by the pass after the join.
          if (!failure) failure = std::current_exception();
        }
        halt.set("the answer cache failed");
      }
    }
  };
  const auto questions = static_cast<std::int64_t>(asked.size());
  // With 40 threads allowed, 5 questions use 5 threads and 100 questions use 16. No questions, or
  // a limit of zero or less, gives 1, and the work then runs on the calling thread.
  const std::int64_t count = std::clamp<std::int64_t>(std::min(threads, questions), 1, MAX_RESOLVER_THREADS);
  if (count == 1) {
    work();
    return;
  }
  std::vector<std::thread> pool;
  pool.reserve(static_cast<std::size_t>(count));
  for (std::int64_t i = 0; i < count; ++i) pool.emplace_back(work);
  // The threads hold references to locals of this function, so it must not return before all of
  // them have ended.
  for (std::thread& thread : pool) thread.join();
}

// The probability the answer gives its chosen option: its own figure, else the confidence.
double chosen_probability(const decision::ChoiceAnswer& answer) {
  for (const auto& [option, probability] : answer.probabilities) {
    if (option == answer.option) return probability;
  }
  return answer.confidence;
}

std::string probability_text(double value) {
  char text[32];
  std::snprintf(text, sizeof text, "%.2f", value);
  return text;
}

// Counts edges, except for `errors`, which counts references: an invalid answer for a reference
// with three edges adds 3 to skipped and 1 to errors.
struct ResolverCounts {
  std::int64_t rebound = 0;
  std::int64_t kept = 0;
  std::int64_t skipped = 0;
  std::int64_t errors = 0;
  std::int64_t undecided = 0;
};

// The ledger row of one edge, before its action.
storage::EdgeDecision resolver_row(std::int64_t pass_id, const AmbiguousEdge& edge) {
  storage::EdgeDecision row;
  row.pass_id = pass_id;
  row.edge_id = edge.edge_id;
  row.edge_kind = edge.kind;
  // Stays "ambiguous" unless the edge is re-bound, which changes it to "model".
  row.resolution = "ambiguous";
  row.name = edge.target_name;
  row.source_path = edge.source_path;
  row.source_fqn = edge.source_fqn;
  row.source_line = edge.start_line;
  row.guess_path = edge.target_path;
  row.guess_fqn = edge.target_fqn;
  row.question_version = EDGE_RESOLVE_QUESTION_VERSION;
  return row;
}

// An empty key or model is stored as no value. `first` is true for one edge of the group, so
// adding up the rows gives the real cost: a call of 0.02 for three edges is written as 0.02, 0 and
// 0.
void with_result(storage::EdgeDecision& row, const decision::DecisionResult& result, bool first) {
  row.cache_key = result.key.empty() ? std::nullopt : std::optional<std::string>(result.key);
  row.model = result.model.empty() ? std::nullopt : std::optional<std::string>(result.model);
  // A reference's call is paid once, whatever number of edges it decides.
  row.cost = first ? result.cost : 0.0;
  row.cached = result.cached;
}

// Writes the decisions of one group, each edge's change with its row, in one transaction.
void apply_resolver_group(storage::Repository& repository, std::int64_t pass_id, const ResolverGroup& group,
                          const ResolverAnswer* answer, ResolverCounts& counts) {
  storage::EdgeQueries& queries = repository.edge_queries;
  std::optional<decision::ChoiceAnswer> choice;
  std::optional<std::string> invalid;
  // A null `answer` means that no question was put; the group then has its skip_reason.
  if (answer && answer->fate == ResolverFate::invalid) invalid = answer->error;
  if (answer && answer->fate == ResolverFate::answered) {
    try {
      choice = answer->result.choice(RESOLVER_QUESTION);
    } catch (const decision::InvalidAnswer& error) {
      // Reading the choice can fail even though the call succeeded; the group is then treated like
      // one with an invalid answer.
      invalid = error.what();
    }
  }
  const double probability = choice ? chosen_probability(*choice) : 0.0;
  const CandidateDefinition* chosen = nullptr;
  if (choice) {
    for (std::size_t i = 0; i < group.option_ids.size(); ++i) {
      if (group.option_ids[i] == choice->option) chosen = &group.candidates[i];
    }
  }
  repository.db().transaction([&](storage::Cursor&) {
    std::vector<storage::EdgeDecision> rows;
    for (std::size_t i = 0; i < group.edges.size(); ++i) {
      const AmbiguousEdge& edge = group.edges[i];
      storage::EdgeDecision row = resolver_row(pass_id, edge);
      if (answer) with_result(row, answer->result, i == 0);
      // The default for the branches below that only give a reason; "keep" and "rebind" are set
      // explicitly.
      row.action = "skip";
      if (group.skip_reason) {
        row.reason = group.skip_reason;
      } else if (invalid) {
        row.reason = *invalid;
      } else if (!chosen) {
        row.action = "keep";
        row.reason = "the model chose none of the definitions";
        row.confidence = probability;
      } else if (probability < MODEL_REBIND_PROBABILITY) {
        row.action = "keep";
        row.reason = "the model's probability " + probability_text(probability) + " is below " +
                     probability_text(MODEL_REBIND_PROBABILITY);
        row.confidence = probability;
      } else if (!queries.ambiguous_edge_holds(edge.edge_id, edge.source_path, edge.source_fqn, edge.kind,
                                               edge.target_name)) {
        row.reason = "the edge changed since it was listed";
      } else if (const auto target = queries.symbol_id_at(chosen->path, chosen->fqn); !target) {
        row.reason = "the chosen definition is gone";
      } else if (!queries.rebind_edge(edge.edge_id, *target, "model", probability)) {
        row.reason = "the edge changed since it was listed";
      } else {
        row.action = "rebind";
        row.resolution = "model";
        row.target_path = chosen->path;
        row.target_fqn = chosen->fqn;
        row.confidence = probability;
      }
      if (row.action == "rebind") {
        ++counts.rebound;
      } else if (row.action == "keep") {
        ++counts.kept;
      } else {
        ++counts.skipped;
      }
      rows.push_back(std::move(row));
    }
    // Outside the edge loop, so that an invalid answer counts once however many edges it covers.
    if (invalid) ++counts.errors;
    queries.record_edge_decisions(rows);
  });
}

// One edge gives "Edge resolver: 1 edge decided (1 rebound, 0 kept, 0 skipped)". The reason for an
// early end is added only when edges were left undecided.
std::string resolver_message(std::int64_t decided, const ResolverCounts& counts, const std::optional<std::string>& why) {
  std::string message = "Edge resolver: " + std::to_string(decided) + " edge" + (decided == 1 ? "" : "s") +
                        " decided (" + std::to_string(counts.rebound) + " rebound, " + std::to_string(counts.kept) +
                        " kept, " + std::to_string(counts.skipped) + " skipped)";
  if (counts.errors) message += ", " + std::to_string(counts.errors) + " failed";
  if (counts.undecided) {
    message += ", " + std::to_string(counts.undecided) + " left for a later pass";
    if (why) message += ": " + *why;
  }
  return message;
}

}  // namespace

PassOutcome resolve_edges_pass(storage::Repository& repository, const fs::path& repo_root,
                               decision::DecisionClient* client, EdgeWatermark& watermark,
                               const std::function<bool()>& stopping, decision::RunBudget* batch_budget) {
  if (!decision::resolver_enabled(client)) return idle_outcome("Edge resolver: off");
  storage::EdgeQueries& queries = repository.edge_queries;
  const std::string generation = repository.db().index_generation();
  if (watermark.generation != generation) watermark = EdgeWatermark{generation, 0};
  // Taken before the listing, so that edges added afterwards lie beyond the window and are not
  // passed over when the watermark moves to its end.
  const std::int64_t through = queries.max_edge_id();
  std::vector<AmbiguousEdge> edges =
      queries.list_ambiguous_edges({.after_edge_id = watermark.after_edge_id, .through_edge_id = through});
  if (edges.empty()) {
    // Nothing ambiguous lies up to `through`, so the next pass can start behind it. The max keeps
    // the mark from moving back when the highest edges are gone.
    watermark.after_edge_id = std::max(watermark.after_edge_id, through);
    return idle_outcome("Edge resolver: no new ambiguous edge");
  }
  // The order matters twice: the resize below must drop the highest ids, and each group's first
  // edge must be its lowest.
  std::sort(edges.begin(), edges.end(), [](const AmbiguousEdge& a, const AmbiguousEdge& b) { return a.edge_id < b.edge_id; });
  const bool cut = edges.size() > MAX_EDGES_PER_PASS;
  if (cut) edges.resize(MAX_EDGES_PER_PASS);
  // After a cut the window ends at the last edge kept: of 250 listed edges, at the id of the
  // 200th. Otherwise it reaches `through`.
  const std::int64_t window_end = cut ? edges.back().edge_id : through;

  std::vector<ResolverGroup> groups = resolver_groups(edges);
  const bool consented = decision::source_consented(client);
  std::vector<std::size_t> asked;
  for (std::size_t i = 0; i < groups.size(); ++i) {
    prepare_resolver_group(groups[i], queries, repo_root, consented);
    // Filled in ascending order, which the pairing of answers with groups below relies on.
    if (!groups[i].skip_reason) asked.push_back(i);
  }

  const std::int64_t pass_id = queries.start_decision_pass();
  const decision::StopCallback stop = stopping ? decision::StopCallback(stopping) : decision::StopCallback(decision::never);
  std::unique_ptr<decision::RunBudget> own_budget;
  if (batch_budget == nullptr) own_budget = client->new_budget(stop);
  decision::RunBudget* budget = batch_budget != nullptr ? batch_budget : own_budget.get();
  // A batch budget may already have been used by other passes, so only the differences are
  // reported: 12 calls before and 20 after make 8 for this pass.
  const std::int64_t calls_before = budget->calls();
  const std::int64_t cache_hits_before = budget->cache_hits();
  const double cost_before = budget->cost();
  // Sized in full before the threads start, because they write into its elements and it must not
  // move.
  std::vector<ResolverAnswer> answers(asked.size());
  ResolverHalt halt;
  std::exception_ptr failure;
  ask_resolver_groups(*client, groups, asked, *budget, client->config().max_parallel_calls, answers, halt, failure);
  // Thrown before any edge is changed or the watermark is moved past this window.
  if (failure) std::rethrow_exception(failure);

  ResolverCounts counts;
  std::optional<std::int64_t> lowest_open;
  const auto hold_open = [&lowest_open](const ResolverGroup& group) {
    const std::int64_t first = group.edges.front().edge_id;
    lowest_open = lowest_open ? std::min(*lowest_open, first) : first;
  };
  // Compared after the asking, during which the index may have been rebuilt and its edge ids given
  // out anew.
  const bool replaced = repository.db().index_generation() != generation;
  std::size_t next_asked = 0;
  for (std::size_t i = 0; i < groups.size(); ++i) {
    const ResolverGroup& group = groups[i];
    const ResolverAnswer* answer = nullptr;
    // Advances before the branches that skip the group, or later groups would get the wrong
    // answer. With groups 0 to 3 and asked {0, 2, 3}, group 1 gets no answer and group 2 gets
    // answers[1].
    if (next_asked < asked.size() && asked[next_asked] == i) answer = &answers[next_asked++];
    // The edges of a replaced index are not the ones listed: its pass starts afresh.
    if (replaced || (answer && answer->fate == ResolverFate::undecided)) {
      counts.undecided += static_cast<std::int64_t>(group.edges.size());
      hold_open(group);
      continue;
    }
    if (answer && answer->fate == ResolverFate::failed) {
      ++counts.errors;
      hold_open(group);
      continue;
    }
    apply_resolver_group(repository, pass_id, group, answer, counts);
  }
  if (replaced) {
    watermark = EdgeWatermark{};
  } else {
    // Stops just before the lowest open edge: if groups starting at 105 and 112 were listed and
    // the second failed, the mark becomes 111. Edges above it that were decided but are still
    // ambiguous come up again in the next pass.
    watermark.after_edge_id = lowest_open ? std::max(watermark.after_edge_id, *lowest_open - 1) : window_end;
  }

  // Tells a requested stop from the other early ends, such as an exhausted budget.
  const bool stopped = halt.halted() && (budget->stopping() || halt.reason() == decision::STOPPED_MESSAGE);
  const std::int64_t decided = counts.rebound + counts.kept + counts.skipped;
  PassOutcome outcome;
  outcome.message = resolver_message(decided, counts, replaced ? std::optional<std::string>("the index was replaced")
                                                                : halt.reason());
  outcome.counts = {{"groups", static_cast<std::int64_t>(groups.size())},
                    {"rebound", counts.rebound},
                    {"kept", counts.kept},
                    {"skipped", counts.skipped},
                    {"errors", counts.errors},
                    {"undecided", counts.undecided},
                    {"calls", budget->calls() - calls_before},
                    {"cache_hits", budget->cache_hits() - cache_hits_before}};
  // The pass row holds the outcome's counts and what only the ledger keeps.
  nlohmann::ordered_json ledger_counts = nlohmann::ordered_json::object();
  for (const auto& [name, count] : outcome.counts) ledger_counts[name] = count;
  ledger_counts["deleted"] = 0;
  ledger_counts["cost"] = budget->cost() - cost_before;
  ledger_counts["stopped"] = stopped ? 1 : 0;
  queries.end_decision_pass(pass_id, ledger_counts);
  // An early end does not ask for another run at once, even if edges beyond the cut are waiting.
  outcome.more = cut && !halt.halted() && !replaced;
  return outcome;
}

}  // namespace vantel_zorvane::worker
