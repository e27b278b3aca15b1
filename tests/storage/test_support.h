// A fresh directory per test, named after it and the process, removed afterwards.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <string>

namespace vantel_zorvane::storage::testing {

class TempDirTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    // Suite, test and process id make the name, for example vz_storage_SuiteName_TestName_4242, so
    // test processes running at once do not share a directory.
    dir_ = std::filesystem::temp_directory_path() /
           ("vz_storage_" + std::string(info->test_suite_name()) + "_" + std::string(info->name()) + "_" +
            std::to_string(::getpid()));
    // A process that died before TearDown may have left a directory under the same process id.
    std::filesystem::remove_all(dir_);
    std::filesystem::create_directories(dir_);
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }
  // Only joins the names and creates nothing. The name has to be relative: joining an absolute
  // path would replace dir_.
  std::filesystem::path path(const std::string& name) const { return dir_ / name; }

  std::filesystem::path dir_;
};

}  // namespace vantel_zorvane::storage::testing

#include <sqlite3.h>

#include "vantel_zorvane/storage/database/database.h"

namespace vantel_zorvane::storage::testing {

// The schema and every row of the file, in a fixed order: equal dumps, equal files.
inline std::string dump(Database& db) {
  std::string out;
  // sql is NULL for the indexes SQLite makes itself, for example for a UNIQUE column, hence
  // COALESCE.
  for (const auto& row : db.fetchall("SELECT type, name, COALESCE(sql, '') FROM sqlite_master ORDER BY type, name")) {
    out += row[0].as_text() + " " + row[1].as_text() + ": " + row[2].as_text() + "\n";
  }
  for (const auto& table : db.fetchall("SELECT name FROM sqlite_master WHERE type = 'table' ORDER BY name")) {
    const auto name = table[0].as_text();
    // A prefix test: a name such as code_chunks_data is skipped, while a table named just
    // code_chunks is still dumped.
    if (name.rfind("code_chunks_", 0) == 0) continue;  // FTS shadow tables
    for (const auto& row : db.fetchall("SELECT * FROM \"" + name + "\"")) {
      out += name + ":";
      for (const auto& value : row) out += " [" + value.as_text() + "]";
      out += "\n";
    }
  }
  return out;
}

// A raw connection for building fixture files the way older versions left them.
class RawFile {
 public:
  explicit RawFile(const std::filesystem::path& path) {
    if (sqlite3_open(path.c_str(), &db_) != SQLITE_OK) throw std::runtime_error("cannot open fixture");
  }
  ~RawFile() { sqlite3_close(db_); }
  void exec(const std::string& sql) {
    char* error = nullptr;
    if (sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, &error) != SQLITE_OK) {
      // The text belongs to SQLite, so it is copied before sqlite3_free releases it.
      std::string message = error ? error : "?";
      sqlite3_free(error);
      throw std::runtime_error(message + " in: " + sql);
    }
  }
  // Takes an insert with one placeholder for the bytes: parameters count from 1, and
  // SQLITE_TRANSIENT makes SQLite keep its own copy.
  void insert_blob(const std::string& sql, const std::string& bytes) {
    sqlite3_stmt* stmt = nullptr;
    sqlite3_prepare_v2(db_, sql.c_str(), -1, &stmt, nullptr);
    sqlite3_bind_blob(stmt, 1, bytes.data(), static_cast<int>(bytes.size()), SQLITE_TRANSIENT);
    const int rc = sqlite3_step(stmt);
    // Finalized before the result is judged, so the statement is released on the throwing path
    // too.
    sqlite3_finalize(stmt);
    if (rc != SQLITE_DONE) throw std::runtime_error("insert failed: " + sql);
  }
  // The connection stays owned by this object, which closes it on destruction; callers must not
  // close it.
  sqlite3* handle() { return db_; }

 private:
  sqlite3* db_ = nullptr;
};

}  // namespace vantel_zorvane::storage::testing
