/*
 * Wraps SQLite calls so that failures become stored or returned texts instead of exceptions. A
 * Stmt is prepared, bound from left to right and stepped, and its columns are read while a row is
 * current. Db opens the connection and runs plain SQL, which Transaction also uses to begin,
 * commit and roll back.
 */
#include "db.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace server {

// A failed prepare leaves stmt_ null: binds then only count, step returns false and ok() reports
// the error, so callers can chain first and check once.
Stmt::Stmt(sqlite3* db, const char* sql) : db_(db) {
  if (sqlite3_prepare_v2(db, sql, -1, &stmt_, nullptr) != SQLITE_OK) {
    error_ = sqlite3_errmsg(db);
    stmt_ = nullptr;
  }
}

Stmt::~Stmt() { sqlite3_finalize(stmt_); }

Stmt& Stmt::bind(std::int64_t v) {
  if (stmt_) sqlite3_bind_int64(stmt_, next_, v);
  ++next_;
  return *this;
}

Stmt& Stmt::bind(const std::string& v) {
  // SQLITE_TRANSIENT makes SQLite copy the bytes, which is needed because the text may be a
  // temporary, as in the const char* overload.
  if (stmt_) sqlite3_bind_text(stmt_, next_, v.data(), static_cast<int>(v.size()), SQLITE_TRANSIENT);
  ++next_;
  return *this;
}

Stmt& Stmt::bind(const std::optional<std::string>& v) { return v ? bind(*v) : bindNull(); }
Stmt& Stmt::bind(const std::optional<std::int64_t>& v) { return v ? bind(*v) : bindNull(); }

Stmt& Stmt::bindNull() {
  if (stmt_) sqlite3_bind_null(stmt_, next_);
  ++next_;
  return *this;
}

bool Stmt::step() {
  if (!stmt_) return false;
  int rc = sqlite3_step(stmt_);
  if (rc == SQLITE_ROW) return true;
  // The end of the rows and an error both return false, and only error_ tells them apart.
  if (rc != SQLITE_DONE) error_ = sqlite3_errmsg(db_);
  return false;
}

bool Stmt::run() {
  while (step()) {
  }
  return ok();
}

std::string Stmt::text(int col) const {
  auto p = sqlite3_column_text(stmt_, col);
  if (!p) return {};
  // The byte count is asked for after the text, since fetching the text may convert the value.
  // Using it also keeps embedded zero bytes.
  return std::string(reinterpret_cast<const char*>(p), static_cast<std::size_t>(sqlite3_column_bytes(stmt_, col)));
}

std::optional<std::string> Stmt::optText(int col) const {
  // The type is checked before any conversion, and it keeps NULL apart from an empty text.
  if (sqlite3_column_type(stmt_, col) == SQLITE_NULL) return std::nullopt;
  return text(col);
}

std::int64_t Stmt::integer(int col) const { return sqlite3_column_int64(stmt_, col); }

std::optional<std::int64_t> Stmt::optInt(int col) const {
  if (sqlite3_column_type(stmt_, col) == SQLITE_NULL) return std::nullopt;
  return integer(col);
}

Db::~Db() { sqlite3_close_v2(db_); }

std::optional<std::string> Db::open(const std::string& path) {
  // The file holds every text: only its owner may read it. SQLite gives the -wal and -shm
  // files the mode of the database file.
  if (path != ":memory:" && !path.empty()) {
    // Creating the file first means SQLite never creates it under a looser umask, and fchmod
    // tightens an existing one. A failure here is left for sqlite3_open_v2 to report.
    int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fd >= 0) {
      ::fchmod(fd, 0600);
      ::close(fd);
    }
  }
  if (sqlite3_open_v2(path.c_str(), &db_, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_FULLMUTEX,
                      nullptr) != SQLITE_OK) {
    std::string err = db_ ? sqlite3_errmsg(db_) : "out of memory";
    // SQLite usually hands back a handle even when opening fails, so it is closed, after its
    // message has been copied.
    sqlite3_close_v2(db_);
    db_ = nullptr;
    return err;
  }
  sqlite3_busy_timeout(db_, 5000);
  return std::nullopt;
}

std::optional<std::string> Db::exec(const char* sql) {
  char* msg = nullptr;
  if (sqlite3_exec(db_, sql, nullptr, nullptr, &msg) != SQLITE_OK) {
    std::string err = msg ? msg : "sqlite error";
    sqlite3_free(msg);
    return err;
  }
  return std::nullopt;
}

}  // namespace server
