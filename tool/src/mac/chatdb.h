#pragma once
// Reading Messages' database through the system's sqlite3 tool (read-only,
// JSON output); no database library is linked. A ChatDB holds no open file
// or process: it describes where and how to ask, and is immutable after
// opening, so it may be shared between threads.

#include <cstdint>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "mac/chat_message.h"
#include "mac/chat_reader.h"
#include "util/error.h"
#include "util/json.h"
#include "util/subprocess.h"
#include "util/timefmt.h"

namespace qp {

// The most of a message's text the reader takes, in bytes: the bound `send`
// puts on its own texts. A longer text is cut at a character boundary.
inline constexpr size_t kMaxTextBytes = 65'536;
// The most of an archived body read: the text plus room for the archive's header.
inline constexpr size_t kMaxBodyBytes = kMaxTextBytes + 1024;

class ChatDB : public ChatReader {
 public:
  std::string Path;                            // the database file
  std::string sqlite;                          // the sqlite3 tool
  std::set<std::string> cols;                  // lower-cased columns of table message
  std::set<std::string> chatCol;               // lower-cased columns of table chat
  bool dateNS = true;                          // dates in nanoseconds (else seconds)
  size_t outputCap = ProcessSpec{}.maxOutput;  // most output taken from one run of the tool
  std::uint64_t fileDev = 0;                   // the file opened, to notice it being replaced
  std::uint64_t fileIno = 0;

  [[nodiscard]] FileID fileID() const override { return {fileDev, fileIno}; }
  // Whether Path still names the file that was opened; false also when it
  // cannot be looked at.
  [[nodiscard]] bool stillSameFile() const override;

  // One run of the tool (20 s deadline of its own, no rc file read): the rows
  // as JSON objects, numbers exact. Access refusals are chatNoAccess-kind
  // errors; an output over the runner's cap fails ("output over N bytes")
  // without being parsed.
  // overCap, when given, tells whether that was the failure.
  [[nodiscard]] Result<std::vector<Json>> query(const std::string& sql, bool* overCap = nullptr) const;
  // Lower-cased column names of one of the reader's own tables.
  [[nodiscard]] Result<std::set<std::string>> columns(std::string_view table) const;

  // Messages counts from 2001-01-01 UTC in the database's unit; 0 is "no date".
  [[nodiscard]] int64_t toAppleDate(SysTime t) const;
  [[nodiscard]] SysTime fromAppleDate(int64_t stored) const;

  // The select list shared by every message query, with constants in place
  // of optional columns this database lacks.
  [[nodiscard]] std::string selectList() const;
  [[nodiscard]] std::vector<ChatMessage> scan(const std::vector<Json>& rows) const;

  // Highest row id of table message, 0 when empty.
  [[nodiscard]] Result<int64_t> maxRowID() const override;
  // Received messages with row ids above `after`, ascending, at most `limit`;
  // when that many rows would overflow the tool's output, fewer (at least one).
  [[nodiscard]] Result<std::vector<ChatMessage>> incoming(int64_t after, int limit) const override;
  // Messages sent from this Mac dated at or after `since`, ascending row id;
  // fewer than `limit` as for Incoming.
  [[nodiscard]] Result<std::vector<ChatMessage>> outgoingSince(SysTime since, int limit) const override;
  // Those messages, ascending row id; an empty list runs nothing. A list
  // whose answer would overflow the tool's output is asked for in parts.
  [[nodiscard]] Result<std::vector<ChatMessage>> byRowIDs(const std::vector<int64_t>& ids) const override;
  // Messages of service "SMS", "iMessage" or "RCS" dated at or after `since`;
  // any other service fails before SQL is built. No service column gives 0.
  [[nodiscard]] Result<int64_t> countSince(std::string_view service, SysTime since) const;
};

// Opens with the system's sqlite3 (systemPath of /usr/bin/sqlite3).
[[nodiscard]] Result<ChatDB> openChatDB(const std::string& path);
// Checks the file can be read (chatMissing / chatNoAccess kinds), probes the
// columns, checks the required ones and detects the date unit.
[[nodiscard]] Result<ChatDB> openChatDBWith(const std::string& path, const std::string& sqlite);

// Row readers: integers stay exact to 64 bits; absent or null gives 0 / "".
[[nodiscard]] int64_t rowInt(const Json& row, std::string_view label);
[[nodiscard]] std::string rowText(const Json& row, std::string_view label);

}  // namespace qp
