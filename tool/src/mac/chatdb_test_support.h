#pragma once
// Test support (included by tests only): a real SQLite file made from one of
// the real chat.db schemas in the test data, written through the real sqlite3.

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "temp_dir.h"
#include "util/stop_token.h"
#include "util/subprocess.h"

namespace qp::testing {

inline constexpr const char* kRealSqlite3 = "/usr/bin/sqlite3";

inline std::string readTestData(const std::string& name) {
  std::ifstream in(std::string(QP_TEST_DATA_DIR) + "/" + name, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

inline std::string readFile(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// A fresh folder under the system's temporary folder, removed with the object.
struct TempDir {
  qp::testsupport::TempDir folder{"qp-mac"};
  std::filesystem::path path = folder.dir();
};

// Runs SQL on the database through the real sqlite3; returns stderr on failure.
inline std::string runSql(const std::filesystem::path& db, const std::string& sql) {
  ProcessSpec call;
  call.program = kRealSqlite3;
  call.args = {"-bail", db.string()};
  call.input = sql;
  call.timeout = std::chrono::seconds(30);
  auto r = runProcess(qp::StopToken{}, call);
  if (!r) return r.error().text();
  if (!r->success()) return "sqlite3 failed: " + r->err;
  return {};
}

// Creates `db` from a schema file of the test data, skipping the tables that
// SQLite reserves for itself.
inline std::string createFromSchema(const std::filesystem::path& db, const std::string& schemaFile) {
  std::istringstream in(readTestData(schemaFile));
  std::string line, sql;
  while (std::getline(in, line)) {
    if (line.starts_with("--") || line.starts_with("CREATE TABLE sqlite_sequence") ||
        line.starts_with("CREATE TABLE sqlite_stat1")) {
      continue;
    }
    sql += line + "\n";
  }
  return runSql(db, sql);
}

}  // namespace qp::testing
