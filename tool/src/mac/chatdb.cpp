#include "mac/chatdb.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <limits>

#include "mac/paths.h"
#include "mac/sqlite_rows.h"
#include "util/strings.h"
#include "util/subprocess.h"

namespace qp {
namespace {

constexpr int64_t kAppleEpochMs = 978307200000;  // 2001-01-01T00:00:00Z in Unix milliseconds
constexpr int64_t kNsPerMs = 1'000'000;
constexpr int64_t kYear9999Ms = 253402300799999;  // 9999-12-31T23:59:59.999Z

int64_t floorDiv(int64_t a, int64_t b) {
  int64_t q = a / b;
  if ((a % b != 0) && ((a < 0) != (b < 0))) --q;
  return q;
}

int64_t saturatingMul(int64_t a, int64_t b) {
  int64_t r = 0;
  if (__builtin_mul_overflow(a, b, &r)) {
    return ((a < 0) != (b < 0)) ? std::numeric_limits<int64_t>::min() : std::numeric_limits<int64_t>::max();
  }
  return r;
}

int64_t saturatingAdd(int64_t a, int64_t b) {
  int64_t r = 0;
  if (__builtin_add_overflow(a, b, &r))
    return b < 0 ? std::numeric_limits<int64_t>::min() : std::numeric_limits<int64_t>::max();
  return r;
}

std::string systemErrorText(int err) {
  std::string s = std::strerror(err);
  if (!s.empty()) s[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(s[0])));
  return s;
}

Error errOutputOverCap(size_t cap) { return makeError(fmt::format("sqlite3 output over {} bytes", cap)); }

bool plainIdentifier(std::string_view s) {
  if (s.empty()) return false;
  for (size_t i = 0; i < s.size(); ++i) {
    char c = s[i];
    bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_' || (i > 0 && c >= '0' && c <= '9');
    if (!ok) return false;
  }
  return true;
}

}  // namespace

Result<ChatDB> openChatDB(const std::string& path) { return openChatDBWith(path, systemPath(kSqlite3)); }

Result<ChatDB> openChatDBWith(const std::string& path, const std::string& sqlite) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    int err = errno;
    if (err == ENOENT) return unexpected(errChatMissing(path));
    std::string text = fmt::format("open {}: {}", path, systemErrorText(err));
    // macOS answers EPERM without Full Disk Access.
    if (err == EPERM || err == EACCES) return unexpected(errChatNoAccess(text));
    return fail(text);
  }
  struct stat st {};
  bool stated = ::fstat(fd, &st) == 0;
  ::close(fd);

  ChatDB db;
  db.Path = path;
  db.sqlite = sqlite;
  if (stated) {
    db.fileDev = static_cast<std::uint64_t>(st.st_dev);
    db.fileIno = static_cast<std::uint64_t>(st.st_ino);
  }
  auto cols = db.columns("message");
  if (!cols) return unexpected(cols.error());
  db.cols = std::move(*cols);
  for (const char* required : {"ROWID", "text", "handle_id", "is_from_me", "date"}) {
    if (!db.cols.contains(toLower(required))) {
      return fail(
          fmt::format("{} has no message.{} column; this does not look like a Messages database", path, required));
    }
  }
  auto chatCols = db.columns("chat");
  if (!chatCols) return unexpected(chatCols.error());
  db.chatCol = std::move(*chatCols);

  auto rows = db.query("SELECT COALESCE(MAX(date),0) AS d FROM message;");
  if (!rows) return unexpected(rows.error());
  int64_t d = rows->empty() ? 0 : rowInt(rows->front(), "d");
  db.dateNS = d == 0 || d > 1'000'000'000'000;
  return db;
}

bool ChatDB::stillSameFile() const {
  struct stat st {};
  if (::stat(Path.c_str(), &st) != 0) return false;
  return static_cast<std::uint64_t>(st.st_dev) == fileDev && static_cast<std::uint64_t>(st.st_ino) == fileIno;
}

Result<std::vector<Json>> ChatDB::query(const std::string& sql, bool* overCap) const {
  ProcessSpec call;
  call.program = sqlite;
  // A relative path that starts with "-" would be read as an option.
  std::string file = startsWith(Path, "-") ? "./" + Path : Path;
  // "-init /dev/null": a user's ~/.sqliterc (.eqp on, .stats on, .mode) would
  // otherwise mix its own output into every answer.
  call.args = {"-init", "/dev/null", "-readonly", "-json", "-bail", "-cmd", ".timeout 5000", file, sql};
  call.timeout = std::chrono::seconds(20);
  call.maxOutput = outputCap;
  auto run = runProcess(StopToken{}, call);
  if (!run) return unexpected(wrap("sqlite3", run.error()));
  if (auto runErr = processError(*run)) {
    std::string e = trim(run->err);
    std::string l = toLower(e);
    if (l.find("authorization denied") != std::string::npos || l.find("operation not permitted") != std::string::npos ||
        l.find("unable to open") != std::string::npos) {
      return unexpected(errChatNoAccess(e));
    }
    if (!e.empty()) return fail("sqlite3: " + e);
    return unexpected(wrap("sqlite3", *runErr));
  }
  if (overCap != nullptr) *overCap = run->outOverCap;
  if (run->outOverCap) return unexpected(errOutputOverCap(call.maxOutput));
  return readSqliteRows(run->out);
}

Result<std::set<std::string>> ChatDB::columns(std::string_view table) const {
  // Only the reader's own table names come here; refuse anything else outright.
  if (!plainIdentifier(table)) return fail(fmt::format("bad table name {}", quote(table)));
  auto rows = query(fmt::format("PRAGMA table_info({});", table));
  if (!rows) return unexpected(rows.error());
  std::set<std::string> names;
  for (const auto& row : *rows) names.insert(toLower(rowText(row, "name")));
  return names;
}

int64_t ChatDB::toAppleDate(SysTime t) const {
  int64_t rel = saturatingAdd(t.time_since_epoch().count(), -kAppleEpochMs);
  return dateNS ? saturatingMul(rel, kNsPerMs) : floorDiv(rel, 1000);
}

SysTime ChatDB::fromAppleDate(int64_t stored) const {
  if (stored == 0) return kZeroTime;
  int64_t ms = dateNS ? floorDiv(stored, kNsPerMs) : saturatingMul(stored, 1000);
  // Corrupt values stay inside the years every time formatter can write.
  // The clock's count is long long in libc++ and long in libstdc++: one type for all three.
  int64_t unixMs =
      std::clamp<int64_t>(saturatingAdd(ms, kAppleEpochMs), kZeroTime.time_since_epoch().count(), kYear9999Ms);
  return SysTime(std::chrono::milliseconds(unixMs));
}

}  // namespace qp
