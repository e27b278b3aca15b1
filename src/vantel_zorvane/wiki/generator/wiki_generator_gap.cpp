// What a page's author asks for beyond its grounding: files and declarations named by
// targets, resolved against the index, with a note of what the index does not hold.
#include <algorithm>
#include <map>
#include <set>
#include <string>

#include "vantel_zorvane/context/task_pack_builder.h"
#include "vantel_zorvane/utils/best_effort.h"
#include "vantel_zorvane/utils/pytext.h"
#include "vantel_zorvane/wiki/generator/wiki_generator.h"
#include "vantel_zorvane/wiki/ground/exact_symbols.h"
#include "vantel_zorvane/wiki/ground/need_targets.h"
#include "vantel_zorvane/wiki/records/node_labels.h"
#include "vantel_zorvane/wiki/records/wiki_text.h"

namespace vantel_zorvane::wiki {

namespace {

// Answers a request for more context by splitting its query into file targets and declaration
// names, then looking both up in the index. A file target must come down to exactly one indexed
// path; a name goes through a search and then, where that leaves it uncovered, an exact lookup.
// requested_context drives this: it fetches the records, works out again which targets were met so
// it can list the rest, and renders note, file cards and symbols as grounding fitted to the page's
// budget.
std::string gap_text(const Json& record, const char* key) {
  const auto found = record.find(key);
  return found != record.end() && found->is_string() ? found->get<std::string>() : std::string();
}

// Whether a record declares what one of `targets` names.
bool answers_any(const Json& record, const std::vector<std::string>& targets) {
  const std::string name = gap_text(record, "name");
  const std::string fqn = gap_text(record, "fqn");
  return std::any_of(targets.begin(), targets.end(),
                     [&](const std::string& target) { return answers_target(name, fqn, target); });
}

// Whether `path` is `target` or ends with "/" and the whole target.
bool path_ends_with(const std::string& path, const std::string& target) {
  // For the path src/a/wiki.cpp (14 characters), the target a/wiki.cpp (10) matches because
  // position 14 - 10 - 1 = 3 holds the "/"; ki.cpp fails because position 7 holds "i". The size
  // test comes first so that the subtraction cannot wrap below zero.
  return path == target ||
         (path.size() > target.size() && path.ends_with(target) && path[path.size() - target.size() - 1] == '/');
}

// The indexes of the paths that end with the whole target.
std::vector<std::size_t> paths_ending(const std::vector<std::string>& paths, const std::string& target) {
  std::vector<std::size_t> hits;
  for (std::size_t i = 0; i < paths.size(); ++i) {
    if (path_ends_with(paths[i], target)) hits.push_back(i);
  }
  return hits;
}

}  // namespace

std::optional<std::string> WikiGenerator::resolve_indexed_path(std::string_view target) {
  const std::string normal = norm(target);
  if (normal.empty()) return std::nullopt;
  // A full indexed path wins at once, even if longer paths end with the same text.
  if (repository_->symbols.get_file_by_path(normal)) return normal;
  std::vector<std::string> paths;
  // Filled in step with `paths`, so an index found among the lowered paths also picks the path in
  // its indexed case.
  std::vector<std::string> folded;
  for (const auto& file : source_files()) {
    paths.push_back(norm(file.path));
    folded.push_back(utils::lower(paths.back()));
  }
  // A name several files share is no answer: the author is told it is not found rather than
  // given the code of another file. The exact case decides before the folded one.
  std::vector<std::size_t> hits = paths_ending(paths, normal);
  // Lowered paths are tried only when the exact case finds nothing; two exact hits stay ambiguous
  // and end as no answer.
  if (hits.empty()) hits = paths_ending(folded, utils::lower(normal));
  if (hits.size() != 1) return std::nullopt;
  return paths[hits.front()];
}

// File targets bring the symbols of their resolved file, while all other targets are gathered and
// looked up together. A file target that does not resolve is skipped silently here;
// requested_context resolves it again and reports it. The scope affects only the name lookup.
std::vector<Json> WikiGenerator::fetch_need_context(const std::vector<std::string>& targets,
                                                    const std::optional<std::vector<std::string>>& scope_files) {
  std::vector<Json> found;
  std::vector<std::string> names;
  for (const auto& target : targets) {
    if (is_file_target(target)) {
      if (const auto path = resolve_indexed_path(target); path && !path->empty()) {
        for (Json& record : symbols_for_files({*path}, NEED_SYMBOLS)) found.push_back(std::move(record));
      }
    } else {
      names.push_back(target);
    }
  }
  if (!names.empty()) {
    for (Json& record : need_symbol_matches(names, scope_files)) found.push_back(std::move(record));
  }
  // One declaration can arrive twice, through its file and through its name.
  return dedupe_symbols(std::move(found));
}

std::vector<Json> WikiGenerator::need_symbol_matches(const std::vector<std::string>& targets,
                                                     const std::optional<std::vector<std::string>>& scope_files) {
  const auto step = utils::best_effort(std::string(NEED_CONTEXT_STEP), std::vector<Json>{}, [&] {
    std::vector<std::string> names;
    for (const auto& target : targets) names.push_back(looked_up_name(target));
    std::string task;
    // Names past REQUESTED_MAX stay out of the search text, but the exact lookup below still takes
    // them if nothing found so far answers them.
    for (std::size_t i = 0; i < names.size() && i < REQUESTED_MAX; ++i) task += (i == 0 ? "" : " ") + names[i];
    context::TaskPackRequest request;
    request.task = task;
    request.token_budget = answer_budget();
    request.include_snippets = true;
    request.repo_root = repo_root_;
    request.source_only = true;
    context::ContextPack pack = context::TaskPackBuilder(*repository_).build_context_pack(request);

    std::vector<Json> matches;
    for (Json& symbol : pack.symbols) {
      // The search works from free text, so its symbols are kept only if they declare a target and
      // their file is not a secret one.
      if (answers_any(symbol, targets) && !is_secret_file(gap_text(symbol, "file"))) matches.push_back(std::move(symbol));
    }
    // A set, so that targets sharing one looked-up name are asked for once.
    std::set<std::string> missing;
    for (const auto& target : targets) {
      const bool covered = std::any_of(matches.begin(), matches.end(), [&](const Json& record) {
        return answers_target(gap_text(record, "name"), gap_text(record, "fqn"), target);
      });
      if (!covered) missing.insert(looked_up_name(target));
    }
    for (Json& record : exact_symbols(*repository_, {missing.begin(), missing.end()})) {
      // The lookup used the reduced name, so each record is checked again against the targets as
      // they were written.
      if (answers_any(record, targets) && !is_secret_file(gap_text(record, "file"))) matches.push_back(std::move(record));
    }

    std::set<std::string> scope;
    // Without scope files the set stays empty, no record counts as the page's own, and every match
    // is kept.
    if (scope_files) {
      for (const auto& path : *scope_files) scope.insert(norm(path));
    }
    const auto own = [&](const Json& record) { return scope.contains(norm(gap_text(record, "file"))); };
    // Short names that the page's own files declare. A match from elsewhere with the same short
    // name is dropped below: if both shorten to run, the one in a scope file stays and the other
    // goes. A name with no match in scope keeps all its outside matches.
    std::set<std::string> held;
    for (const Json& record : matches) {
      if (own(record)) held.insert(short_name(gap_text(record, "fqn")));
    }
    std::vector<Json> kept;
    for (Json& record : matches) {
      if (own(record) || !held.contains(short_name(gap_text(record, "fqn")))) kept.push_back(std::move(record));
    }
    return kept;
  });
  return step();
}

Json WikiGenerator::requested_context(const PagePlan& plan, std::string_view query) {
  const std::vector<std::string> targets = split_targets(query);
  std::vector<Json> found = fetch_need_context(targets, plan.source_files);

  std::map<std::string, std::optional<std::string>> file_paths;
  std::vector<std::string> name_targets;
  for (const auto& target : targets) {
    if (is_file_target(target)) {
      // The failed result is stored too, so that the check below can tell an unresolved file
      // target from a declaration name.
      file_paths.emplace(target, resolve_indexed_path(target));
    } else {
      name_targets.push_back(target);
    }
  }
  std::vector<std::string> unresolved;
  for (const auto& target : targets) {
    if (const auto path = file_paths.find(target); path != file_paths.end()) {
      // A file target counts as met once its path is known, even if the file yielded no symbols.
      if (!path->second || path->second->empty()) unresolved.push_back(target);
    } else if (!std::any_of(found.begin(), found.end(), [&](const Json& record) {
                 return answers_target(gap_text(record, "name"), gap_text(record, "fqn"), target);
               })) {
      unresolved.push_back(target);
    }
  }
  // Two targets may resolve to the same file; the set gives it one card.
  std::set<std::string> resolved_files;
  for (const auto& [target, path] : file_paths) {
    if (path && !path->empty()) resolved_files.insert(*path);
  }
  // Holds only declarations asked for by name. Records that came along with a requested file are
  // left out unless a name target also matches them.
  std::set<std::string> deep;
  for (const Json& record : found) {
    const std::string fqn = gap_text(record, "fqn");
    if (!fqn.empty() && answers_any(record, name_targets)) deep.insert(fqn);
  }
  attach_snippets(found, deep);

  GroundingParts parts;
  parts.prose.push_back(FactBlock{requested_note(REQUESTED_CONTEXT_HEADING, targets, unresolved), {}, "", ""});
  if (!resolved_files.empty()) {
    const ScopeFacts facts = scope_facts({resolved_files.begin(), resolved_files.end()});
    const FanIn fan_in = production_fan_in(facts);
    parts.prose.push_back(
        FactBlock{render_file_cards(facts, fan_in, FILE_CARDS_HEADING), file_card_seeds(facts, fan_in), "", ""});
  }
  for (Json& record : found) {
    // Rendering has to come before the next line, which moves the record away.
    std::string text = render_symbol(record);
    parts.blocks.push_back(SymbolBlock{std::move(text), std::move(record)});
  }
  parts.files = resolved_files;
  const std::int64_t budget = answer_budget(&plan);
  const Grounding grounding = assemble_grounding(parts, budget);

  Json answer = Json::object();
  answer["page_id"] = plan.page_id;
  answer["title"] = plan.title;
  answer["level"] = plan.level;
  answer["query"] = std::string(query);
  answer["requested"] = targets;
  answer["unresolved"] = unresolved;
  answer["grounding"] = grounding.text;
  answer["symbols"] = grounding.symbols;
  answer["citation_seeds"] = grounding.seeds;
  // The grounding alone was assembled to this budget, and the other fields add to it, so the whole
  // answer is fitted to the same budget with the uncut parts at hand.
  return fit_page_context(answer, parts, budget);
}

}  // namespace vantel_zorvane::wiki
