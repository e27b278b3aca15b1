// A read transaction of the index held on a connection of its own, begun at construction:
// whatever commits later, reads through it see the index as it stood then. A thread
// takes it with Use; while that lives, the thread's reads outside a transaction of its
// own run on the snapshot (a write still goes to the writer). One thread at a time; the
// snapshot must outlive its Use and end before its Database. Its statements reach no
// statement hook.
#pragma once

#include <memory>

#include "vantel_zorvane/storage/database/database.h"

namespace vantel_zorvane::storage {

class ReadSnapshot {
 public:
  // Throws DatabaseError when the journal is not WAL (the Database shares its writer).
  explicit ReadSnapshot(Database& db);
  ~ReadSnapshot();
  ReadSnapshot(const ReadSnapshot&) = delete;
  ReadSnapshot& operator=(const ReadSnapshot&) = delete;

  class Use {
   public:
    explicit Use(ReadSnapshot& snapshot);
    ~Use();
    Use(const Use&) = delete;
    Use& operator=(const Use&) = delete;

   private:
    const Database* previous_db_;
    Connection* previous_connection_;
  };

 private:
  Database& db_;
  std::unique_ptr<Connection> connection_;
};

namespace detail {
// The connection of the snapshot the calling thread reads `db` through, or nullptr.
Connection* snapshot_reader(const Database& db);
}  // namespace detail

}  // namespace vantel_zorvane::storage
