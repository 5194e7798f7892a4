#pragma once
// What the relay reads from Messages' database, as an interface: ChatDB
// answers it through the sqlite3 tool, a test world from rows it holds.
// A reader is immutable once opened and may be shared between threads.

#include <cstdint>
#include <utility>
#include <vector>

#include "mac/chat_message.h"
#include "util/error.h"
#include "util/timefmt.h"

namespace qp {

class ChatReader {
 public:
  using FileID = std::pair<std::uint64_t, std::uint64_t>;  // device and inode

  virtual ~ChatReader() = default;

  // The file that was opened, to notice another one put at its path.
  [[nodiscard]] virtual FileID fileID() const = 0;
  // Whether the path still names the file that was opened; false also when
  // it cannot be looked at.
  [[nodiscard]] virtual bool stillSameFile() const = 0;

  // Highest row id of table message, 0 when empty.
  [[nodiscard]] virtual Result<int64_t> maxRowID() const = 0;
  // Received messages with row ids above `after`, ascending, at most `limit`.
  [[nodiscard]] virtual Result<std::vector<ChatMessage>> incoming(int64_t after, int limit) const = 0;
  // Messages sent from this Mac dated at or after `since`, ascending row id,
  // at most `limit`.
  [[nodiscard]] virtual Result<std::vector<ChatMessage>> outgoingSince(SysTime since, int limit) const = 0;
  // Those messages, ascending row id; an empty list asks nothing.
  [[nodiscard]] virtual Result<std::vector<ChatMessage>> byRowIDs(const std::vector<int64_t>& ids) const = 0;

 protected:
  ChatReader() = default;
  ChatReader(const ChatReader&) = default;
  ChatReader& operator=(const ChatReader&) = default;
  ChatReader(ChatReader&&) = default;
  ChatReader& operator=(ChatReader&&) = default;
};

}  // namespace qp
