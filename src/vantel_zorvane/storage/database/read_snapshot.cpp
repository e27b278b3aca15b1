#include "vantel_zorvane/storage/database/read_snapshot.h"

namespace vantel_zorvane::storage {

namespace {

// The snapshot the calling thread reads through, and the Database it belongs to.
thread_local const Database* snapshot_db = nullptr;
thread_local Connection* snapshot_connection = nullptr;

}  // namespace

namespace detail {

Connection* snapshot_reader(const Database& db) { return snapshot_db == &db ? snapshot_connection : nullptr; }

}  // namespace detail

ReadSnapshot::ReadSnapshot(Database& db) : db_(db) {
  if (db.shares_writer()) throw DatabaseError("the index holds no snapshot outside WAL mode");
  connection_ = std::make_unique<Connection>(db.db_path(), /*read_only=*/true, nullptr, nullptr, db.halt_flag());
  connection_->exec_script("BEGIN");
  // A read transaction starts with its first read: the snapshot is taken here.
  connection_->execute("SELECT count(*) FROM sqlite_master").fetchall();
}

ReadSnapshot::~ReadSnapshot() {
  try {
    connection_->exec_script("COMMIT");
  } catch (const DatabaseError&) {
    // Closing the connection ends the read transaction as well.
  }
}

ReadSnapshot::Use::Use(ReadSnapshot& snapshot) : previous_db_(snapshot_db), previous_connection_(snapshot_connection) {
  snapshot_db = &snapshot.db_;
  snapshot_connection = snapshot.connection_.get();
}

ReadSnapshot::Use::~Use() {
  snapshot_db = previous_db_;
  snapshot_connection = previous_connection_;
}

}  // namespace vantel_zorvane::storage
