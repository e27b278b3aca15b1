/*
 * Collects what the index knows of a wiki page's files and turns it into ranked declarations,
 * Markdown blocks and citation seeds. load_scope_facts runs the queries and returns one ScopeFacts
 * value, which the ranking and rendering functions then read without the database.
 * production_fan_in counts the trusted production uses in those facts, and the FanIn it returns
 * drives the one ranking order that the cards, the selection and the file seeds share. References
 * from test files are kept out of production use and shown by render_tests instead. The functions
 * on documents at the end need nothing but a text, its path and, for the status note, the set of
 * indexed paths.
 */
#include "vantel_zorvane/wiki/ground/scope_facts.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <span>
#include <tuple>

#include "vantel_zorvane/models/edge.h"
#include "vantel_zorvane/storage/database/sql_lists.h"
#include "vantel_zorvane/storage/rows/language_sets.h"
#include "vantel_zorvane/utils/language_registry.h"
#include "vantel_zorvane/utils/pytext.h"
#include "vantel_zorvane/wiki/ground/file_summary.h"
#include "vantel_zorvane/wiki/ground/grounding_budgets.h"
#include "vantel_zorvane/wiki/records/wiki_text.h"

namespace vantel_zorvane::wiki {

namespace {

using storage::InboundReference;
using storage::OutboundReference;
using storage::ScopeSymbol;

// Rows each block shows, and names each row or card lists: a page of many files still
// gives blocks an author can read whole.
constexpr std::size_t SCOPE_CARD_ROWS = 80;
// The most files whose opening doc states a unit's purpose.
constexpr std::size_t SCOPE_PURPOSE_FILES = 3;
constexpr std::size_t SCOPE_MISSING_NAMES = 20;
constexpr std::size_t SCOPE_CARD_API_NAMES = 5;
constexpr std::size_t SCOPE_CONSUMER_ROWS = 15;
constexpr std::size_t SCOPE_TEST_ROWS = 15;
// Bounds a consumer's row at two levels: the names listed for one page file and the page files
// listed in the row. One row therefore shows at most 36 names.
constexpr std::size_t SCOPE_ROW_NAMES = 6;
// The most section seeds of one shown document, and the most indexed paths a status note
// names.
constexpr std::size_t SCOPE_SECTION_SEEDS = 40;
constexpr std::size_t SCOPE_NOTE_PATHS = 5;
// The longest status value a note quotes, in code points.
constexpr std::size_t SCOPE_STATUS_CHARS = 60;

// A resolution that is not in the list is treated as a guess, so a new kind of edge counts as use
// only once it is listed there.
bool scope_trusted(std::string_view resolution) {
  return std::find(models::TRUSTED_RESOLUTIONS.begin(), models::TRUSTED_RESOLUTIONS.end(), resolution) !=
         models::TRUSTED_RESOLUTIONS.end();
}

// For these kinds a `unique` resolution is not taken as proof of use: neighbours drops such
// references and name_match_counts counts them.
bool scope_name_match_kind(std::string_view kind) {
  return std::find(storage::NAME_MATCH_KINDS.begin(), storage::NAME_MATCH_KINDS.end(), kind) !=
         storage::NAME_MATCH_KINDS.end();
}

// The binary search needs GROUNDING_KINDS in ascending order; an unsorted list would make it miss
// kinds that are there.
bool scope_declaration_kind(const std::string& kind) {
  const auto& kinds = storage::GROUNDING_KINDS();
  return std::binary_search(kinds.begin(), kinds.end(), kind);
}

// The ranking key of a declaration, best first when compared with `<`: its API flag, its
// production use from outside, a public name, its use from the page's own files, a kind
// that carries behaviour or shape, then path, line and id.
using ScopeRankKey = std::tuple<bool, std::int64_t, bool, std::int64_t, bool, const std::string&, std::int64_t, std::int64_t>;

// Smaller is better, so flags are negated and counts get a minus sign: an API declaration with 3
// outside uses starts (false, -3) and comes before one with 1, (false, -1). As the API flag stands
// first, API declarations lead every list sorted this way, and callers stop at the first one that
// is not API. The key holds a reference to the symbol's path and must not outlive the symbol.
ScopeRankKey scope_rank_key(const ScopeSymbol& symbol, const FanIn& fan_in) {
  const bool is_public = !symbol.name.starts_with('_');
  const bool shaped = symbol.kind != "variable" && symbol.kind != "constant";
  return ScopeRankKey(!fan_in.api(symbol.id), -fan_in.outside(symbol.id), !is_public, -fan_in.inside(symbol.id),
                      !shaped, symbol.path, symbol.start_line, symbol.id);
}

bool scope_better(const ScopeSymbol& a, const ScopeSymbol& b, const FanIn& fan_in) {
  return scope_rank_key(a, fan_in) < scope_rank_key(b, fan_in);
}

// The declarations no other declaration of its file encloses (spans decide; equal spans
// enclose neither), in one pass over the file-sorted list with a stack of open spans.
std::unordered_set<std::int64_t> scope_top_level(const std::vector<ScopeSymbol>& symbols) {
  std::vector<const ScopeSymbol*> order;
  order.reserve(symbols.size());
  for (const auto& symbol : symbols) order.push_back(&symbol);
  std::sort(order.begin(), order.end(), [](const ScopeSymbol* a, const ScopeSymbol* b) {
    // The negated end puts the longer span first among those that start on the same line. They are
    // named locals because std::tie takes references.
    const auto a_end = -a->end_line;
    const auto b_end = -b->end_line;
    return std::tie(a->path, a->start_line, a_end, a->id) < std::tie(b->path, b->start_line, b_end, b->id);
  });
  std::unordered_set<std::int64_t> out;
  std::vector<const ScopeSymbol*> open;
  for (const auto* symbol : order) {
    // Closes whatever cannot enclose this declaration: one of another file, one that ends earlier
    // (an overlap such as 1 to 10 with 5 to 20 included) or one of exactly the same span.
    while (!open.empty() &&
           (open.back()->path != symbol->path || open.back()->end_line < symbol->end_line ||
            (open.back()->start_line == symbol->start_line && open.back()->end_line == symbol->end_line))) {
      open.pop_back();
    }
    if (open.empty()) out.insert(symbol->id);
    // Nested declarations are pushed too, so the stack holds the whole chain of open spans.
    open.push_back(symbol);
  }
  return out;
}

// "`a`, `b` and 3 more" of at most `limit` names.
std::string scope_name_list(const std::vector<std::string>& names, std::size_t limit) {
  // Adds no quotes of its own; callers that want backticks put them into the names first.
  std::string out;
  for (std::size_t i = 0; i < names.size() && i < limit; ++i) {
    if (i > 0) out += ", ";
    out += names[i];
  }
  if (names.size() > limit) out += " and " + std::to_string(names.size() - limit) + " more";
  return out;
}

// Only exactly 1 takes the singular, so zero reads "0 files".
std::string scope_plural(std::int64_t count, std::string_view one, std::string_view many) {
  return std::to_string(count) + " " + std::string(count == 1 ? one : many);
}

// Judges by the extension alone, without regard to case, so "README.MD" is a document wherever
// ".md" is listed.
bool scope_is_document(std::string_view path) {
  const auto lowered = utils::lower(path);
  return std::any_of(std::begin(DOCUMENT_EXTS), std::end(DOCUMENT_EXTS),
                     [&](std::string_view ext) { return lowered.ends_with(ext); });
}

// An identifier's bytes: ASCII letters, digits and "_", and every byte of a multi-byte
// UTF-8 sequence.
bool scope_word_byte(unsigned char c) { return c == '_' || c >= 0x80 || std::isalnum(c) != 0; }

// What the queries of a page's files give before the cards are made.
struct ScopeRoles {
  // A path lands in one of these sets at most. A file that is no test and has no source language,
  // or that the files table lacks, is in neither, and its references then count as no production
  // use.
  std::set<std::string> tests;
  std::set<std::string> production;
};

ScopeRoles scope_roles(storage::Database& db, const std::vector<std::string>& paths) {
  ScopeRoles out;
  const auto& languages = storage::SOURCE_LANGUAGES();
  // Asks in batches because each path takes a bound parameter of its own in the statement.
  for (const auto batch : storage::chunked(paths, storage::BATCH_VALUES)) {
    const storage::Params params(batch.begin(), batch.end());
    for (const auto& row : db.fetchall(
             "SELECT path, is_test, language FROM files WHERE path IN (" + storage::placeholders(batch.size()) + ")",
             params)) {
      const auto path = row.at(0).as_text();
      // A null flag reads as "no test".
      const bool is_test = !row.at(1).is_null() && row.at(1).as_int() != 0;
      const auto language = row.at(2).is_null() ? std::string() : row.at(2).as_text();
      // The test flag is looked at before the language, so test code in a source language does not
      // become production code.
      if (is_test) {
        out.tests.insert(path);
      } else if (std::find(languages.begin(), languages.end(), language) != languages.end()) {
        out.production.insert(path);
      }
    }
  }
  return out;
}

// Why a use count of 0 is no fact for code of `language` (a registry name; empty for an
// unknown one): its references are read only in part, or not at all.
std::string unread_uses_reason(const std::string& language) {
  const auto* spec = utils::LANGUAGES().get(language);
  // Tested before the missing spec, which would otherwise put an empty name into the sentence.
  if (language.empty()) return "the index reads no references of files of unknown language";
  if (spec == nullptr || spec->references == utils::ReferenceReading::none) {
    return "the index reads no references of " + language + " files";
  }
  return "the index reads only part of the references of " + language +
         " code (a member through a type the code states, the rest by name)";
}

}  // namespace

// A language the registry does not know gives false, so found_uses words its count as exact.
// render_file_cards checks for unread languages itself before it words a file's use.
bool uses_read_in_part(std::string_view language) {
  const auto* spec = utils::LANGUAGES().get(language);
  return spec != nullptr && spec->references == utils::ReferenceReading::part;
}

// For a language read in full, 3 gives "3 files" and 0 gives "0 files". For one read in part the
// same counts give "at least 3 files" and "none found", since more uses may exist than were found.
std::string found_uses(std::int64_t count, std::string_view language, std::string_view one, std::string_view many) {
  if (!uses_read_in_part(language)) return scope_plural(count, one, many);
  if (count <= 0) return "none found";
  return "at least " + scope_plural(count, one, many);
}

// ---- loading

ScopeFacts load_scope_facts(storage::Database& db, const std::vector<std::string>& paths, const LineReader& read_lines) {
  // The order of the steps matters: the files give the ids for the reference queries, the
  // references give the paths whose roles are asked, and the roles are needed before uses can be
  // counted and declarations ranked.
  std::vector<std::string> asked;
  for (const auto& path : paths) {
    auto normal = norm(path);
    if (!normal.empty()) asked.push_back(std::move(normal));
  }
  // Duplicates are removed after norm, so two spellings of one path count as one file.
  asked = storage::unique_in_order(asked);

  ScopeFacts facts;
  const auto files = storage::scope_files(db, asked);
  std::vector<std::int64_t> ids;
  std::vector<std::string> languages;
  for (const auto& file : files) {
    ids.push_back(file.id);
    // Holds the paths the index knows, not those asked for; a path without a row leaves no trace
    // in the facts.
    facts.paths.insert(file.path);
    if (!file.language.empty()) languages.push_back(file.language);
  }
  // With no indexed file there are no ids to query, and the empty facts are returned as they are.
  if (files.empty()) return facts;

  facts.symbols = storage::scope_symbols(db, ids);
  facts.inbound = storage::inbound_references(db, ids);
  facts.outbound = storage::outbound_references(db, ids);
  // The queries keep the database's row order; the facts are the same whatever the plan.
  std::sort(facts.inbound.begin(), facts.inbound.end(), [](const InboundReference& a, const InboundReference& b) {
    return std::tie(a.source_path, a.target_path, a.target_id, a.resolution) <
           std::tie(b.source_path, b.target_path, b.target_id, b.resolution);
  });
  std::sort(facts.outbound.begin(), facts.outbound.end(), [](const OutboundReference& a, const OutboundReference& b) {
    return std::tie(a.source_path, a.target.path, a.target.start_line, a.target.id, a.resolution) <
           std::tie(b.source_path, b.target.path, b.target.start_line, b.target.id, b.resolution);
  });
  facts.import_languages = storage::import_resolved_languages(db, languages);

  // Roles are needed for the page's own files and for the far end of each reference, because later
  // code asks of both whether they are test or production code.
  std::set<std::string> named(facts.paths.begin(), facts.paths.end());
  for (const auto& reference : facts.inbound) named.insert(reference.source_path);
  for (const auto& reference : facts.outbound) named.insert(reference.target.path);
  auto roles = scope_roles(db, std::vector<std::string>(named.begin(), named.end()));
  facts.test_files = std::move(roles.tests);
  facts.production_files = std::move(roles.production);

  // The names sought in test code, best declarations first, so that the query's cap keeps
  // those that matter; a test file's own declarations are no code it exercises.
  std::vector<ScopeSymbol> ranked = facts.symbols;
  // Reads the paths, symbols, inbound references and both role sets, so it must come after all of
  // them are filled.
  const auto fan_in = production_fan_in(facts);
  std::sort(ranked.begin(), ranked.end(),
            [&](const ScopeSymbol& a, const ScopeSymbol& b) { return scope_better(a, b, fan_in); });
  std::vector<std::string> needles;
  for (const auto& symbol : ranked) {
    if (!facts.test_files.contains(symbol.path) && !symbol.name.empty()) needles.push_back(symbol.name);
  }
  facts.test_mentions = storage::mentioning_test_chunks(db, needles);

  // Counted once here, so that each card gets its number without another pass over the symbols.
  std::map<std::string, std::int64_t> declared;
  for (const auto& symbol : facts.symbols) ++declared[symbol.path];
  for (const auto& file : files) {
    ScopeCard card;
    card.path = file.path;
    card.language = file.language;
    // A file whose lines cannot be had still gets a card with its language and declaration count;
    // the card then reads "not readable" in place of a length.
    const auto lines = read_lines(file.path);
    if (lines) {
      card.readable = true;
      card.lines = static_cast<std::int64_t>(lines->size());
      // A document's opening heading is no comment: its card tells its length alone.
      if (!scope_is_document(file.path)) card.summary = file_summary(*lines, SUMMARY_CHARS, file.language);
    }
    const auto count = declared.find(file.path);
    card.declarations = count == declared.end() ? 0 : count->second;
    facts.cards.push_back(std::move(card));
  }
  return facts;
}

// ---- production use

FanIn::FanIn(std::unordered_map<std::int64_t, std::int64_t> outside,
             std::unordered_map<std::int64_t, std::int64_t> inside, std::unordered_set<std::int64_t> entry_points)
    : outside_(std::move(outside)), inside_(std::move(inside)), entry_points_(std::move(entry_points)) {}

// An id without an entry has no counted use, so 0 here means that none was found and not that the
// id is known.
std::int64_t FanIn::outside(std::int64_t symbol_id) const {
  const auto it = outside_.find(symbol_id);
  return it == outside_.end() ? 0 : it->second;
}

std::int64_t FanIn::inside(std::int64_t symbol_id) const {
  const auto it = inside_.find(symbol_id);
  return it == inside_.end() ? 0 : it->second;
}

// Two things make a declaration API: use by production code outside the page, or being an entry
// point, which nothing in production uses.
bool FanIn::api(std::int64_t symbol_id) const { return outside(symbol_id) > 0 || entry_points_.contains(symbol_id); }

// Adds up the references to each declaration, split by whether they come from the page's own files
// or from other production files. A declaration gets an entry only through a positive count, so
// having an entry means being used.
FanIn production_fan_in(const ScopeFacts& facts) {
  std::unordered_map<std::int64_t, std::int64_t> outside;
  std::unordered_map<std::int64_t, std::int64_t> inside;
  for (const auto& reference : facts.inbound) {
    // Guesses between namesakes and unverified edges make no use; tests use nothing.
    if (!scope_trusted(reference.resolution) || reference.refs <= 0) continue;
    // Checked before the page's own paths: a test file can be one of the page's files, and its
    // references would otherwise count as use from inside.
    if (facts.test_files.contains(reference.source_path)) continue;
    if (facts.paths.contains(reference.source_path)) {
      inside[reference.target_id] += reference.refs;
    } else if (facts.production_files.contains(reference.source_path)) {
      outside[reference.target_id] += reference.refs;
    }
  }
  // An entry point: an exported top-level declaration that no production code references.
  std::unordered_set<std::int64_t> entry_points;
  const auto top_level = scope_top_level(facts.symbols);
  for (const auto& symbol : facts.symbols) {
    // Use by tests or by guessed edges leaves no entry in either map, so such a declaration can
    // still be an entry point. An exported method inside a class cannot, because it is not top
    // level.
    if (symbol.is_export && top_level.contains(symbol.id) && !outside.contains(symbol.id) &&
        !inside.contains(symbol.id)) {
      entry_points.insert(symbol.id);
    }
  }
  return FanIn(std::move(outside), std::move(inside), std::move(entry_points));
}

// `names` limits the types and the entry points separately. The totals come from the cards, so
// files without declarations, documents among them, count towards files and lines.
UnitSummary unit_summary(const ScopeFacts& facts, const FanIn& fan_in, std::size_t names) {
  static constexpr std::array<std::string_view, 9> type_kinds = {"class", "interface", "enum",  "struct", "trait",
                                                                 "type",  "type_alias", "union", "record"};
  UnitSummary unit;
  for (const auto& card : facts.cards) {
    ++unit.files;
    unit.declarations += card.declarations;
    unit.lines += card.lines;
  }
  std::vector<const ScopeSymbol*> ranked;
  for (const auto& symbol : facts.symbols) ranked.push_back(&symbol);
  std::sort(ranked.begin(), ranked.end(),
            [&](const ScopeSymbol* a, const ScopeSymbol* b) { return scope_better(*a, *b, fan_in); });
  const auto is_type = [](const ScopeSymbol& symbol) {
    return std::find(type_kinds.begin(), type_kinds.end(), symbol.kind) != type_kinds.end();
  };
  std::vector<const ScopeSymbol*> types;
  for (const ScopeSymbol* symbol : ranked) {
    if (is_type(*symbol)) types.push_back(symbol);
  }
  // Orders types by use alone and keeps the rank among equals. In the rank an unused exported type
  // comes before an internal one with 5 inside uses, being API; here the used one goes first.
  std::stable_sort(types.begin(), types.end(), [&](const ScopeSymbol* a, const ScopeSymbol* b) {
    return std::pair(fan_in.outside(a->id), fan_in.inside(a->id)) >
           std::pair(fan_in.outside(b->id), fan_in.inside(b->id));
  });
  // Shared by both lists, so a name shown as a main type is not repeated as an entry point, and
  // namesakes take one place.
  std::set<std::string> named;
  for (const ScopeSymbol* type : types) {
    if (unit.main_types.size() == names) break;
    if (named.insert(type->name).second) unit.main_types.push_back(type->name);
  }
  for (const ScopeSymbol* symbol : ranked) {
    if (unit.entry_points.size() == names) break;
    // The API leads the ranking; an entry point is API nothing uses.
    if (!fan_in.api(symbol->id)) break;
    // Skips API that is used from outside, and types and plain values; what passes is mostly
    // callable code that is exported and unused in production.
    if (fan_in.outside(symbol->id) > 0 || is_type(*symbol) || symbol->kind == "variable" ||
        symbol->kind == "constant") {
      continue;
    }
    if (named.insert(symbol->name).second) unit.entry_points.push_back(symbol->name);
  }
  return unit;
}

// ---- ranking and quota

RankedByFile ranked_by_file(const ScopeFacts& facts, const FanIn& fan_in) {
  std::map<std::string, std::vector<ScopeSymbol>> by_file;
  // Creates an empty list for each page file, so that a file without declarations still appears in
  // the result. file_seeds depends on this to cite such a file.
  for (const auto& path : facts.paths) by_file[path];
  for (const auto& symbol : facts.symbols) by_file[symbol.path].push_back(symbol);
  RankedByFile out;
  // The map hands the files over in path order, whatever the order of the symbols.
  for (auto& [path, symbols] : by_file) {
    std::sort(symbols.begin(), symbols.end(),
              [&](const ScopeSymbol& a, const ScopeSymbol& b) { return scope_better(a, b, fan_in); });
    out.emplace_back(path, std::move(symbols));
  }
  return out;
}

std::vector<ScopeSymbol> select_with_quota(const RankedByFile& ranked, const FanIn& fan_in, std::size_t total,
                                           std::size_t floor, double max_share) {
  // Each file's list must already be sorted best first, since the code below compares only the
  // next declaration of each. With total 10, floor 2 and share 0.4, files of 20, 3 and 1
  // declarations first give 2, 2 and 1. Up to the cap of 4 they reach 4, 3 and 1, and the last two
  // places go past the cap to the first file: 6, 3 and 1.
  if (total == 0 || ranked.empty()) return {};
  // std::clamp passes a NaN through, and converting that to an integer is undefined, so a NaN
  // share is read as no limit.
  const double share = std::isnan(max_share) ? 1.0 : std::clamp(max_share, 0.0, 1.0);
  const double share_room = std::floor(share * static_cast<double>(total));
  // A product past what a size holds (a huge total) caps nothing.
  const auto share_cap = share_room >= 9.0e18 ? total : static_cast<std::size_t>(share_room);
  // The floor wins over the share: a share of 0.1 of 10 allows 1, but a floor of 3 raises the cap
  // to 3.
  const std::size_t cap = std::max(share_cap, floor);

  // The files whose best declaration is best come first in each quota round.
  std::vector<std::size_t> files;
  for (std::size_t i = 0; i < ranked.size(); ++i) {
    if (!ranked[i].second.empty()) files.push_back(i);
  }
  std::sort(files.begin(), files.end(), [&](std::size_t a, std::size_t b) {
    const auto& best_a = ranked[a].second.front();
    const auto& best_b = ranked[b].second.front();
    // Both directions are tried so that files whose best declarations rank the same fall back to
    // their position, which keeps the order fixed.
    if (scope_better(best_a, best_b, fan_in)) return true;
    if (scope_better(best_b, best_a, fan_in)) return false;
    return a < b;
  });

  std::vector<std::size_t> taken(ranked.size(), 0);  // each file's leading declarations taken
  std::vector<const ScopeSymbol*> chosen;
  std::unordered_set<std::int64_t> seen;
  // A declaration that occurs in more than one list is chosen once. The caller still counts it as
  // taken, so the file moves on to its next one and the loops end.
  const auto take = [&](const ScopeSymbol& symbol) {
    if (seen.insert(symbol.id).second) chosen.push_back(&symbol);
  };
  // The quota: round after round, one more declaration of each file up to the floor.
  const std::size_t quota = std::min(floor, cap);
  for (std::size_t round = 0; round < quota && chosen.size() < total; ++round) {
    bool gave = false;
    for (const auto file : files) {
      if (chosen.size() >= total) break;
      const auto& symbols = ranked[file].second;
      if (taken[file] < symbols.size() && taken[file] == round) {
        take(symbols[taken[file]]);
        ++taken[file];
        gave = true;
      }
    }
    if (!gave) break;  // every file has given all it has
  }
  // The rest by production use: each file's next declaration, best first, files at their
  // cap passed over while another file can still give; then past the cap.
  for (const bool capped : {true, false}) {
    // Each turn scans the files for the best next declaration and takes one. The second pass,
    // without the cap, runs only if places are left after the capped files were passed over.
    while (chosen.size() < total) {
      std::optional<std::size_t> best;
      for (const auto file : files) {
        const auto& symbols = ranked[file].second;
        if (taken[file] >= symbols.size() || (capped && taken[file] >= cap)) continue;
        if (!best || scope_better(symbols[taken[file]], ranked[*best].second[taken[*best]], fan_in)) best = file;
      }
      if (!best) break;
      take(ranked[*best].second[taken[*best]]);
      ++taken[*best];
    }
  }
  // The rounds chose by file; sorting again gives the caller one list with the best first across
  // files.
  std::stable_sort(chosen.begin(), chosen.end(),
                   [&](const ScopeSymbol* a, const ScopeSymbol* b) { return scope_better(*a, *b, fan_in); });
  std::vector<ScopeSymbol> out;
  out.reserve(chosen.size());
  // Copies out of `ranked`, so the result does not depend on the caller keeping that list.
  for (const auto* symbol : chosen) out.push_back(*symbol);
  return out;
}

// Lists the declarations outside the page that its non-test files refer to most, each with its
// number of references.
std::vector<std::pair<ScopeSymbol, std::int64_t>> neighbours(const ScopeFacts& facts, std::size_t limit) {
  std::map<std::int64_t, std::pair<const ScopeSymbol*, std::int64_t>> by_target;
  for (const auto& reference : facts.outbound) {
    const auto& target = reference.target;
    // What lies in the page itself is no neighbour, and neither is code declared in tests.
    if (facts.paths.contains(target.path) || facts.test_files.contains(target.path)) continue;
    if (facts.test_files.contains(reference.source_path) || !scope_declaration_kind(target.kind)) continue;
    // A unique match of an attribute's or a constant's short name may be a namesake.
    if (reference.resolution == models::EdgeResolution::unique && scope_name_match_kind(target.kind)) continue;
    if (reference.refs <= 0) continue;
    // Adds up over the page's files: 2 references from one file and 3 from another make 5 for the
    // target. The pointer refers into facts.outbound, which does not change while this runs.
    auto& entry = by_target[target.id];
    entry.first = &target;
    entry.second += reference.refs;
  }
  std::vector<std::pair<const ScopeSymbol*, std::int64_t>> ordered;
  for (const auto& [id, entry] : by_target) ordered.push_back(entry);
  // Equal counts fall back to path, line and id, so that the cut at `limit` does not depend on the
  // order of the references.
  std::sort(ordered.begin(), ordered.end(), [](const auto& a, const auto& b) {
    if (a.second != b.second) return a.second > b.second;
    return std::tie(a.first->path, a.first->start_line, a.first->id) <
           std::tie(b.first->path, b.first->start_line, b.first->id);
  });
  std::vector<std::pair<ScopeSymbol, std::int64_t>> out;
  for (std::size_t i = 0; i < ordered.size() && i < limit; ++i) out.emplace_back(*ordered[i].first, ordered[i].second);
  return out;
}

std::vector<FileSeed> file_seeds(const ScopeFacts& facts, const FanIn& fan_in) {
  std::vector<FileSeed> out;
  for (const auto& [path, symbols] : ranked_by_file(facts, fan_in)) {
    if (symbols.empty() || symbols.front().start_line < 1) {
      out.push_back(FileSeed{path, 1, 1});
      continue;
    }
    const auto& best = symbols.front();
    // An end before the start is raised to the start, so the span is never reversed.
    out.push_back(FileSeed{path, best.start_line, std::max(best.start_line, best.end_line)});
  }
  return out;
}

// Walks the names in rank order and takes at most `per_file` from one file. With a total of 3 and
// 2 per file, a, b and c of one file and d of another give a, b and d.
std::vector<std::string> pick_spread(const std::vector<std::pair<std::string, std::string>>& ranked, std::size_t total,
                                     std::size_t per_file) {
  std::vector<std::string> out;
  std::map<std::string, std::size_t> from_file;
  std::set<std::string> picked;
  for (const auto& [fqn, file] : ranked) {
    if (out.size() >= total) break;
    auto& count = from_file[file];
    // Tested before the count grows, so a repeated name does not use up one of its file's places.
    if (count >= per_file || picked.contains(fqn)) continue;
    ++count;
    picked.insert(fqn);
    out.push_back(fqn);
  }
  return out;
}

// ---- blocks

std::string render_file_cards(const ScopeFacts& facts, const FanIn& fan_in, std::string_view heading,
                              const std::vector<std::string>& missing) {
  // Missing paths alone are enough for a block, so that the author is told about them even when no
  // file of the page is indexed.
  if (facts.cards.empty() && missing.empty()) return {};
  // Per file: production use from outside (references, files), use from its own page,
  // and what it uses of other files.
  struct Use {
    std::set<std::int64_t> outside;  // the distinct referring declarations
    std::set<std::string> outside_files;
    std::set<std::int64_t> inside;
    std::int64_t guessed = 0;  // references from outside the page that are guesses
    std::set<std::int64_t> out_targets;
    std::set<std::string> out_files;
  };
  std::map<std::string, Use> use;
  for (const auto& reference : facts.inbound) {
    if (facts.test_files.contains(reference.source_path)) continue;
    auto& entry = use[reference.target_path];
    if (!scope_trusted(reference.resolution)) {
      // Guesses are kept only when they come from production code outside the page. They add
      // nothing to the use count but decide below whether a 0 can be stated as a fact.
      if (!facts.paths.contains(reference.source_path) && facts.production_files.contains(reference.source_path)) {
        entry.guessed += reference.refs;
      }
      continue;
    }
    if (facts.paths.contains(reference.source_path)) {
      // A set of the referring declarations: one function that refers to three declarations of
      // this file counts once.
      entry.inside.insert(reference.source_ids.begin(), reference.source_ids.end());
    } else if (facts.production_files.contains(reference.source_path)) {
      entry.outside.insert(reference.source_ids.begin(), reference.source_ids.end());
      entry.outside_files.insert(reference.source_path);
    }
  }
  for (const auto& reference : facts.outbound) {
    if (facts.test_files.contains(reference.target.path)) continue;
    auto& entry = use[reference.source_path];
    if (reference.refs <= 0) continue;
    entry.out_targets.insert(reference.target.id);
    entry.out_files.insert(reference.target.path);
  }
  const auto ranked = ranked_by_file(facts, fan_in);
  // Points into `ranked`, which must therefore stay unchanged until the cards are written.
  std::map<std::string, const std::vector<ScopeSymbol>*> ranked_of;
  for (const auto& [path, symbols] : ranked) ranked_of[path] = &symbols;

  std::string out(heading);
  out += "\n";
  std::size_t shown = 0;
  for (const auto& card : facts.cards) {
    if (shown == SCOPE_CARD_ROWS) break;
    ++shown;
    out += "\n### `" + card.path + "`\n";
    const std::string lines = card.readable ? scope_plural(card.lines, "line", "lines") : "not readable";
    // A document has no declarations or uses to tell, so its card ends after the length.
    if (scope_is_document(card.path)) {
      out += "document · " + lines + "\n";
      continue;
    }
    // A file that no reference names gets an empty entry here, and its counts read as zero.
    const auto& entry = use[card.path];
    out += (card.language.empty() ? std::string("unknown language") : card.language) + " · " + lines + " · " +
           scope_plural(card.declarations, "declaration", "declarations") + "\n";
    if (!card.summary.empty()) out += "Summary: " + card.summary + "\n";
    // Distinct referring declarations, each once however many of its edges lead here. A 0
    // is a fact only where the language's references are all read and none is a guess;
    // elsewhere the page says the count is not known and why.
    const auto outside = static_cast<std::int64_t>(entry.outside.size());
    const auto* spec = utils::LANGUAGES().get(card.language);
    const auto reading = spec == nullptr ? utils::ReferenceReading::none : spec->references;
    // The cases go from least to most known. An unread language says nothing about use; a zero in
    // a partly read language or beside guesses is called unknown; the last branch states a count.
    // So a fully read language with no reference and no guess gives a real 0, and 2 resolved uses
    // beside 5 guesses are reported as 2.
    if (reading == utils::ReferenceReading::none) {
      out += "Its use is not known: " + unread_uses_reason(card.language);
    } else if (outside == 0 && entry.guessed == 0 && reading == utils::ReferenceReading::part) {
      out += "Its use from outside the page is not known: " + unread_uses_reason(card.language) +
             " and found none from outside the page; it is referred to by " + std::to_string(entry.inside.size()) +
             " in the page's own files";
    } else if (outside == 0 && entry.guessed > 0) {
      // Reached when name matches from outside exist but no trusted reference does, so the text
      // gives the number of guesses instead of claiming that the file is unused.
      out += "Its use from outside the page is not known: the index resolved none of the " +
             scope_plural(entry.guessed, "reference", "references") + " to it, matched by name alone; it is referred to by " +
             std::to_string(entry.inside.size()) + " in the page's own files";
    } else {
      // Where part of the language's references are read, what was found is a least count.
      const auto inside = static_cast<std::int64_t>(entry.inside.size());
      out += "Referred to by " + found_uses(outside, card.language, "declaration", "declarations") + " in " +
             scope_plural(static_cast<std::int64_t>(entry.outside_files.size()), "file", "files") +
             " outside the page and by " +
             (reading == utils::ReferenceReading::part && inside == 0 ? std::string("none found")
              : reading == utils::ReferenceReading::part              ? "at least " + std::to_string(inside)
                                                                      : std::to_string(inside)) +
             " in the page's own files";
      if (reading == utils::ReferenceReading::part) out += " (the index reads " + card.language + " references in part)";
    }
    // Continues the sentence the branches above began; the full stop comes after it, so none of
    // those branches may end the sentence itself.
    if (!entry.out_targets.empty()) {
      out += "; it refers to " +
             scope_plural(static_cast<std::int64_t>(entry.out_targets.size()), "declaration", "declarations") + " of " +
             scope_plural(static_cast<std::int64_t>(entry.out_files.size()), "other file", "other files");
    }
    out += ".\n";
    std::vector<std::string> api;
    if (const auto it = ranked_of.find(card.path); it != ranked_of.end()) {
      for (const auto& symbol : *it->second) {
        if (!fan_in.api(symbol.id)) break;  // the API leads the ranking
        const auto uses = fan_in.outside(symbol.id);
        // API without a use from outside can only be an entry point, as FanIn defines it, so it is
        // labelled that way instead of with a zero.
        api.push_back("`" + symbol.name + "` (" +
                      (uses > 0 ? found_uses(uses, card.language, "referring declaration", "referring declarations")
                                : "entry point") +
                      ")");
      }
    }
    if (!api.empty()) out += "API: " + scope_name_list(api, SCOPE_CARD_API_NAMES) + "\n";
  }
  // The cards are cut at SCOPE_CARD_ROWS, and the rest is counted so that the block does not pass
  // for the whole page.
  if (facts.cards.size() > shown) {
    out += "\n_...and " + std::to_string(facts.cards.size() - shown) + " more files_\n";
  }
  if (!missing.empty()) {
    std::vector<std::string> names;
    for (const auto& path : missing) names.push_back("`" + path + "`");
    out += "\nNot in the index (no facts, cite nothing of them): " + scope_name_list(names, SCOPE_MISSING_NAMES) +
           "\n";
  }
  return out;
}

std::string render_unit_purpose(const ScopeFacts& facts) {
  // The transparent comparator lets the set be searched with a string_view, without building a
  // string for each card.
  static const std::set<std::string, std::less<>> UNIT_DOC_FILES = {"doc.go", "lib.rs", "main.rs", "mod.rs",
                                                                    "__init__.py"};
  std::vector<std::pair<std::size_t, const ScopeCard*>> found;
  for (const auto& card : facts.cards) {
    // Documents get no summary when the facts are loaded, so this also leaves them out.
    if (card.summary.empty()) continue;
    const std::size_t slash = card.path.rfind('/');
    const std::string_view name = std::string_view(card.path).substr(slash == std::string::npos ? 0 : slash + 1);
    if (!UNIT_DOC_FILES.contains(name)) continue;
    // The number of slashes is the depth, and the shallowest file comes first: "pkg/__init__.py"
    // has 1 and goes before "pkg/sub/__init__.py" with 2. The outermost package is the likeliest
    // to describe the whole unit.
    found.emplace_back(static_cast<std::size_t>(std::count(card.path.begin(), card.path.end(), '/')), &card);
  }
  if (found.empty()) return {};
  std::stable_sort(found.begin(), found.end(), [](const auto& a, const auto& b) {
    if (a.first != b.first) return a.first < b.first;
    return a.second->path < b.second->path;
  });
  std::string out(UNIT_PURPOSE_HEADING);
  out += "\n";
  std::size_t shown = 0;
  for (const auto& [depth, card] : found) {
    // Compares before counting, so exactly SCOPE_PURPOSE_FILES entries are written.
    if (shown++ == SCOPE_PURPOSE_FILES) break;
    out += "\n" + card->summary + " (the opening doc of `" + card->path + "`)\n";
  }
  return out;
}

std::string render_consumers(const ScopeFacts& facts, const FanIn& fan_in, std::string_view heading) {
  (void)fan_in;  // the consumers count the same uses the fan-in does
  // Per consuming file: per page file, per declaration, the references.
  struct Consumer {
    std::int64_t refs = 0;
    std::map<std::string, std::map<std::string, std::int64_t>> by_target_file;
  };
  std::map<std::string, Consumer> consumers;
  std::unordered_map<std::int64_t, const ScopeSymbol*> symbol_of;
  for (const auto& symbol : facts.symbols) symbol_of.emplace(symbol.id, &symbol);
  for (const auto& reference : facts.inbound) {
    // Together with the next test this is the filter production_fan_in applies to outside uses.
    // The two must change together, or the consumers would no longer add up to the counts on the
    // cards.
    if (!scope_trusted(reference.resolution) || reference.refs <= 0) continue;
    if (facts.paths.contains(reference.source_path) || !facts.production_files.contains(reference.source_path)) {
      continue;
    }
    // The name comes from the page's own symbols where the id is known, and from the reference
    // otherwise.
    const auto symbol = symbol_of.find(reference.target_id);
    const auto& name = symbol == symbol_of.end() ? reference.target_name : symbol->second->name;
    auto& consumer = consumers[reference.source_path];
    consumer.refs += reference.refs;
    // Keyed by name, so namesakes within one target file are added together.
    consumer.by_target_file[reference.target_path][name] += reference.refs;
  }
  if (consumers.empty()) return {};
  std::vector<const std::pair<const std::string, Consumer>*> ordered;
  for (const auto& entry : consumers) ordered.push_back(&entry);
  // The map was in path order and the sort is stable, so consumers with equal counts stay sorted
  // by path.
  std::stable_sort(ordered.begin(), ordered.end(),
                   [](const auto* a, const auto* b) { return a->second.refs > b->second.refs; });

  std::string out(heading);
  out += "\n\n";
  for (std::size_t i = 0; i < ordered.size() && i < SCOPE_CONSUMER_ROWS; ++i) {
    const auto& [path, consumer] = *ordered[i];
    // The consumer lies outside the page and has no card, so its language is taken from its path.
    // It decides whether the counts read as exact or as "at least".
    const utils::LanguageSpec* spec = utils::LANGUAGES().detect(path);
    const std::string language = spec == nullptr ? std::string() : spec->name;
    std::vector<std::string> parts;
    for (const auto& [target_file, names] : consumer.by_target_file) {
      std::vector<std::pair<std::string, std::int64_t>> by_use(names.begin(), names.end());
      std::stable_sort(by_use.begin(), by_use.end(), [](const auto& a, const auto& b) { return a.second > b.second; });
      std::vector<std::string> shown;
      for (const auto& [name, refs] : by_use) {
        shown.push_back("`" + name + "` (" + found_uses(refs, language, "declaration", "declarations") + ")");
      }
      parts.push_back(scope_name_list(shown, SCOPE_ROW_NAMES) + " of " + target_file);
    }
    std::string row;
    for (std::size_t k = 0; k < parts.size() && k < SCOPE_ROW_NAMES; ++k) row += (k > 0 ? "; " : "") + parts[k];
    // Says how many of the page's files the row leaves out; within a file scope_name_list does the
    // same for names.
    if (parts.size() > SCOPE_ROW_NAMES) row += "; and " + std::to_string(parts.size() - SCOPE_ROW_NAMES) + " more files";
    out += "- `" + path + "` refers to " + row + "\n";
  }
  if (ordered.size() > SCOPE_CONSUMER_ROWS) {
    out += "- _...and " + std::to_string(ordered.size() - SCOPE_CONSUMER_ROWS) + " more files_\n";
  }
  return out;
}

// Works in two steps whose order matters: trusted references first record what each test file
// reaches, then the words of its text add names that no reference covers.
std::string render_tests(const ScopeFacts& facts, std::string_view heading) {
  struct Exercise {
    std::int64_t refs = 0;
    std::set<std::string> files;         // page files it references
    std::vector<std::string> referenced; // names, in first-seen order
    std::vector<std::string> mentioned;  // names found in its text alone
    bool imports = false;
  };
  std::map<std::string, Exercise> tests;
  std::map<std::string, std::string> language_of;
  for (const auto& card : facts.cards) language_of[card.path] = card.language;
  std::unordered_map<std::int64_t, const ScopeSymbol*> symbol_of;
  for (const auto& symbol : facts.symbols) symbol_of.emplace(symbol.id, &symbol);

  for (const auto& reference : facts.inbound) {
    if (!scope_trusted(reference.resolution) || !facts.test_files.contains(reference.source_path)) continue;
    // A page can include a test file, whose uses of its own declarations test nothing.
    if (reference.source_path == reference.target_path) continue;
    auto& test = tests[reference.source_path];
    test.refs += reference.refs;
    test.files.insert(reference.target_path);
    // The row says "imports" when the language of at least one target file is among those with
    // resolved imports, and "references" otherwise.
    if (facts.import_languages.contains(language_of[reference.target_path])) test.imports = true;
    const auto symbol = symbol_of.find(reference.target_id);
    const auto& name = symbol == symbol_of.end() ? reference.target_name : symbol->second->name;
    if (std::find(test.referenced.begin(), test.referenced.end(), name) == test.referenced.end()) {
      test.referenced.push_back(name);
    }
  }
  // The page's declaration names (of its production files) as whole words of test text.
  std::set<std::string, std::less<>> names;
  // The page's own test files are left out, and so are names below the minimum length, which would
  // match ordinary words too easily.
  for (const auto& symbol : facts.symbols) {
    if (!facts.test_files.contains(symbol.path) && utils::code_point_length(symbol.name) >= storage::MIN_NEEDLE_LENGTH) {
      names.insert(symbol.name);
    }
  }
  for (const auto& mention : facts.test_mentions) {
    // The views point into the mention's text, which the facts keep alive. The set makes a word
    // that occurs many times count once.
    std::set<std::string_view> words;
    const std::string_view text = mention.text;
    // Cuts the text into whole identifiers: "load_facts(x)" gives "load_facts" and "x", so a
    // declaration named "load" is not taken as mentioned.
    for (std::size_t i = 0; i < text.size();) {
      if (!scope_word_byte(static_cast<unsigned char>(text[i]))) {
        ++i;
        continue;
      }
      const auto start = i;
      while (i < text.size() && scope_word_byte(static_cast<unsigned char>(text[i]))) ++i;
      words.insert(text.substr(start, i - start));
    }
    for (const auto word : words) {
      if (!names.contains(word)) continue;
      // This may create an entry for a test that no reference reaches; such entries are erased
      // after the loop.
      auto& test = tests[mention.path];
      const std::string name(word);
      // A name already recorded through a reference is not repeated as a mere mention.
      if (std::find(test.referenced.begin(), test.referenced.end(), name) != test.referenced.end()) continue;
      if (std::find(test.mentioned.begin(), test.mentioned.end(), name) == test.mentioned.end()) {
        test.mentioned.push_back(name);
      }
    }
  }
  // A test that reaches no declaration of the page by an edge shares only a name with it.
  std::erase_if(tests, [](const auto& entry) { return entry.second.files.empty(); });
  if (tests.empty()) return {};
  std::vector<const std::pair<const std::string, Exercise>*> ordered;
  for (const auto& entry : tests) ordered.push_back(&entry);
  // The negated values put more references first and then more mentions; tests equal in both stay
  // in path order.
  std::stable_sort(ordered.begin(), ordered.end(), [](const auto* a, const auto* b) {
    return std::make_tuple(-a->second.refs, -static_cast<std::int64_t>(a->second.mentioned.size())) <
           std::make_tuple(-b->second.refs, -static_cast<std::int64_t>(b->second.mentioned.size()));
  });

  const auto quoted = [](const std::vector<std::string>& list) {
    std::vector<std::string> out;
    for (const auto& name : list) out.push_back("`" + name + "`");
    return scope_name_list(out, SCOPE_ROW_NAMES);
  };
  std::string out(heading);
  out += "\n\n";
  for (std::size_t i = 0; i < ordered.size() && i < SCOPE_TEST_ROWS; ++i) {
    const auto& [path, test] = *ordered[i];
    std::vector<std::string> parts;
    if (!test.files.empty()) {
      std::vector<std::string> files(test.files.begin(), test.files.end());
      parts.push_back(std::string(test.imports ? "imports " : "references ") + scope_name_list(files, SCOPE_ROW_NAMES) +
                      " (" + quoted(test.referenced) + ")");
    }
    if (!test.mentioned.empty()) parts.push_back("mentions " + quoted(test.mentioned));
    if (parts.empty()) continue;
    out += "- `" + path + "` " + (parts.size() == 2 ? parts[0] + "; " + parts[1] : parts.front()) + "\n";
  }
  if (ordered.size() > SCOPE_TEST_ROWS) {
    out += "- _...and " + std::to_string(ordered.size() - SCOPE_TEST_ROWS) + " more test files_\n";
  }
  return out;
}

// Counts, for each pair of source and target file, the references that rest on a unique match of a
// short name alone. Two such edges with 2 and 1 references between the same files give 3.
std::map<std::pair<std::string, std::string>, std::int64_t> name_match_counts(const ScopeFacts& facts) {
  std::map<std::pair<std::string, std::string>, std::int64_t> out;
  const auto count = [&](const std::string& source, const std::string& target, std::string_view resolution,
                         std::string_view kind, std::int64_t refs) {
    // References within one file are left out, as are resolutions other than `unique` and kinds
    // that are not matched by name.
    if (source == target || refs <= 0 || resolution != models::EdgeResolution::unique || !scope_name_match_kind(kind)) {
      return;
    }
    out[{source, target}] += refs;
  };
  for (const auto& reference : facts.inbound) {
    count(reference.source_path, reference.target_path, reference.resolution, reference.target_kind, reference.refs);
  }
  // A pair between two of the page's files is among the inbound references already.
  for (const auto& reference : facts.outbound) {
    if (facts.paths.contains(reference.target.path)) continue;
    count(reference.source_path, reference.target.path, reference.resolution, reference.target.kind, reference.refs);
  }
  return out;
}

// ---- documents

std::pair<std::string, std::int64_t> readme_text(std::string_view text, std::int64_t max_chars) {
  // Shows whole lines and stops at the first that does not fit, even if a shorter one follows.
  // With a limit of 10 and lines of 4, 5 and 3 characters, the first two fit exactly with the line
  // feed between them, and the third is left out.
  const auto lines = utils::splitlines(text);
  std::string shown;
  std::int64_t used = 0;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    // Lengths are in code points, and each line after the first also pays for the line feed that
    // joins it.
    const auto length = static_cast<std::int64_t>(utils::code_point_length(lines[i])) + (i > 0 ? 1 : 0);
    if (used + length > max_chars) break;
    if (i > 0) shown += "\n";
    shown += lines[i];
    used += length;
  }
  // The second value is the line count of the full text, so a caller can tell whether lines were
  // cut.
  return {shown, static_cast<std::int64_t>(lines.size())};
}

namespace {

// Whether a line opens or closes a fenced code block: three or more backticks or tildes
// after at most three blanks.
std::optional<std::string> scope_fence(std::string_view line) {
  // Returns the run of marks itself, because the caller compares both its character and its length
  // to see whether a later fence closes this one. What follows the run, such as a language name,
  // is ignored.
  std::size_t i = 0;
  while (i < line.size() && i < 3 && line[i] == ' ') ++i;
  if (i >= line.size() || (line[i] != '`' && line[i] != '~')) return std::nullopt;
  const char mark = line[i];
  std::size_t run = 0;
  while (i + run < line.size() && line[i + run] == mark) ++run;
  if (run < 3) return std::nullopt;
  return std::string(run, mark);
}

// One to six `mark`s after at most three blanks, then a blank or the line's end: "## Usage"
// of Markdown, "== Usage" of AsciiDoc.
bool scope_marked_heading(std::string_view line, char mark) {
  // The blank after the marks is what tells a heading from other text: "## Usage" and a bare "##"
  // are headings, "#tag" and a run of seven marks are not.
  std::size_t i = 0;
  while (i < line.size() && i < 3 && line[i] == ' ') ++i;
  std::size_t marks = 0;
  while (i + marks < line.size() && line[i + marks] == mark) ++marks;
  return marks >= 1 && marks <= 6 && (i + marks == line.size() || line[i + marks] == ' ' || line[i + marks] == '\t');
}

bool scope_atx_heading(std::string_view line) { return scope_marked_heading(line, '#'); }

// A line of one repeated character of `marks` (at least `least` of them), blanks around.
bool scope_underline(std::string_view line, std::string_view marks, std::size_t least) {
  const auto stripped = utils::strip(line);
  // The length test also guards the access to the first character, so `least` has to be 1 or more.
  if (stripped.size() < least || marks.find(stripped[0]) == std::string_view::npos) return false;
  return std::all_of(stripped.begin(), stripped.end(), [&](char c) { return c == stripped[0]; });
}

// The 0-based lines of `lines` that start a section, for the document's kind: Markdown's
// "#" and underlined headings, reStructuredText's underlined titles, AsciiDoc's "=" titles.
// Lines inside fenced code blocks start none.
std::vector<std::size_t> scope_heading_lines(std::string_view path, const std::vector<std::string>& lines) {
  // The extension decides which rules apply; a path that ends in neither ".rst" nor ".adoc" is
  // read as Markdown.
  const auto lowered = utils::lower(path);
  const bool rst = lowered.ends_with(".rst");
  const bool adoc = lowered.ends_with(".adoc");
  std::vector<std::size_t> out;
  std::optional<std::string> fence;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    const std::string_view line = lines[i];
    // Fences come before the heading rules, so a "# comment" in a shell example starts no section.
    // An open fence ends only at the same character in a run at least as long: three backticks do
    // not close four.
    if (const auto mark = scope_fence(line)) {
      if (!fence) {
        fence = mark;
      } else if (mark->front() == fence->front() && mark->size() >= fence->size()) {
        fence.reset();
      }
      continue;
    }
    if (fence) continue;
    // A "---" directly under a "#" heading is a rule and not an underline, so that heading does
    // not count as text here.
    const bool previous_text = i > 0 && !utils::strip(lines[i - 1]).empty() && !scope_atx_heading(lines[i - 1]);
    if (adoc) {
      if (scope_marked_heading(line, '=')) out.push_back(i);
      continue;
    }
    if (rst) {
      if (previous_text && scope_underline(line, "=-~^\"'`#*+:.", 3) && (out.empty() || out.back() != i - 1)) {
        out.push_back(i - 1);
      }
      continue;
    }
    if (scope_atx_heading(line)) {
      out.push_back(i);
    } else if (previous_text && scope_underline(line, "=-", 2) && (out.empty() || out.back() != i - 1)) {
      // A setext heading: the text line above is the section's first line.
      const auto above = utils::strip(lines[i - 1]);
      // A list item or table row above a line of dashes is not a title.
      if (!above.starts_with("- ") && !above.starts_with("* ") && !above.starts_with("|")) out.push_back(i - 1);
    }
  }
  return out;
}

}  // namespace

std::vector<nlohmann::ordered_json> section_seeds(std::string_view path, std::string_view shown) {
  // Line numbers are counted within `shown`, so it has to be the start of the document, as
  // readme_text gives it, for the seeds to point at the right lines.
  const auto lines = utils::splitlines(shown);
  std::vector<nlohmann::ordered_json> out;
  if (lines.empty() || path.empty()) return out;
  auto starts = scope_heading_lines(path, lines);
  // The text before the first heading is a section of its own when it holds any.
  const auto first_heading = starts.empty() ? lines.size() : starts.front();
  bool preamble = false;
  for (std::size_t i = 0; i < first_heading; ++i) preamble = preamble || !utils::strip(lines[i]).empty();
  if (preamble) starts.insert(starts.begin(), 0);
  // Sections past SCOPE_SECTION_SEEDS get no seed; the earlier ones are unaffected.
  for (std::size_t k = 0; k < starts.size() && out.size() < SCOPE_SECTION_SEEDS; ++k) {
    const auto first = starts[k];
    auto last = k + 1 < starts.size() ? starts[k + 1] - 1 : lines.size() - 1;
    while (last > first && utils::strip(lines[last]).empty()) --last;  // no trailing blank lines
    out.push_back(seed(std::string(path), static_cast<std::int64_t>(first) + 1, static_cast<std::int64_t>(last) + 1));
  }
  return out;
}

namespace {

// The value of the first status line of a document, lower case: "Status: Draft",
// "**Status**: proposed", "| Status | Draft |", ":status: draft", "status: draft" in a
// front matter, or the first text line under a "Status" heading. None without one.
std::optional<std::string> scope_status_value(const std::vector<std::string>& lines) {
  for (std::size_t i = 0; i < lines.size(); ++i) {
    // Lower case from here on, since both the key below and the words in scope_status_unbuilt are
    // compared in lower case.
    auto line = utils::lower(utils::strip(lines[i]));
    // A heading "Status": its value is the next line with text.
    if (scope_atx_heading(line) && utils::strip(line, "# *_:") == "status") {
      for (std::size_t j = i + 1; j < lines.size(); ++j) {
        const auto value = utils::strip(lines[j]);
        // Blank lines and underlines are passed over, so the value is the first real text after
        // the heading.
        if (!value.empty() && !scope_underline(value, "=-", 2)) return utils::lower(value);
      }
      // A status heading with nothing below it ends the search, as there are no lines left to look
      // at.
      return std::nullopt;
    }
    // Strips list, quote, table and emphasis marks step by step: "**status**: proposed" becomes
    // "status**: proposed", then ": proposed", and the value is "proposed". "| status | draft |"
    // comes down to "draft" the same way.
    const auto bare = utils::lstrip(line, "#-*_>|: \t");
    if (!bare.starts_with("status")) continue;
    auto rest = utils::lstrip(std::string_view(bare).substr(6), "*_ \t");
    // A separator has to follow the word, which keeps out prose such as "status of the work" and
    // longer words such as "statuses".
    if (rest.empty() || (rest[0] != ':' && rest[0] != '|' && rest[0] != '=' && rest[0] != '-')) continue;
    const auto value = utils::strip(std::string_view(rest).substr(1), "*_|: \t");
    // A key without a value does not end the search; a later line may still state one.
    if (!value.empty()) return value;
  }
  return std::nullopt;
}

bool scope_status_unbuilt(std::string_view value) {
  // Whole words only: "proposed" but not "unproposed", "draft" but not "drafted".
  const auto has = [&](std::string_view word) {
    // Goes on after a hit inside a longer word: in "undrafted, now draft" the first place fails
    // the word test and the second passes.
    for (auto at = value.find(word); at != std::string_view::npos; at = value.find(word, at + 1)) {
      const bool before = at == 0 || !scope_word_byte(static_cast<unsigned char>(value[at - 1]));
      const auto end = at + word.size();
      const bool after = end == value.size() || !scope_word_byte(static_cast<unsigned char>(value[end]));
      if (before && after) return true;
    }
    return false;
  };
  return has("proposed") || has("draft") || has("not implemented") || has("not yet implemented") ||
         has("unimplemented");
}

}  // namespace

// Gives a note only when two things meet: the document calls itself a proposal, draft or
// unimplemented, and the index holds at least one file it names. Otherwise the result is empty.
std::string status_note(std::string_view path, std::string_view text, const std::set<std::string>& indexed) {
  const auto lines = utils::splitlines(text);
  const auto status = scope_status_value(lines);
  if (!status || !scope_status_unbuilt(*status)) return {};
  // The backticked paths the document names that the index holds, in order of mention.
  std::vector<std::string> named;
  // Takes the backticks in pairs, opening and closing; one without a partner ends the scan.
  for (std::size_t open = text.find('`'); open != std::string_view::npos;) {
    const auto close = text.find('`', open + 1);
    if (close == std::string_view::npos) break;
    const auto span = text.substr(open + 1, close - open - 1);
    // Moves on before the tests below, so that each `continue` goes to the next span and the loop
    // cannot stand still.
    open = text.find('`', close + 1);
    // Skips what can hardly be a path: the empty span inside a code fence's backticks, anything
    // with blanks such as a command line, and very long spans.
    if (span.empty() || span.size() > 512 || span.find_first_of(" \t\n") != std::string_view::npos) continue;
    // A path needs a slash or a dot: "src/a.cpp" passes, a plain identifier such as "main" does
    // not.
    if (span.find('/') == std::string_view::npos && span.find('.') == std::string_view::npos) continue;
    auto candidate = norm(span);
    // The span is normalized first, because `indexed` is searched for the exact text.
    if (candidate.empty() || !indexed.contains(candidate)) continue;
    if (std::find(named.begin(), named.end(), candidate) == named.end()) named.push_back(std::move(candidate));
  }
  if (named.empty()) return {};
  std::vector<std::string> quoted;
  for (const auto& name : named) quoted.push_back("`" + name + "`");
  // The status is quoted cut to SCOPE_STATUS_CHARS and the list of files to SCOPE_NOTE_PATHS,
  // while the file count in the sentence is the full one.
  return "_Note: " + std::string(path) + " gives its status as \"" + utils::cut_with_mark(*status, SCOPE_STATUS_CHARS) +
         "\", yet the index holds " + scope_plural(static_cast<std::int64_t>(named.size()), "file", "files") +
         " it names (" + scope_name_list(quoted, SCOPE_NOTE_PATHS) +
         "): describe the code as it is, not as the document plans it._";
}

}  // namespace vantel_zorvane::wiki
