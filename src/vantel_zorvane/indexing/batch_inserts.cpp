#include "vantel_zorvane/indexing/batch_inserts.h"

#include <map>

#include "vantel_zorvane/binding/import_bindings.h"
#include "vantel_zorvane/binding/kept_declarations.h"
#include "vantel_zorvane/indexing/indexer_edges.h"
#include "vantel_zorvane/indexing/kept_vectors.h"
#include "vantel_zorvane/indexing/symbol_store.h"
#include "vantel_zorvane/logging/log.h"
#include "vantel_zorvane/storage/writes/edge_writes.h"
#include "vantel_zorvane/utils/pytext.h"

namespace vantel_zorvane::indexing {

namespace {

const logging::Logger& batch_inserts_logger() {
  static const logging::Logger instance("vantel_zorvane.indexing.batch_inserts");
  return instance;
}

constexpr const char* INSERT_FAILED = "Failed to insert file record";

// A file's text that its batch writes after every file of the batch is stored.
struct DeferredText {
  std::int64_t file_id;
  const std::string* text;
  const std::string* language;
};
// While a batch transaction stores its files on this thread, the texts they leave. The
// text index writes out what it holds at every savepoint it takes part in, so text written
// with each file (whose stores take savepoints of their own) would cost a segment per
// file; written after the batch's files, the batch's text goes out once, at its commit.
thread_local std::vector<DeferredText>* deferred_texts = nullptr;

class DeferringTexts {
 public:
  explicit DeferringTexts(std::vector<DeferredText>& texts) : outer_(deferred_texts) { deferred_texts = &texts; }
  ~DeferringTexts() { deferred_texts = outer_; }
  DeferringTexts(const DeferringTexts&) = delete;
  DeferringTexts& operator=(const DeferringTexts&) = delete;

 private:
  std::vector<DeferredText>* outer_;
};

InsertResult failed_file(const ParsedFileResult& result, const std::string& error) {
  InsertResult failed;
  failed.files_processed = 1;
  failed.error = error;
  failed.file_path = result.relative_path;
  return failed;
}

// Every file stored on its own, in order.
BatchInsertResult insert_each(BatchInserts& inserts, const std::vector<ParsedFileResult>& results, bool create_edges) {
  BatchInsertResult batch;
  for (const auto& result : results) {
    if (!result.success) {
      ++batch.files_processed;
      continue;
    }
    batch.merge(inserts._insert_parsed_result_sync_safe(result, create_edges));
  }
  return batch;
}

// The batch in one transaction. A savepoint per file would keep an undo copy of every page
// each file changes (most of a full pass's writing, with the index's large pages), so the
// files are stored without one: a file that fails ends the attempt, nothing of it kept, and
// the batch is stored again without that file, which fails alone with its message. None
// when the transaction could not be opened or committed.
std::optional<BatchInsertResult> insert_in_one_transaction(BatchInserts& inserts, storage::Repository& repository,
                                                           const std::vector<ParsedFileResult>& results,
                                                           bool create_edges) {
  auto& db = repository.db();
  std::map<std::size_t, InsertResult> failed;  // by place in the batch
  std::optional<storage::Transaction> block;
  std::vector<std::optional<InsertResult>> stored;
  std::vector<DeferredText> texts;
  for (bool attempt = true; attempt;) {
    attempt = false;
    block.reset();
    try {
      block.emplace(db);
    } catch (const storage::DatabaseError&) {
      return std::nullopt;
    }
    stored.assign(results.size(), std::nullopt);
    texts.clear();
    DeferringTexts deferring(texts);
    for (std::size_t i = 0; i < results.size(); ++i) {
      if (!results[i].success || failed.count(i)) continue;
      auto one = inserts._insert_parsed_result_no_tx_safe(results[i], create_edges);
      if (one.error) {
        failed.emplace(i, std::move(one));
        block->rollback();
        attempt = true;
        break;
      }
      stored[i] = std::move(one);
    }
  }
  BatchInsertResult batch;
  for (std::size_t i = 0; i < results.size(); ++i) {
    if (!results[i].success) {
      ++batch.files_processed;
    } else if (const auto fault = failed.find(i); fault != failed.end()) {
      batch.merge(fault->second);
    } else {
      batch.merge(*stored[i]);
    }
  }
  try {
    // Every file's text, in the order the files were stored; a text that cannot be written
    // leaves the batch to be stored again file by file.
    for (const auto& entry : texts) repository.chunks.replace_code_chunks(entry.file_id, *entry.text, *entry.language);
  } catch (const std::exception& error) {
    batch_inserts_logger().warning("Could not write the text of a batch of files, storing them one by one: {}",
                                   error.what());
    block->rollback();
    return std::nullopt;
  }
  try {
    block->commit();
  } catch (const storage::DatabaseError&) {
    return std::nullopt;
  }
  return batch;
}

// Whether the stored record of a file of `language` held global usings; a C# record that
// cannot be read counts as one that did.
bool had_global_usings(const std::optional<std::string>& record, std::string_view language) {
  if (language != "csharp" || !record) return false;
  try {
    const auto usings = binding::import_bindings_from_text(*record).global_usings;
    return usings && !usings->empty();
  } catch (const std::invalid_argument&) {
    return true;
  }
}

}  // namespace

void BatchInserts::_record_unchanged(const models::File& indexed, double mtime,
                                     const std::optional<models::FileStatus>& status) {
  auto refreshed = indexed;
  if (status) {
    models::set_status(refreshed, *status);
  } else {
    refreshed.file_mtime = mtime;
  }
  if (refreshed == indexed) return;
  host_.repository().symbols.update_file(refreshed);
}

std::int64_t BatchInserts::_store_file(const std::optional<models::File>& existing, const models::File& file,
                                       bool defer_edges, bool keep_incoming) {
  auto record = file;
  if (defer_edges) {
    record.content_hash = std::string(storage::EDGES_PENDING_HASH);
    record.file_mtime.reset();
  }
  auto& repository = host_.repository();
  if (!existing || !existing->id) {
    record.component_id = host_._component_for(record.path);
    return repository.symbols.insert_file(record);
  }
  const auto id = *existing->id;
  _clear_file(id, !keep_incoming);
  record.id = id;
  record.component_id = existing->component_id;
  repository.symbols.update_file(record);
  return id;
}

void BatchInserts::_clear_file(std::int64_t file_id, bool save_incoming) {
  auto& repository = host_.repository();
  if (save_incoming) repository.edges.save_incoming_edges_as_pending(file_id);
  repository.edges.delete_pending_references_for_file(file_id);
  repository.symbols.delete_symbols_for_file(file_id);
  repository.edges.delete_edges_for_file(file_id);
}

void BatchInserts::_clear_bindings(std::int64_t file_id) {
  auto& db = host_.repository().db();
  storage::Transaction transaction(db);
  db.execute("DELETE FROM edges WHERE source_id IN (SELECT id FROM symbols WHERE file_id = ?)", {file_id});
  host_.repository().edges.delete_pending_references_for_file(file_id);
  // Until its edges are stamped bound: a pass after a stop between the two parses it again.
  db.execute("UPDATE files SET content_hash = ? WHERE id = ?", {storage::EDGES_PENDING_HASH, file_id});
  transaction.commit();
}

void BatchInserts::_stamp_bound(const std::vector<EdgeCreationInfo>& edge_infos) {
  std::vector<storage::FileStamp> stamps;
  stamps.reserve(edge_infos.size());
  for (const auto& info : edge_infos) stamps.emplace_back(info.file_id, info.content_hash, info.file_mtime);
  host_.repository().edges.stamp_files(stamps);
}

InsertResult BatchInserts::_insert_parsed_result_sync(const ParsedFileResult& result, bool create_edges) {
  storage::Transaction transaction(host_.repository().db());
  return _insert_parsed_result_sync_no_tx(result, create_edges);
}

InsertResult BatchInserts::_insert_parsed_result_sync_no_tx(const ParsedFileResult& result, bool create_edges) {
  InsertResult out;
  if (!result.success || !result.parse_result) return out;
  const auto& parsed = *result.parse_result;
  auto& repository = host_.repository();

  const auto indexed = repository.symbols.get_file_by_path(result.relative_path);
  if (indexed && indexed->content_hash == result.content_hash) {
    _record_unchanged(*indexed, result.file_mtime, result.file_status);
    out.files_processed = 1;
    return out;
  }

  auto out_of_store = _store_parsed(indexed, result.file_path, result.relative_path, result.language,
                                    result.content_hash, result.file_mtime, parsed, result.content, !create_edges,
                                    result.file_status);
  // Counted as failed as well as processed, so the batch lists a row that was not stored.
  if (out_of_store.error) out_of_store.file_path = result.relative_path;
  if (create_edges) out_of_store.edge_info.reset();
  return out_of_store;
}

std::optional<std::string> BatchInserts::import_bindings_text_of(std::int64_t file_id) {
  const auto row = host_.repository().db().fetchone("SELECT bindings FROM import_bindings WHERE file_id = ?", {file_id});
  if (!row) return std::nullopt;
  return row->at(0).as_text();
}

InsertResult BatchInserts::_store_parsed(const std::optional<models::File>& indexed,
                                         const std::filesystem::path& file_path, const std::string& relative_path,
                                         const std::string& language, const std::string& content_hash, double mtime,
                                         const parsing::ParseResult& parsed, const std::string& text,
                                         bool defer_edges, const std::optional<models::FileStatus>& status) {
  InsertResult out;
  out.files_processed = 1;
  models::File file;
  file.path = relative_path;
  file.language = language;
  file.content_hash = content_hash;
  file.file_mtime = mtime;
  file.is_test = host_.test_rule().is_test(relative_path);
  if (status) {
    file.file_size = status->size;
    file.file_ctime = status->ctime;
    file.file_inode = status->inode;
  }
  auto& repository = host_.repository();
  // A file stored again: what it held, so the edges into what stays the same are kept.
  std::optional<StoredBefore> before;
  if (indexed && indexed->id) {
    before.emplace();
    before->symbols = repository.symbols.get_symbols_by_file(*indexed->id, true);
    before->bindings = import_bindings_text_of(*indexed->id);
    before->language = indexed->language;
    before->incoming = repository.edges.incoming_edges(*indexed->id);
    before->hierarchy = storage::stored_hierarchy_links(repository.db(), *indexed->id);
  }
  // Before the file's rows go: the vectors of its symbols, for those that stay the same.
  if (before) host_.kept_vectors().keep_file(*indexed->id);
  const auto file_id = _store_file(indexed, file, defer_edges, before.has_value());
  if (file_id <= 0) {
    host_.error_logger().log_error(file_path.string(), "insert_error", INSERT_FAILED);
    out.error = std::string("insert_error: ") + INSERT_FAILED;
    return out;
  }
  if (!indexed || !indexed->id) {
    out.files_added = 1;
  } else {
    out.files_updated = 1;
  }

  auto& store = host_.symbol_store();
  auto [inserted_symbols, symbols_added] =
      store._insert_symbols_for_file(file_id, _stored_symbols(parsed), relative_path, file_path.filename().string());
  host_.kept_vectors().give_back(file_id, relative_path);
  host_._note_bindings(relative_path, parsed, text);
  std::optional<std::set<std::string>> changed_names;
  std::optional<KeptHierarchy> kept_hierarchy;
  bool rerouted = false;
  bool held_global_usings = false;
  std::optional<std::set<std::string>> gained_names;
  if (before) {
    held_global_usings = had_global_usings(before->bindings, before->language);
    const bool same_context =
        before->language == language && before->bindings && *before->bindings == import_bindings_text_of(file_id);
    rerouted = !same_context;
    auto kept = binding::kept_declarations(before->symbols, repository.symbols.get_symbols_by_file(file_id, true), same_context);
    repository.edges.restore_incoming_edges(before->incoming, kept.new_ids);
    gained_names = std::move(kept.gained_names);
    changed_names = std::move(kept.changed_names);
    changed_names->insert(relative_path);
    if (kept.every_name) {
      kept_hierarchy.emplace(KeptHierarchy{before->hierarchy, std::move(*kept.every_name)});
      kept_hierarchy->every_name.insert(relative_path);
    }
  }
  // A file stored for the first time has no error rows to clear.
  if (before || parsed.syntax_error) store._record_syntax_error(relative_path, parsed.syntax_error);
  if (deferred_texts) {
    deferred_texts->push_back(DeferredText{file_id, &text, &language});
  } else {
    host_.repository().chunks.replace_code_chunks(file_id, text, language);
  }

  out.symbols_added = symbols_added;
  if (defer_edges) {
    out.edge_info =
        EdgeCreationInfo{file_id, parsing::PackedReferences(parsed.references), std::move(inserted_symbols), content_hash, mtime, relative_path};
  } else {
    out.edges_added = host_.edge_binding()._create_edges_from_references(parsed.references, file_id);
    // The file's bases are bound: the edges kept into it hold only if they bind as before.
    if (kept_hierarchy) {
      const auto now = storage::stored_hierarchy_links(repository.db(), file_id);
      if (!now || !kept_hierarchy->before || *now != *kept_hierarchy->before) {
        repository.edges.release_incoming_edges(file_id);
        changed_names = std::move(kept_hierarchy->every_name);
      }
      kept_hierarchy.reset();
    }
    // What a later pending lookup needs: the names the file now satisfies.
    out.edge_info = EdgeCreationInfo{file_id, {}, std::move(inserted_symbols), {}, 0.0, relative_path};
  }
  out.edge_info->changed_names = std::move(changed_names);
  out.edge_info->kept = std::move(kept_hierarchy);
  out.edge_info->rerouted = rerouted;
  out.edge_info->held_global_usings = held_global_usings;
  out.edge_info->gained_names = std::move(gained_names);
  return out;
}

template <class Store>
InsertResult BatchInserts::stored_or_failure(const ParsedFileResult& result, Store&& store) {
  const auto fail = [&](const char* kind, const char* prefix, const std::exception& error) {
    host_.error_logger().log_error(result.relative_path, kind, error.what(), result.language);
    return failed_file(result, std::string(prefix) + error.what());
  };
  try {
    return store();
  } catch (const storage::IntegrityError& error) {
    return fail("db_integrity_error", "Integrity error: ", error);
  } catch (const storage::OperationalError& error) {
    return fail("db_operational_error", "Operational error: ", error);
  } catch (const std::exception& error) {
    return fail("db_unexpected_error", "Unexpected error: ", error);
  }
}

InsertResult BatchInserts::_insert_parsed_result_sync_safe(const ParsedFileResult& result, bool create_edges) {
  return stored_or_failure(result, [&] { return _insert_parsed_result_sync(result, create_edges); });
}

InsertResult BatchInserts::_insert_parsed_result_no_tx_safe(const ParsedFileResult& result, bool create_edges) {
  return stored_or_failure(result, [&] { return _insert_parsed_result_sync_no_tx(result, create_edges); });
}


BatchSizeController& BatchInserts::_init_batch_controller(long long repo_file_count) {
  if (!batch_controller_) {
    batch_controller_.emplace(AdaptiveBatchConfig::from_env(repo_file_count));
    batch_inserts_logger().logf(logging::LogLevel::debug, "Initialized batch controller: initial_size=%d, repo_files=%d",
                                batch_controller_->current_batch_size, repo_file_count);
  }
  return *batch_controller_;
}

BatchInsertResult BatchInserts::_insert_batch_with_isolation(const std::vector<ParsedFileResult>& results,
                                                             bool create_edges) {
  // What one transaction could not keep is stored again file by file, each in its own.
  if (results.size() > 1) {
    if (auto batch = insert_in_one_transaction(*this, host_.repository(), results, create_edges)) return *batch;
  }
  return insert_each(*this, results, create_edges);
}

}  // namespace vantel_zorvane::indexing
