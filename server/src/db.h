#pragma once
// A thin owner of one SQLite connection and its prepared statements. Callers serialise
// access themselves (the store holds one lock around every operation).

#include <sqlite3.h>

#include <cstdint>
#include <optional>
#include <string>

namespace server {

class Stmt {
 public:
  Stmt(sqlite3* db, const char* sql);
  ~Stmt();
  Stmt(const Stmt&) = delete;
  Stmt& operator=(const Stmt&) = delete;

  // Binds in order of the "?" placeholders; each returns *this for chaining.
  Stmt& bind(std::int64_t v);
  Stmt& bind(int v) { return bind(static_cast<std::int64_t>(v)); }
  Stmt& bind(const std::string& v);
  Stmt& bind(const char* v) { return bind(std::string(v)); }
  Stmt& bind(const std::optional<std::string>& v);
  Stmt& bind(const std::optional<std::int64_t>& v);
  Stmt& bindNull();

  // True while a row is available; false at the end (or on error, see ok()).
  bool step();
  // Runs to completion; false on error.
  bool run();
  bool ok() const { return error_.empty(); }
  const std::string& error() const { return error_; }

  std::string text(int col) const;
  std::optional<std::string> optText(int col) const;
  std::int64_t integer(int col) const;
  std::optional<std::int64_t> optInt(int col) const;

 private:
  sqlite3* db_;
  sqlite3_stmt* stmt_ = nullptr;
  int next_ = 1;
  std::string error_;
};

class Db {
 public:
  Db() = default;
  ~Db();
  Db(const Db&) = delete;
  Db& operator=(const Db&) = delete;

  // Opens (creating when missing) the file; the error text on failure.
  std::optional<std::string> open(const std::string& path);
  // Runs statements without results; the error text on failure.
  std::optional<std::string> exec(const char* sql);
  Stmt prepare(const char* sql) { return Stmt(db_, sql); }
  std::int64_t changes() const { return sqlite3_changes64(db_); }
  std::int64_t lastInsertId() const { return sqlite3_last_insert_rowid(db_); }

 private:
  sqlite3* db_ = nullptr;
};

// One transaction, rolled back unless committed.
class Transaction {
 public:
  explicit Transaction(Db& db) : db_(db), error_(db.exec("BEGIN IMMEDIATE")) {}
  ~Transaction() {
    if (!error_ && !done_) (void)db_.exec("ROLLBACK");
  }
  Transaction(const Transaction&) = delete;
  Transaction& operator=(const Transaction&) = delete;
  // The error text when BEGIN failed.
  const std::optional<std::string>& beginError() const { return error_; }
  // The error text on failure (then rolled back).
  std::optional<std::string> commit() {
    done_ = true;
    auto err = db_.exec("COMMIT");
    if (err) (void)db_.exec("ROLLBACK");
    return err;
  }

 private:
  Db& db_;
  std::optional<std::string> error_;
  bool done_ = false;
};

}  // namespace server
