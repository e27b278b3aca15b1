/*
 * Builds the in-memory corpus that questions are ranked against, and answers name, term and scope
 * lookups. build_corpus reads symbol rows and file texts from the repository, gives each path a
 * place in `files`, turns text into vocabulary terms and fills one field index for symbols and one
 * for files. Name lists and file centrality come last, since they need the finished symbols and
 * files. Shared numbering holds the parts together: a document of symbol_text is a position in
 * symbol_docs, and a document of file_text is a position in `files`. Without a stemmer the text
 * indexes stay empty, but names, files and centrality are still built.
 */
#include "vantel_zorvane/retrieval/retrieval_corpus.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>

#include "vantel_zorvane/logging/log.h"
#include "vantel_zorvane/models/edge.h"
#include "vantel_zorvane/models/symbol.h"
#include "vantel_zorvane/storage/queries/repository.h"
#include "vantel_zorvane/storage/queries/task_pack_queries.h"
#include "vantel_zorvane/storage/rows/graph_provenance.h"
#include "vantel_zorvane/storage/rows/language_sets.h"
#include "vantel_zorvane/utils/pytext.h"

namespace vantel_zorvane::retrieval {

namespace {

const logging::Logger& corpus_logger() {
  static const logging::Logger instance("vantel_zorvane.retrieval.retrieval_corpus");
  return instance;
}

// The fields of a symbol's document and of a file's, in order.
enum SymbolField : std::size_t { symbol_name, symbol_signature, symbol_path, symbol_docstring, symbol_body };
// These values index the field terms directly, and symbol_fields and file_fields list their
// weights in the same order. Reordering one side alone would give a field the weight of another.
enum FileField : std::size_t { file_path, file_names, file_signatures, file_docstrings, file_body };

// The toplevel kind is added because build_corpus takes file docstrings from those rows, although
// it does not keep them as symbols.
std::vector<std::string> corpus_kinds() {
  std::vector<std::string> kinds(RETRIEVABLE_KINDS().begin(), RETRIEVABLE_KINDS().end());
  kinds.emplace_back(models::TOPLEVEL_KIND);
  std::sort(kinds.begin(), kinds.end());
  return kinds;
}

// Appends to `out` without clearing it, so several texts can feed one field. Repeated words stay
// repeated, and an absent or empty text adds nothing.
void add_terms(Vocabulary& vocabulary, std::optional<std::string_view> text, std::vector<std::uint32_t>& out) {
  if (!text || text->empty()) return;
  for_each_index_word(*text, [&](std::string_view word, std::size_t) { out.push_back(vocabulary.add(word)); });
}

// The terms of a name, and the two words a run of lowercase letters joins when the
// indexed text knows both ("runcode": run, code; "isfuture": future), so prose finds names
// written without a break.
void add_name_terms(Vocabulary& vocabulary, std::string_view name, std::vector<std::uint32_t>& out) {
  for_each_index_word(name, [&](std::string_view word, std::size_t) {
    out.push_back(vocabulary.add(word));
    if (word.size() < MIN_JOINED_NAME) return;
    std::size_t best = 0;
    // The cut starts at 2 because the left part may be a short stop word such as "is"; any other
    // left part needs MIN_JOINED_PART letters, as the right part does.
    for (std::size_t cut = 2; cut + MIN_JOINED_PART <= word.size(); ++cut) {
      const auto left = word.substr(0, cut);
      const auto right = word.substr(cut);
      const bool left_known = STOP_WORDS().count(left) != 0 || (cut >= MIN_JOINED_PART && vocabulary.knows(left));
      if (!left_known || !vocabulary.knows(right)) continue;
      // The most even cut wins, measured by its shorter part: for a word of 7 letters a cut at 3
      // (parts 3 and 4) beats one at 2 (parts 2 and 5). On a tie the earlier cut stays.
      if (best == 0 || std::min(cut, word.size() - cut) > std::min(best, word.size() - best)) best = cut;
    }
    if (best == 0) return;
    const std::string whole(word);
    const auto left = std::string_view(whole).substr(0, best);
    // A stop word on the left only justifies the cut and is not added as a term itself.
    if (STOP_WORDS().count(left) == 0) out.push_back(vocabulary.add(left));
    out.push_back(vocabulary.add(std::string_view(whole).substr(best)));
  });
}

std::vector<FieldSpec> symbol_fields(const LexicalWeights& weights) {
  return {{weights.name, 0.3}, {weights.signature, 0.5}, {weights.path, 0.3}, {weights.docstring, 0.75},
          {weights.body, 0.75}};
}

// The terms of a file's text, with where each line's terms start (line n at lines[n - 1]).
struct LineTerms {
  std::vector<std::uint32_t> terms;
  std::vector<std::uint32_t> lines;

  // The terms of lines first..last (1-based, at most BODY_LINES of them).
  void body(int first, int last, std::vector<std::uint32_t>& out) const {
    // `lines` is empty for a file whose text was not loaded, and such a symbol simply gets no body
    // terms.
    if (lines.empty() || first < 1) return;
    // Besides the BODY_LINES limit, this cuts a symbol's end line to the lines the text really
    // has, so a range past the end cannot read outside `lines`.
    last = std::min({last, first + BODY_LINES - 1, static_cast<int>(lines.size())});
    if (first > last) return;
    const auto begin = lines[static_cast<std::size_t>(first - 1)];
    const auto end = static_cast<std::size_t>(last) < lines.size() ? lines[static_cast<std::size_t>(last)]
                                                                  : static_cast<std::uint32_t>(terms.size());
    out.insert(out.end(), terms.begin() + begin, terms.begin() + end);
  }
};

// Reads the text once and notes, at each newline, how many terms came before it. For "a b\n\nc",
// if a, b and c are all index words, `lines` becomes {0, 2, 2}.
LineTerms line_terms(Vocabulary& vocabulary, std::string_view text) {
  LineTerms read;
  read.lines.push_back(0);
  if (text.empty()) return read;
  std::size_t scanned = 0;  // newlines are counted up to here
  for_each_index_word(text, [&](std::string_view word, std::size_t at) {
    // The newlines before a word are recorded before the word is added, so the word falls on the
    // line it stands on. This relies on word offsets that never go backwards, since at - scanned
    // is unsigned.
    for (const char* newline = static_cast<const char*>(std::memchr(text.data() + scanned, '\n', at - scanned));
         newline != nullptr;
         newline = static_cast<const char*>(std::memchr(newline + 1, '\n', text.data() + at - newline - 1))) {
      read.lines.push_back(static_cast<std::uint32_t>(read.terms.size()));
    }
    scanned = at;
    read.terms.push_back(vocabulary.add(word));
  });
  // Newlines after the last word are counted too, so `lines` has one entry more than the text has
  // newlines, and blank lines at the end keep valid numbers.
  for (const char* newline = static_cast<const char*>(std::memchr(text.data() + scanned, '\n', text.size() - scanned));
       newline != nullptr;
       newline = static_cast<const char*>(std::memchr(newline + 1, '\n', text.data() + text.size() - newline - 1))) {
    read.lines.push_back(static_cast<std::uint32_t>(read.terms.size()));
  }
  return read;
}

std::vector<FieldSpec> file_fields(const FileWeights& weights) {
  return {{weights.path, 0.3}, {weights.names, 0.75}, {weights.signatures, 0.75}, {weights.docstrings, 0.75},
          {weights.text, 0.75}};
}

// How many production files reach each file, by their symbols' edges.
void rank_centrality(Corpus& corpus, const std::vector<storage::FileLink>& links) {
  // Sets of source places make several links from one file to another count once.
  std::vector<std::unordered_set<std::uint32_t>> reached_from(corpus.files.size());
  for (const auto& link : links) {
    const auto source = corpus.file_at.find(link.source);
    const auto target = corpus.file_at.find(link.target);
    if (source == corpus.file_at.end() || target == corpus.file_at.end()) continue;
    const CorpusFile& from = corpus.files[source->second];
    // Test files and files set aside do not count as sources, but they can still be reached and
    // get a centrality.
    if (from.in_tests || from.aside) continue;
    reached_from[target->second].insert(source->second);
  }
  std::size_t most = 0;
  for (const auto& sources : reached_from) most = std::max(most, sources.size());
  // With no counted link the scale would be log1p(0) = 0, so the files keep their default
  // centrality instead of dividing by zero.
  if (most == 0) return;
  const double scale = std::log1p(static_cast<double>(most));
  for (std::size_t i = 0; i < corpus.files.size(); ++i) {
    // The result lies between 0 and 1, with 1 for the most reached file. If that one is reached
    // from 7 files, a file reached from 1 gets log 2 / log 8 = 1/3.
    corpus.files[i].centrality = std::log1p(static_cast<double>(reached_from[i].size())) / scale;
  }
}

}  // namespace

// The key must already be in lower case. The pointer refers to the corpus's own list and is null
// when no symbol has the name.
const std::vector<std::int64_t>* Corpus::named(const std::string& lowered) const {
  const auto found = by_name.find(lowered);
  return found == by_name.end() ? nullptr : &found->second;
}

void Corpus::names_starting_with(const std::string& prefix,
                                 const std::function<bool(const std::string&)>& each) const {
  // `names` is sorted, so names with a common prefix stand together and the walk ends at the first
  // that differs. upper_bound skips the name equal to the prefix: "run" gives run_all and runner,
  // but not run.
  auto at = std::upper_bound(names.begin(), names.end(), prefix);
  for (; at != names.end() && at->compare(0, prefix.size(), prefix) == 0; ++at) {
    if (!each(*at)) return;
  }
}

std::vector<QueryTerm> Corpus::query_terms(const std::vector<QuestionWord>& words) const {
  std::vector<QueryTerm> terms;
  if (!vocabulary) return terms;
  std::unordered_map<std::uint32_t, std::size_t> at;
  for (const auto& [word, weight] : words) {
    const auto term = vocabulary->find(word, stem_lock);
    if (!term) continue;
    // Words that share a term are merged into one, at the position of the first and with the
    // larger weight. Two forms weighted 0.5 and 1.0 give one term of 1.0, not 1.5.
    const auto [found, fresh] = at.emplace(*term, terms.size());
    if (fresh) {
      terms.push_back(QueryTerm{*term, weight});
    } else {
      terms[found->second].weight = std::max(terms[found->second].weight, weight);
    }
  }
  return terms;
}

bool is_callable_kind(std::string_view kind) {
  return kind == models::SymbolKind::function || kind == models::SymbolKind::method;
}

std::shared_ptr<Corpus> build_corpus(storage::Repository& repository, const storage::IndexFingerprint& fingerprint,
                                     const RetrievalSettings& settings) {
  const auto start = std::chrono::steady_clock::now();
  auto corpus = std::make_shared<Corpus>();
  corpus->fingerprint = fingerprint;
  const auto& languages = storage::SOURCE_LANGUAGES();
  const auto rows = repository.retrieval.retrievable_code_symbols(languages, corpus_kinds());
  // If no stemmer opens, `vocabulary` stays null. The file texts are then not even read, and the
  // lexical and file channels report themselves unavailable.
  if (auto stemmer = WordStemmer::open(settings.tokenizer)) {
    corpus->vocabulary = std::make_unique<Vocabulary>(std::move(stemmer));
  }
  const auto texts = corpus->vocabulary ? repository.retrieval.retrievable_file_texts(languages)
                                        : std::vector<storage::RetrievableText>{};

  // The files: every path of a symbol or a text, by path.
  std::vector<std::string> paths;
  for (const auto& row : rows) paths.push_back(row.path);
  for (const auto& text : texts) paths.push_back(text.path);
  // Sorted paths without duplicates give each file a place that does not depend on the order of
  // the rows.
  std::sort(paths.begin(), paths.end());
  paths.erase(std::unique(paths.begin(), paths.end()), paths.end());
  const auto tests = storage::test_paths(repository.db(), paths);
  for (auto& path : paths) {
    // The place is the size of `files` before the push, and the map copies the path before it is
    // moved into the file.
    corpus->file_at.emplace(path, static_cast<std::uint32_t>(corpus->files.size()));
    CorpusFile file;
    file.in_tests = tests.contains(path);
    file.aside = storage::is_aside_path(path);
    file.path = std::move(path);
    corpus->files.push_back(std::move(file));
  }

  // Callable names are collected in a pass of their own, because a nested symbol may come before
  // its parent in the rows.
  std::unordered_set<std::string> callables;
  for (const auto& row : rows) {
    if (is_callable_kind(row.kind)) callables.insert(row.fqn);
  }
  const bool text = corpus->vocabulary != nullptr;
  // Without a vocabulary both vectors are empty, so the loops over them further down do nothing.
  std::vector<FieldTerms> file_terms(text ? corpus->files.size() : 0);
  std::vector<LineTerms> bodies(file_terms.size());
  // The texts are read before any symbol name, because add_name_terms splits a joined name only at
  // words the vocabulary already knows.
  for (const auto& each : texts) bodies[corpus->file_at.at(each.path)] = line_terms(*corpus->vocabulary, each.text);
  if (text) {
    corpus->symbol_text = FieldIndex(symbol_fields(settings.weights));
    corpus->file_text = FieldIndex(file_fields(settings.file_weights));
    // Path terms have to be ready before the symbol loop, which copies them into each indexed
    // symbol's path field.
    for (std::size_t i = 0; i < corpus->files.size(); ++i) {
      add_terms(*corpus->vocabulary, corpus->files[i].path, file_terms[i][file_path]);
    }
  }
  for (const auto& row : rows) {
    const std::uint32_t place = corpus->file_at.at(row.path);
    if (row.kind == models::TOPLEVEL_KIND) {
      if (text) add_terms(*corpus->vocabulary, row.docstring, file_terms[place][file_docstrings]);
      continue;
    }
    corpus->symbols.emplace(row.id, RetrievedSymbol{row.id, row.fqn, row.name, row.kind, row.path, row.start_line,
                                                    row.end_line, row.signature});
    corpus->file_of.emplace(row.id, place);
    CorpusFile& file = corpus->files[place];
    if (file.in_tests) corpus->tests.insert(row.id);
    corpus->by_name[utils::lower(row.name)].push_back(row.id);
    const auto dot = row.fqn.rfind('.');
    const std::string parent = dot == std::string::npos ? std::string() : row.fqn.substr(0, dot);
    // A symbol whose parent is a function or method is local: pkg.outer.inner is local if
    // pkg.outer is callable. It stays in `symbols` and by_name, so a lookup by name finds it, but
    // it enters neither the file's id list nor the symbol text index.
    if (callables.count(parent) != 0) {
      corpus->local.insert(row.id);
      continue;
    }
    file.ids.push_back(row.id);
    if (!text) continue;
    FieldTerms fields;
    add_name_terms(*corpus->vocabulary, row.name, fields[symbol_name]);
    add_terms(*corpus->vocabulary, row.signature, fields[symbol_signature]);
    FieldTerms& of_file = file_terms[place];
    fields[symbol_path] = of_file[file_path];
    add_terms(*corpus->vocabulary, row.docstring, fields[symbol_docstring]);
    bodies[place].body(row.start_line, row.end_line, fields[symbol_body]);
    // The file gathers the name, signature and docstring terms of its indexed symbols. The body is
    // left out because the file gets the terms of its whole text below.
    for (const auto [from, to] : {std::pair{symbol_name, file_names}, std::pair{symbol_signature, file_signatures},
                                  std::pair{symbol_docstring, file_docstrings}}) {
      of_file[to].insert(of_file[to].end(), fields[from].begin(), fields[from].end());
    }
    // This add and the push of the id must stay paired, since scores are mapped back to symbols
    // through symbol_docs by document number.
    corpus->symbol_text.add(fields);
    corpus->symbol_docs.push_back(row.id);
  }
  for (std::size_t place = 0; place < bodies.size(); ++place) {
    // The terms may move only now, because the symbol loop still read body ranges out of them.
    // Clearing the entries releases the line tables early.
    file_terms[place][file_body] = std::move(bodies[place].terms);
    bodies[place] = {};
  }
  if (text) {
    // Files are added in the order of their places, so a document number of file_text can be used
    // directly as an index into `files`.
    for (auto& fields : file_terms) {
      corpus->file_text.add(fields);
      fields = {};
    }
    corpus->symbol_text.finish();
    corpus->file_text.finish();
  }
  for (auto& [name, ids] : corpus->by_name) {
    // Orders the symbols that share a name by kind, then path, then id. exact_channel keeps this
    // order, so it decides which of them come first in its list.
    std::sort(ids.begin(), ids.end(), [&](std::int64_t a, std::int64_t b) {
      const RetrievedSymbol& left = corpus->symbols.at(a);
      const RetrievedSymbol& right = corpus->symbols.at(b);
      const int left_order = kind_order(left.kind);
      const int right_order = kind_order(right.kind);
      if (left_order != right_order) return left_order < right_order;
      if (left.path != right.path) return left.path < right.path;
      return a < b;
    });
    corpus->names.push_back(name);
  }
  // names_starting_with searches this list by halving, so it must be sorted before the corpus is
  // used.
  std::sort(corpus->names.begin(), corpus->names.end());
  // Runs after the file loop because it needs file_at and the in_tests and aside marks.
  rank_centrality(*corpus, repository.retrieval.file_links(languages));
  const double elapsed_ms =
      std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
  corpus_logger().logf(logging::LogLevel::debug,
                       "Retrieval corpus built: %d symbols in %d files (%d symbols in test files) in %.0f ms",
                       static_cast<int>(corpus->symbols.size()), static_cast<int>(corpus->files.size()),
                       static_cast<int>(corpus->tests.size()), elapsed_ms);
  return corpus;
}

std::optional<std::string> normalize_scope(const std::optional<std::string>& scope) {
  if (!scope) return std::nullopt;
  std::string text = utils::strip(*scope);
  // Backslashes are turned first so that a leading ".\" is removed like "./". The input
  // ".\src\api/" becomes "src/api", while "./" or "." ends as no scope at all.
  std::replace(text.begin(), text.end(), '\\', '/');
  while (text.rfind("./", 0) == 0) text.erase(0, 2);
  text = utils::strip(text, "/");
  if (text.empty() || text == ".") return std::nullopt;
  return text;
}

bool in_scope(const std::string& path, const std::optional<std::string>& scope) {
  if (!scope) return true;
  if (path == *scope) return true;
  // The character after the scope must be a slash: "src/api" covers src/api/x.py but not
  // src/api2/x.py. The scope must come without a trailing slash, as normalize_scope returns it, or
  // nothing below it would match.
  return path.size() > scope->size() && path.compare(0, scope->size(), *scope) == 0 && path[scope->size()] == '/';
}

}  // namespace vantel_zorvane::retrieval
