#pragma once
// Writing Messages' database the way Messages does: handle, chat, message
// and the join tables, through libsqlite3 with a busy timeout so that the
// tool's concurrent sqlite3 reads never see a half-written message.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <set>
#include <string>

struct sqlite3;

namespace macsim {

enum class DateUnit { nanoseconds, seconds };

// Messages counts from 2001-01-01 UTC; "now" in the database's unit.
std::int64_t appleNow(DateUnit unit);

struct NewMessage {
  std::optional<std::int64_t> rowid;  // chosen by SQLite when absent
  std::string handle;                 // the other party's address
  std::string service = "SMS";        // "SMS", "iMessage", "RCS"
  std::optional<std::string> text;    // raw bytes; NULL when absent
  bool withBody = false;              // also store text as attributedBody
  std::optional<std::string> body;    // explicit attributedBody bytes
  bool fromMe = false;
  std::int64_t date = 0;              // in the database's unit
  bool isSent = false;
  bool isDelivered = false;
  std::int64_t dateDelivered = 0;
  std::int64_t error = 0;
  std::int64_t itemType = 0;
  std::int64_t associatedType = 0;
  std::string chatIdentifier;         // defaults to the handle
  std::int64_t chatStyle = 45;        // 45 one-to-one, 43 group
  std::string guid;                   // a fresh upper-case UUID when empty
};

class ChatStore {
 public:
  // Opens an existing database for writing; busy waits up to 10 s.
  static std::expected<ChatStore, std::string> open(const std::filesystem::path& file);
  // Creates a new database from a schema script (one statement a line, as
  // the fixtures are dumped; comment lines and SQLite's reserved tables are
  // skipped).
  static std::expected<ChatStore, std::string> create(const std::filesystem::path& file,
                                                      const std::string& schemaSql);

  ChatStore(ChatStore&& o) noexcept;
  ChatStore& operator=(ChatStore&& o) noexcept;
  ChatStore(const ChatStore&) = delete;
  ChatStore& operator=(const ChatStore&) = delete;
  ~ChatStore();

  // Inserts one message with its handle, chat and joins in one transaction;
  // returns its ROWID.
  std::expected<std::int64_t, std::string> insert(const NewMessage& m);
  // Marks a message delivered at `date`.
  std::expected<void, std::string> markDelivered(std::int64_t rowid, std::int64_t date);
  // Runs SQL without results.
  std::expected<void, std::string> exec(const std::string& sql);

  bool hasColumn(const std::string& table, const std::string& column);
  sqlite3* handle() { return db_; }

 private:
  explicit ChatStore(sqlite3* db) : db_(db) {}
  std::set<std::string> columns(const std::string& table);

  sqlite3* db_ = nullptr;
};

}  // namespace macsim
