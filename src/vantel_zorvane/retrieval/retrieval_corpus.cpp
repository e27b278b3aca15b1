#include "vantel_zorvane/retrieval/retrieval_corpus.h"

#include <sqlite3.h>

#include <algorithm>
#include <atomic>
#include <chrono>

#include "vantel_zorvane/logging/log.h"
#include "vantel_zorvane/models/symbol.h"
#include "vantel_zorvane/retrieval/retrieval_log.h"
#include "vantel_zorvane/storage/database.h"
#include "vantel_zorvane/storage/language_sets.h"
#include "vantel_zorvane/storage/repository.h"
#include "vantel_zorvane/storage/test_paths.h"
#include "vantel_zorvane/utils/pytext.h"

namespace vantel_zorvane::retrieval {

namespace {

// One file's row of the file table while a corpus is built.
struct FileText {
  int row = 0;
  std::string path_words;
  bool in_tests = false;
  std::vector<std::int64_t> ids;
  std::vector<std::string> names;
  std::vector<std::string> docstrings;
  std::string header;

  void add(std::int64_t symbol_id, const std::string& name_words, const std::string& docstring_words) {
    ids.push_back(symbol_id);
    names.push_back(name_words);
    if (!docstring_words.empty()) docstrings.push_back(docstring_words);
  }
  TextRow table_row() const {
    return TextRow{row, {join(names), path_words, join(docstrings), header}};
  }
  static std::string join(const std::vector<std::string>& words) {
    std::string joined;
    for (const auto& word : words) {
      if (!joined.empty()) joined += ' ';
      joined += word;
    }
    return joined;
  }
};

// Each term a quoted one-token phrase, joined by OR. Terms are runs of ASCII letters and
// digits, so no quote needs escaping.
std::string match_expression(const std::vector<std::string>& terms) {
  std::string expression;
  for (const auto& term : terms) {
    if (!expression.empty()) expression += " OR ";
    expression += '"' + term + '"';
  }
  return expression;
}

// A prepared statement of the text database, finalised when it goes.
class Statement {
 public:
  Statement(sqlite3* db, const std::string& sql) : db_(db) {
    if (sqlite3_prepare_v2(db, sql.c_str(), static_cast<int>(sql.size()), &stmt_, nullptr) != SQLITE_OK) fail();
  }
  ~Statement() { sqlite3_finalize(stmt_); }
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;
  void bind(const std::string& text) {
    if (sqlite3_bind_text(stmt_, 1, text.data(), static_cast<int>(text.size()), SQLITE_TRANSIENT) != SQLITE_OK) fail();
  }
  // True while a row is there.
  bool step() {
    const int rc = sqlite3_step(stmt_);
    if (rc == SQLITE_ROW) return true;
    if (rc != SQLITE_DONE) fail();
    return false;
  }
  std::int64_t integer(int column) const { return sqlite3_column_int64(stmt_, column); }
  double real(int column) const { return sqlite3_column_double(stmt_, column); }

 private:
  [[noreturn]] void fail() const {
    storage::throw_database_error(sqlite3_extended_errcode(db_), std::string("text search: ") + sqlite3_errmsg(db_));
  }
  sqlite3* db_;
  sqlite3_stmt* stmt_ = nullptr;
};

std::atomic<bool> refuse_text_tables{false};

int deny_virtual_tables(void*, int action, const char*, const char*, const char*, const char*) {
  return action == SQLITE_CREATE_VTABLE ? SQLITE_DENY : SQLITE_OK;
}

std::vector<std::string> corpus_kinds() {
  std::vector<std::string> kinds(RETRIEVABLE_KINDS().begin(), RETRIEVABLE_KINDS().end());
  kinds.emplace_back(models::TOPLEVEL_KIND);
  std::sort(kinds.begin(), kinds.end());
  return kinds;
}

void insert_rows(storage::Connection& connection, const char* table, const char* columns,
                 const std::vector<TextRow>& rows) {
  const std::string sql =
      std::string("INSERT INTO ") + table + " (rowid, " + columns + ") VALUES (?, ?, ?, ?, ?)";
  for (const auto& row : rows) {
    connection.execute(sql, {row.rowid, row.columns[0], row.columns[1], row.columns[2], row.columns[3]});
  }
}

}  // namespace

TextTables::TextTables(std::unique_ptr<storage::Connection> connection) : connection_(std::move(connection)) {}
TextTables::~TextTables() = default;

const std::vector<std::int64_t>* Corpus::named(const std::string& lowered) const {
  const auto found = by_name.find(lowered);
  return found == by_name.end() ? nullptr : &found->second;
}

void Corpus::names_starting_with(const std::string& prefix,
                                 const std::function<bool(const std::string&)>& each) const {
  auto at = std::upper_bound(names.begin(), names.end(), prefix);
  for (; at != names.end() && at->compare(0, prefix.size(), prefix) == 0; ++at) {
    if (!each(*at)) return;
  }
}

void refuse_text_tables_for_testing(bool refuse) { refuse_text_tables.store(refuse); }

bool is_callable_kind(std::string_view kind) {
  return kind == models::SymbolKind::function || kind == models::SymbolKind::method;
}

std::unique_ptr<TextTables> text_tables(const RetrievalSettings& settings, const std::vector<TextRow>& symbol_rows,
                                        const std::vector<TextRow>& file_rows) {
  // The tokenizer is one of TOKENIZERS (RetrievalSettings::make), never outside text.
  if (std::find(TOKENIZERS.begin(), TOKENIZERS.end(), settings.tokenizer) == TOKENIZERS.end()) {
    throw std::invalid_argument("tokenizer must be one of the FTS5 tokenizers retrieval knows, not " +
                                utils::repr(settings.tokenizer));
  }
  auto connection = std::make_unique<storage::Connection>(":memory:", /*read_only=*/false);
  if (refuse_text_tables.load()) sqlite3_set_authorizer(connection->handle(), deny_virtual_tables, nullptr);
  const std::string options = "tokenize = '" + settings.tokenizer + "', detail = column";
  try {
    connection->exec_script(std::string("CREATE VIRTUAL TABLE ") + SYMBOL_TABLE +
                            " USING fts5(name, signature, path, docstring, " + options + ")");
    connection->exec_script(std::string("CREATE VIRTUAL TABLE ") + FILE_TABLE +
                            " USING fts5(names, path, docstrings, header, " + options + ")");
  } catch (const storage::DatabaseError& error) {
    retrieval_logger().warning_with(error, "This SQLite has no FTS5: retrieval ranks without text");
    return nullptr;
  }
  connection->in_transaction([&] {
    connection->execute(std::string("INSERT INTO ") + SYMBOL_TABLE + " (" + SYMBOL_TABLE + ", rank) VALUES ('rank', ?)",
                        {settings.weights.rank_function()});
    connection->execute(std::string("INSERT INTO ") + FILE_TABLE + " (" + FILE_TABLE + ", rank) VALUES ('rank', ?)",
                        {settings.file_weights.rank_function()});
    insert_rows(*connection, SYMBOL_TABLE, "name, signature, path, docstring", symbol_rows);
    insert_rows(*connection, FILE_TABLE, "names, path, docstrings, header", file_rows);
  });
  return std::make_unique<TextTables>(std::move(connection));
}

std::shared_ptr<Corpus> build_corpus(storage::Repository& repository, const storage::IndexFingerprint& fingerprint,
                                     const RetrievalSettings& settings) {
  const auto start = std::chrono::steady_clock::now();
  auto corpus = std::make_shared<Corpus>();
  corpus->fingerprint = fingerprint;
  const auto rows = repository.retrieval.retrievable_code_symbols(storage::SOURCE_LANGUAGES(), corpus_kinds());

  std::unordered_set<std::string> callables;
  for (const auto& row : rows) {
    if (is_callable_kind(row.kind)) callables.insert(row.fqn);
  }
  std::vector<FileText> files;
  std::unordered_map<std::string, std::size_t> file_at;
  std::vector<std::pair<std::string, std::string>> headers;  // path -> header words, in order met
  std::unordered_map<std::string, std::size_t> header_at;
  std::vector<TextRow> symbol_rows;
  for (const auto& row : rows) {
    if (row.kind == models::TOPLEVEL_KIND) {
      const std::string words = index_text(row.docstring);
      auto [at, fresh] = header_at.emplace(row.path, headers.size());
      if (fresh) {
        headers.emplace_back(row.path, words);
      } else {
        headers[at->second].second = words;
      }
      continue;
    }
    corpus->symbols.emplace(row.id, RetrievedSymbol{row.id, row.fqn, row.name, row.kind, row.path, row.start_line,
                                                    row.end_line, row.signature});
    auto [at, fresh] = file_at.emplace(row.path, files.size());
    if (fresh) {
      FileText file;
      file.row = static_cast<int>(files.size()) + 1;
      file.path_words = index_text(row.path);
      file.in_tests = storage::is_test_path(row.path);
      files.push_back(std::move(file));
    }
    FileText& file = files[at->second];
    if (file.in_tests) corpus->tests.insert(row.id);
    corpus->by_name[utils::lower(row.name)].push_back(row.id);
    const auto dot = row.fqn.rfind('.');
    const std::string parent = dot == std::string::npos ? std::string() : row.fqn.substr(0, dot);
    if (callables.count(parent) != 0) {
      corpus->local.insert(row.id);
      continue;
    }
    const std::string name_words = index_text(row.name);
    const std::string docstring_words = index_text(row.docstring);
    file.add(row.id, name_words, docstring_words);
    symbol_rows.push_back(TextRow{row.id, {name_words, index_text(row.signature), file.path_words, docstring_words}});
  }
  for (const auto& [path, words] : headers) {
    const auto found = file_at.find(path);
    if (found != file_at.end()) files[found->second].header = words;
  }
  for (auto& [name, ids] : corpus->by_name) {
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
  std::sort(corpus->names.begin(), corpus->names.end());
  std::vector<TextRow> file_rows;
  for (const auto& file : files) {
    corpus->files.push_back(file.ids);
    file_rows.push_back(file.table_row());
  }
  corpus->fts = text_tables(settings, symbol_rows, file_rows);
  const double elapsed_ms =
      std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
  retrieval_logger().logf(logging::LogLevel::debug, "Retrieval corpus built: %d symbols in %d files (%d symbols in test files) in %.0f ms",
                          static_cast<int>(corpus->symbols.size()), static_cast<int>(files.size()),
                          static_cast<int>(corpus->tests.size()), elapsed_ms);
  return corpus;
}

void matching(TextTables& fts, std::mutex& lock, const char* table, const std::vector<std::string>& terms,
              const std::function<bool(std::int64_t)>& each) {
  const std::string expression = match_expression(terms);
  std::lock_guard held(lock);
  Statement statement(fts.connection().handle(),
                      std::string("SELECT rowid FROM ") + table + " WHERE " + table + " MATCH ? ORDER BY rank");
  statement.bind(expression);
  while (statement.step()) {
    if (!each(statement.integer(0))) return;
  }
}

std::unordered_map<std::int64_t, double> scores(TextTables& fts, const char* table,
                                                const std::vector<std::string>& terms) {
  std::unordered_map<std::int64_t, double> ranked;
  Statement statement(fts.connection().handle(),
                      std::string("SELECT rowid, rank FROM ") + table + " WHERE " + table + " MATCH ?");
  statement.bind(match_expression(terms));
  while (statement.step()) ranked.emplace(statement.integer(0), statement.real(1));
  return ranked;
}

std::optional<std::string> normalize_scope(const std::optional<std::string>& scope) {
  if (!scope) return std::nullopt;
  std::string text = utils::strip(*scope);
  std::replace(text.begin(), text.end(), '\\', '/');
  while (text.rfind("./", 0) == 0) text.erase(0, 2);
  text = utils::strip(text, "/");
  if (text.empty() || text == ".") return std::nullopt;
  return text;
}

bool in_scope(const std::string& path, const std::optional<std::string>& scope) {
  if (!scope) return true;
  if (path == *scope) return true;
  return path.size() > scope->size() && path.compare(0, scope->size(), *scope) == 0 && path[scope->size()] == '/';
}

}  // namespace vantel_zorvane::retrieval
