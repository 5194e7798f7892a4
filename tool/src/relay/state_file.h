#pragma once
// The content of relay-state.json and its JSON form. The file's format is
// fixed here and nowhere else; `relay status` reads it through State.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "api/job_status.h"
#include "api/records.h"
#include "mac/service.h"
#include "util/json.h"
#include "util/json_fields.h"
#include "util/json_shape.h"
#include "util/timefmt.h"

namespace qp {

// One job as the relay remembers it.
struct JobRecord {
  std::string ID;
  std::string To;
  std::string Text;
  Named<JobStatus> Status;
  std::string Error;
  std::string At;
  std::string DeliveredAt;
  Named<qp::Service> Service;
  std::vector<Named<qp::Service>> Tried;  // the services of each hand-over, in order
  SysTime StartedAt = kZeroTime;
  std::int64_t RowID = 0;
  std::vector<std::int64_t> Skip;
  std::string Uncertain;
  std::string PrevError;
  SysTime WatchUntil = kZeroTime;
  SysTime HandledAt = kZeroTime;

  [[nodiscard]] bool final() const { return isFinal(Status.value()); }
};

// A point in time as the state file writes it: UTC RFC 3339, fraction without
// trailing zeros; the unset time is "0001-01-01T00:00:00Z".
[[nodiscard]] std::string stateTime(SysTime t);
// The same into out, which holds kStateTimeMax characters; returns how many.
inline constexpr size_t kStateTimeMax = 40;
size_t formatStateTime(SysTime t, char* out);
// Reads such a text; anything unreadable is the unset time.
[[nodiscard]] SysTime parseStateTime(std::string_view text);

template <typename V, RecordOf<JobRecord> R>
void fields(V& v, R& r) {
  v.text("id", r.ID);
  v.text("to", r.To);
  v.text("text", r.Text, Omit::whenEmpty);
  v.named("status", r.Status);
  v.text("error", r.Error, Omit::whenEmpty);
  v.text("at", r.At, Omit::whenEmpty);
  v.text("deliveredAt", r.DeliveredAt, Omit::whenEmpty);
  v.named("service", r.Service, Omit::whenEmpty);
  v.list("tried", r.Tried, Omit::whenEmpty);
  v.converted("startedAt", r.StartedAt, stateTime, parseStateTime);
  v.integer("rowId", r.RowID, Omit::whenEmpty);
  v.list("skip", r.Skip, Omit::whenEmpty);
  v.text("uncertain", r.Uncertain, Omit::whenEmpty);
  v.text("prevError", r.PrevError, Omit::whenEmpty);
  v.converted("watchUntil", r.WatchUntil, stateTime, parseStateTime);
  v.converted("handledAt", r.HandledAt, stateTime, parseStateTime);
}

struct StateFile {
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
[[nodiscard]] Json toJson(const StateFile& f);
// The file's bytes: the same as toJson(f) written with two-space indentation
// and a final newline, written straight into one buffer without any document
// (a save with thousands of remembered jobs would spend most of its time
// building one). sizeHint, the size of the previous save, sizes the buffer;
// `buffer`, the previous save's text, lends its memory (not its content).
// `jobTexts`, when given, holds the written text of jobs that have not changed
// since: a job found there is copied, any other is written and added. Whoever
// changes a job removes its entry.
using JobTexts = std::unordered_map<std::string, std::string>;
[[nodiscard]] std::string stateFileText(const StateFile& f, size_t sizeHint = 0, std::string buffer = {},
                                        JobTexts* jobTexts = nullptr);
[[nodiscard]] JobRecord jobRecordFromJson(const Json& j);
[[nodiscard]] StateFile stateFileFromJson(const Json& j);
// The file as this relay writes it, read straight into the records. Anything
// else (invalid UTF-8, text the general reader mends, a repeated or unknown
// key, a value the shape refuses) gives nullopt: parseJson, the shape and
// stateFileFromJson then decide, so the records are always theirs.
[[nodiscard]] std::optional<StateFile> readPlainStateFile(std::string_view text);
// What relay-state.json must look like to be read: anything else is damage,
// never an empty state.
[[nodiscard]] const JsonShape& stateFileShape();

}  // namespace qp
