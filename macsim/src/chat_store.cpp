#include "chat_store.h"

#include <cctype>
#include <chrono>
#include <random>
#include <sstream>
#include <vector>

#include <sqlite3.h>

#include "typedstream_writer.h"

namespace macsim {
namespace {

constexpr std::int64_t kAppleEpoch = 978307200;

std::string sqliteError(sqlite3* db, const std::string& what) {
  return what + ": " + (db ? sqlite3_errmsg(db) : "out of memory");
}

std::string newGuid() {
  static std::mt19937_64 rng{std::random_device{}()};
  std::uniform_int_distribution<int> d(0, 15);
  const char* hex = "0123456789ABCDEF";
  std::string g;
  for (int i = 0; i < 32; ++i) {
    if (i == 8 || i == 12 || i == 16 || i == 20) g.push_back('-');
    g.push_back(hex[d(rng)]);
  }
  return g;
}

// Statement with RAII finalisation.
class Stmt {
 public:
  Stmt(sqlite3* db, const std::string& sql) { sqlite3_prepare_v2(db, sql.c_str(), -1, &s_, nullptr); }
  ~Stmt() { sqlite3_finalize(s_); }
  Stmt(const Stmt&) = delete;
  Stmt& operator=(const Stmt&) = delete;
  explicit operator bool() const { return s_ != nullptr; }
  sqlite3_stmt* get() { return s_; }
  void text(int i, const std::string& v) {
    sqlite3_bind_text(s_, i, v.data(), static_cast<int>(v.size()), SQLITE_TRANSIENT);
  }
  void blob(int i, const std::string& v) {
    sqlite3_bind_blob(s_, i, v.data(), static_cast<int>(v.size()), SQLITE_TRANSIENT);
  }
  void integer(int i, std::int64_t v) { sqlite3_bind_int64(s_, i, v); }
  void null(int i) { sqlite3_bind_null(s_, i); }
  int step() { return sqlite3_step(s_); }

 private:
  sqlite3_stmt* s_ = nullptr;
};

std::expected<sqlite3*, std::string> openDb(const std::filesystem::path& file, int flags) {
  sqlite3* db = nullptr;
  if (sqlite3_open_v2(file.c_str(), &db, flags, nullptr) != SQLITE_OK) {
    std::string err = sqliteError(db, "open " + file.string());
    sqlite3_close(db);
    return std::unexpected(err);
  }
  sqlite3_busy_timeout(db, 10000);
  return db;
}

// Rolls back unless committed.
class Transaction {
 public:
  explicit Transaction(ChatStore& s) : s_(s) { ok_ = s_.exec("BEGIN IMMEDIATE").has_value(); }
  ~Transaction() {
    if (ok_ && !done_) (void)s_.exec("ROLLBACK");
  }
  Transaction(const Transaction&) = delete;
  Transaction& operator=(const Transaction&) = delete;
  bool ok() const { return ok_; }
  std::expected<void, std::string> commit() {
    done_ = true;
    return s_.exec("COMMIT");
  }

 private:
  ChatStore& s_;
  bool ok_ = false;
  bool done_ = false;
};

}  // namespace

std::int64_t appleNow(DateUnit unit) {
  auto now = std::chrono::system_clock::now().time_since_epoch();
  auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(now).count();
  if (unit == DateUnit::seconds) return ns / 1000000000 - kAppleEpoch;
  return ns - kAppleEpoch * 1000000000;
}

std::expected<ChatStore, std::string> ChatStore::open(const std::filesystem::path& file) {
  auto db = openDb(file, SQLITE_OPEN_READWRITE);
  if (!db) return std::unexpected(db.error());
  return ChatStore(*db);
}

std::expected<ChatStore, std::string> ChatStore::create(const std::filesystem::path& file,
                                                        const std::string& schemaSql) {
  auto db = openDb(file, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE);
  if (!db) return std::unexpected(db.error());
  ChatStore store(*db);
  // Messages keeps chat.db in write-ahead-log mode: new rows land in
  // chat.db-wal, and chat.db itself changes only at a checkpoint.
  if (auto r = store.exec("PRAGMA journal_mode=WAL"); !r) return std::unexpected(r.error());
  std::istringstream in(schemaSql);
  std::string line;
  while (std::getline(in, line)) {
    if (line.empty() || line.starts_with("--")) continue;
    if (line.starts_with("CREATE TABLE sqlite_sequence") || line.starts_with("CREATE TABLE sqlite_stat1")) continue;
    if (auto r = store.exec(line); !r) return std::unexpected(r.error());
  }
  return store;
}

ChatStore::ChatStore(ChatStore&& o) noexcept : db_(o.db_) { o.db_ = nullptr; }

ChatStore& ChatStore::operator=(ChatStore&& o) noexcept {
  if (this != &o) {
    sqlite3_close(db_);
    db_ = o.db_;
    o.db_ = nullptr;
  }
  return *this;
}

ChatStore::~ChatStore() { sqlite3_close(db_); }

std::expected<void, std::string> ChatStore::exec(const std::string& sql) {
  char* msg = nullptr;
  if (sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, &msg) != SQLITE_OK) {
    std::string err = msg ? msg : "sqlite error";
    sqlite3_free(msg);
    return std::unexpected(err);
  }
  return {};
}

std::set<std::string> ChatStore::columns(const std::string& table) {
  std::set<std::string> cols;
  Stmt st(db_, "PRAGMA table_info(" + table + ")");
  while (st && st.step() == SQLITE_ROW) {
    const unsigned char* name = sqlite3_column_text(st.get(), 1);
    std::string n = name ? reinterpret_cast<const char*>(name) : "";
    for (auto& c : n) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    cols.insert(n);
  }
  return cols;
}

bool ChatStore::hasColumn(const std::string& table, const std::string& column) {
  std::string lower = column;
  for (auto& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return columns(table).contains(lower);
}

std::expected<std::int64_t, std::string> ChatStore::insert(const NewMessage& m) {
  Transaction tx(*this);
  if (!tx.ok()) return std::unexpected(sqliteError(db_, "begin"));

  auto handleCols = columns("handle");
  std::int64_t handleId = 0;
  {
    Stmt q(db_, "SELECT ROWID FROM handle WHERE id = ?1 AND service = ?2");
    q.text(1, m.handle);
    q.text(2, m.service);
    if (q && q.step() == SQLITE_ROW) handleId = sqlite3_column_int64(q.get(), 0);
  }
  if (handleId == 0) {
    std::string sql = handleCols.contains("uncanonicalized_id")
                          ? "INSERT INTO handle (id, service, country, uncanonicalized_id) VALUES (?1, ?2, 'us', ?1)"
                          : "INSERT INTO handle (id, service) VALUES (?1, ?2)";
    Stmt ins(db_, sql);
    if (!ins) return std::unexpected(sqliteError(db_, "handle"));
    ins.text(1, m.handle);
    ins.text(2, m.service);
    if (ins.step() != SQLITE_DONE) return std::unexpected(sqliteError(db_, "handle"));
    handleId = sqlite3_last_insert_rowid(db_);
  }

  auto chatCols = columns("chat");
  std::string chatIdent = m.chatIdentifier.empty() ? m.handle : m.chatIdentifier;
  std::int64_t chatId = 0;
  {
    std::string sql = chatCols.contains("service_name")
                          ? "SELECT ROWID FROM chat WHERE chat_identifier = ?1 AND service_name = ?2"
                          : "SELECT ROWID FROM chat WHERE chat_identifier = ?1";
    Stmt q(db_, sql);
    q.text(1, chatIdent);
    if (chatCols.contains("service_name")) q.text(2, m.service);
    if (q && q.step() == SQLITE_ROW) chatId = sqlite3_column_int64(q.get(), 0);
  }
  if (chatId == 0) {
    const char* sep = m.chatStyle == 43 ? ";+;" : ";-;";
    std::vector<std::string> names{"guid", "chat_identifier"};
    std::vector<std::string> vals{m.service + sep + chatIdent, chatIdent};
    if (chatCols.contains("service_name")) names.push_back("service_name"), vals.push_back(m.service);
    std::string sql = "INSERT INTO chat (";
    std::string qs;
    for (std::size_t i = 0; i < names.size(); ++i) {
      sql += names[i] + ", ";
      qs += "?" + std::to_string(i + 1) + ", ";
    }
    sql += "style) VALUES (" + qs + std::to_string(m.chatStyle) + ")";
    Stmt ins(db_, sql);
    if (!ins) return std::unexpected(sqliteError(db_, "chat"));
    for (std::size_t i = 0; i < vals.size(); ++i) ins.text(static_cast<int>(i + 1), vals[i]);
    if (ins.step() != SQLITE_DONE) return std::unexpected(sqliteError(db_, "chat"));
    chatId = sqlite3_last_insert_rowid(db_);
  }
  {
    Stmt j(db_, "INSERT OR IGNORE INTO chat_handle_join (chat_id, handle_id) VALUES (?1, ?2)");
    j.integer(1, chatId);
    j.integer(2, handleId);
    if (!j || j.step() != SQLITE_DONE) return std::unexpected(sqliteError(db_, "chat_handle_join"));
  }

  // Only the columns this release of the schema has.
  auto cols = columns("message");
  struct Value {
    std::string name;
    enum { integer, text, blob, null } kind;
    std::int64_t i = 0;
    std::string s;
  };
  std::vector<Value> values;
  auto addInt = [&](const char* n, std::int64_t v) {
    if (cols.contains(n)) values.push_back({n, Value::integer, v, {}});
  };
  auto addText = [&](const char* n, const std::string& v) {
    if (cols.contains(n)) values.push_back({n, Value::text, 0, v});
  };
  if (m.rowid) addInt("rowid", *m.rowid);
  addText("guid", m.guid.empty() ? newGuid() : m.guid);
  if (m.text) {
    addText("text", *m.text);
  } else if (cols.contains("text")) {
    values.push_back({"text", Value::null, 0, {}});
  }
  if (cols.contains("attributedbody")) {
    if (m.body) {
      values.push_back({"attributedBody", Value::blob, 0, *m.body});
    } else if (m.withBody && m.text) {
      values.push_back({"attributedBody", Value::blob, 0, attributedBodyFor(*m.text)});
    }
  }
  addInt("handle_id", handleId);
  addText("service", m.service);
  addText("account", m.service == "iMessage" ? "e:" : "p:0");
  addInt("date", m.date);
  addInt("date_read", 0);
  addInt("date_delivered", m.dateDelivered);
  addInt("is_from_me", m.fromMe ? 1 : 0);
  addInt("is_sent", m.isSent ? 1 : 0);
  addInt("is_delivered", m.isDelivered ? 1 : 0);
  addInt("is_finished", 1);
  addInt("is_read", m.fromMe ? 1 : 0);
  addInt("error", m.error);
  addInt("item_type", m.itemType);
  addInt("associated_message_type", m.associatedType);
  addInt("cache_has_attachments", 0);

  std::string sql = "INSERT INTO message (";
  std::string qs;
  for (std::size_t i = 0; i < values.size(); ++i) {
    sql += (i ? ", " : "") + (values[i].name == "rowid" ? std::string("ROWID") : values[i].name);
    qs += (i ? ", ?" : "?") + std::to_string(i + 1);
  }
  sql += ") VALUES (" + qs + ")";
  std::int64_t rowid = 0;
  {
    Stmt ins(db_, sql);
    if (!ins) return std::unexpected(sqliteError(db_, "message"));
    for (std::size_t i = 0; i < values.size(); ++i) {
      int k = static_cast<int>(i + 1);
      switch (values[i].kind) {
        case Value::integer: ins.integer(k, values[i].i); break;
        case Value::text: ins.text(k, values[i].s); break;
        case Value::blob: ins.blob(k, values[i].s); break;
        case Value::null: ins.null(k); break;
      }
    }
    if (ins.step() != SQLITE_DONE) return std::unexpected(sqliteError(db_, "message"));
    rowid = sqlite3_last_insert_rowid(db_);
  }
  {
    bool withDate = columns("chat_message_join").contains("message_date");
    Stmt j(db_, withDate ? "INSERT INTO chat_message_join (chat_id, message_id, message_date) VALUES (?1, ?2, ?3)"
                         : "INSERT INTO chat_message_join (chat_id, message_id) VALUES (?1, ?2)");
    j.integer(1, chatId);
    j.integer(2, rowid);
    if (withDate) j.integer(3, m.date);
    if (!j || j.step() != SQLITE_DONE) return std::unexpected(sqliteError(db_, "chat_message_join"));
  }
  if (auto c = tx.commit(); !c) return std::unexpected(c.error());
  return rowid;
}

std::expected<void, std::string> ChatStore::markDelivered(std::int64_t rowid, std::int64_t date) {
  bool hasDate = hasColumn("message", "date_delivered");
  Stmt st(db_, hasDate ? "UPDATE message SET is_delivered = 1, date_delivered = ?2 WHERE ROWID = ?1"
                       : "UPDATE message SET is_delivered = 1 WHERE ROWID = ?1");
  if (!st) return std::unexpected(sqliteError(db_, "update"));
  st.integer(1, rowid);
  if (hasDate) st.integer(2, date);
  if (st.step() != SQLITE_DONE) return std::unexpected(sqliteError(db_, "update"));
  return {};
}

}  // namespace macsim
