#pragma once
// Test kit for the simulated Mac: prepares a root that the tool is pointed
// at with QUILLPOST_SYSTEM_ROOT, and lets a test script Messages and read
// back what the tool did.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "chat_store.h"
#include "handover_log.h"

struct sqlite3;

namespace macsim {

using Status = std::expected<void, std::string>;

// Which real chat.db schema the root's database is created from.
enum class ChatSchema {
  modern,      // full dump with indexes and triggers; nanosecond dates
  modern2025,  // 2025 tables only (no indexes/triggers); nanosecond dates
  osx2015,     // OS X 2015; dates in seconds; no associated_message_* columns
  bare,        // not from a Mac: only the columns a reader requires
};

// "modern", "2025", "2015" or "bare".
std::optional<ChatSchema> parseChatSchema(std::string_view name);

// Where Messages.app is installed in the root.
enum class MessagesApp { system, applications, both, none };

// A text that arrives on the Mac.
struct IncomingText {
  std::string from;                   // the sender's address, stored as given
  std::string text;                   // raw bytes (may be invalid UTF-8)
  std::string service = "SMS";
  bool bodyOnly = false;              // text column NULL, text only in attributedBody
  std::optional<std::int64_t> rowid{};  // a chosen ROWID (e.g. above 2^53)
  std::optional<std::int64_t> date{};   // stored units; now when absent
  std::string chat{};                   // a group chat's identifier (style 43)
};

// One row of table message as stored, with its handle.
struct StoredMessage {
  std::int64_t rowid = 0;
  std::string handle;
  std::optional<std::string> text;  // NULL stays absent
  bool hasBody = false;             // attributedBody is set
  std::string service;
  bool fromMe = false;
  bool isSent = false;
  bool isDelivered = false;
  std::int64_t error = 0;
  std::int64_t date = 0;
  std::int64_t dateDelivered = 0;
};

// While alive, holds an exclusive lock on chat.db: readers get "database is
// locked" after their busy timeout.
class ChatLock {
 public:
  ChatLock(ChatLock&& o) noexcept : db_(std::exchange(o.db_, nullptr)) {}
  ChatLock& operator=(ChatLock&&) = delete;
  ChatLock(const ChatLock&) = delete;
  ChatLock& operator=(const ChatLock&) = delete;
  ~ChatLock();
  void release();

 private:
  friend class MacSim;
  explicit ChatLock(sqlite3* db) : db_(db) {}
  sqlite3* db_ = nullptr;
};

class MacSim {
 public:
  // Builds a fresh root in `root` (created when missing): tool links, the
  // real sqlite3, Messages.app, a home with Library/Messages/chat.db from
  // `schema`, and a scenario of a healthy Mac.
  static std::expected<MacSim, std::string> create(const std::filesystem::path& root,
                                                   ChatSchema schema = ChatSchema::modern);
  // Attaches to a root made earlier by create.
  static std::expected<MacSim, std::string> open(const std::filesystem::path& root);

  const std::filesystem::path& root() const { return root_; }
  std::filesystem::path home() const;
  std::filesystem::path chatDB() const;
  std::filesystem::path scenarioPath() const;
  std::filesystem::path handoverLogPath() const;
  // A macOS path inside the root, e.g. path("/usr/bin/osascript").
  std::filesystem::path path(std::string_view macPath) const;
  DateUnit dateUnit() const;

  // The environment to give the tool: QUILLPOST_SYSTEM_ROOT, HOME and, when
  // chat.db is not at the home's default place, QUILLPOST_CHAT_DB.
  std::vector<std::pair<std::string, std::string>> environment() const;

  nlohmann::json scenario() const;
  Status writeScenario(const nlohmann::json& scenario);
  // Merges `patch` into the scenario (RFC 7386: null removes a key).
  Status editScenario(const nlohmann::json& patch);
  // What Messages does with the next hand-overs, e.g. {"mode":"fail","osaError":-1743}.
  Status setSend(const nlohmann::json& behaviour);
  // Behaviours used one per hand-over, before "send" applies again.
  Status queueSends(const nlohmann::json& behaviours);

  Status setMessagesApp(MessagesApp where);

  std::expected<std::int64_t, std::string> insertIncoming(const IncomingText& in);
  // Any row: arbitrary ROWID, from me or not, raw text bytes, error numbers.
  std::expected<std::int64_t, std::string> insertRow(const NewMessage& row);
  // Marks a row delivered now.
  Status markDelivered(std::int64_t rowid);
  // Rows of table message in ROWID order.
  std::expected<std::vector<StoredMessage>, std::string> messages() const;

  std::expected<ChatLock, std::string> lockChatDB();

  // Every hand-over to the simulated Messages so far.
  std::vector<Handover> handovers() const;

 private:
  explicit MacSim(std::filesystem::path root) : root_(std::move(root)) {}
  std::filesystem::path root_;
};

}  // namespace macsim
