#pragma once
#include <cstdint>
#include <string>

#include "util/timefmt.h"

namespace qp {

// One row of Messages' database as the relay sees it. Times are kZeroTime
// when the stored value is 0 (no date).
struct ChatMessage {
  int64_t RowID = 0;
  std::string GUID;      // empty when the database has no guid column
  std::string Handle;    // the other party's address, else the chat's identifier
  std::string Text;      // decoded from the text column or the archived body, at most kMaxTextBytes
  bool TextCut = false;  // the stored text was longer and Text is its start
  std::string Service;   // "SMS", "iMessage", "RCS", ... or empty
  SysTime Date = kZeroTime;
  bool FromMe = false;
  int64_t Error = 0;  // Messages' error number, 0 for none
  bool IsSent = false;
  bool IsDelivered = false;
  SysTime DateDelivered = kZeroTime;
  int64_t ItemType = 0;
  int64_t AssocType = 0;
  bool HasAttachments = false;
  bool GroupChat = false;  // chat style 43
};

}  // namespace qp
