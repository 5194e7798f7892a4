#pragma once
// The content of relay-state.json and its JSON form. The file's format is
// fixed here and nowhere else; `relay status` reads it through State.

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "api/records.h"
#include "util/json.h"
#include "util/json_shape.h"
#include "util/timefmt.h"

namespace qp {

// One job as the relay remembers it.
struct JobRecord {
  std::string ID;
  std::string To;
  std::string Text;
  std::string Status;
  std::string Error;
  std::string At;
  std::string DeliveredAt;
  std::string Service;
  std::vector<std::string> Tried;
  SysTime StartedAt = kZeroTime;
  std::int64_t RowID = 0;
  std::vector<std::int64_t> Skip;
  std::string Uncertain;
  std::string PrevError;
  SysTime WatchUntil = kZeroTime;
  SysTime HandledAt = kZeroTime;

  // "sent", "delivered" and "failed" are final.
  [[nodiscard]] bool final() const;
};

struct stateFile {
  std::int64_t LastInboundRowID = 0;
  bool InboundStarted = false;
  std::map<std::string, JobRecord> Jobs;  // ordered: written in ascending byte order
  std::vector<JobResult> PendingResults;  // not yet acknowledged, oldest first
  std::vector<Received> PendingReceived;
  std::string LastSyncAt;
  bool UpdateRequired = false;
  std::string ReceivedDay;
  long long ReceivedToday = 0;
};

[[nodiscard]] Json toJson(const JobRecord& j);
[[nodiscard]] Json toJson(const stateFile& f);
// The file's bytes: the same as toJson(f) written with two-space indentation
// and a final newline, without building the whole document first (a save
// with thousands of remembered jobs would spend most of its time there).
[[nodiscard]] std::string stateFileText(const stateFile& f);
[[nodiscard]] JobRecord jobRecordFromJson(const Json& j);
[[nodiscard]] stateFile stateFileFromJson(const Json& j);
// What relay-state.json must look like to be read: anything else is damage,
// never an empty state.
[[nodiscard]] const JsonShape& stateFileShape();

// A point in time as the state file writes it: UTC RFC 3339, fraction without
// trailing zeros; the unset time is "0001-01-01T00:00:00Z".
[[nodiscard]] std::string stateTime(SysTime t);
// Reads such a text; anything unreadable is the unset time.
[[nodiscard]] SysTime parseStateTime(const std::string& text);

}  // namespace qp
