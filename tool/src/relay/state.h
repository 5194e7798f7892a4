#pragma once
// The relay's memory, kept in relay-state.json: jobs handled recently (so none
// is sent twice), results and inbound texts the server has not acknowledged,
// the inbound position, the last sync and today's received counter. Every
// operation holds the lock for its whole run, file write included; "saves"
// means the whole file is rewritten before the operation returns.

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "relay/state_file.h"
#include "util/error.h"
#include "util/timefmt.h"

namespace qp {

struct TodayCounts {
  long long sent = 0;
  long long failed = 0;
  long long received = 0;
};

struct PendingItems {
  std::vector<JobResult> results;
  std::vector<Received> received;
};

class State {
 public:
  using Clock = std::function<SysTime()>;
  // An empty path keeps the state in memory only.
  State(std::string path, Clock now, StateFile f = {})
      : path_(std::move(path)), now_(std::move(now)), f_(std::move(f)) {}

  // Forgets old final jobs first, then returns a copy of the record; never saves.
  [[nodiscard]] std::optional<JobRecord> seen(const std::string& id);
  // Stores the record whole (HandledAt set when unset, text dropped when final); saves.
  Status put(JobRecord rec);
  // A record that is final as it is stored (a dry run) and the result it reports,
  // saved in one write.
  Status put(JobRecord rec, const JobResult& result);
  // Calls change on the stored record; saves only when it reports a change.
  Status update(const std::string& id, const std::function<bool(JobRecord&)>& change);
  // An outcome: the change and the result it reports, saved in one write, so
  // that a crash can never keep one without the other. The result is added
  // only when the job is remembered and the change reports a change.
  Status settle(const std::string& id, const std::function<bool(JobRecord&)>& change, const JobResult& result);
  // Jobs that still need attention: sending, confirming, or final and still
  // watched. A watched job that was reported sent before its row turned up
  // carries its text here although the file no longer holds it.
  [[nodiscard]] std::vector<JobRecord> open();
  // Every row tied to a remembered job: its current row and the rows of its
  // earlier attempts.
  [[nodiscard]] std::set<std::int64_t> claimed();
  // Forgets every job's current row (Messages' database was replaced); the
  // rows of earlier attempts stay skipped.
  Status untieRows();
  Status addResult(const std::string& id, JobStatus status, const std::string& error, const std::string& at);
  Status addReceived(const std::vector<Received>& items, std::int64_t highestRow);
  [[nodiscard]] std::pair<std::int64_t, bool> inbound();
  Status setInbound(std::int64_t row);
  // At most 500 results and 200 received items, oldest first.
  [[nodiscard]] PendingItems pending();
  [[nodiscard]] bool hasPending();
  Status ack(size_t results, size_t received);
  Status synced(SysTime at, bool updateRequired);
  [[nodiscard]] TodayCounts today(SysTime at);
  [[nodiscard]] std::pair<std::string, bool> lastSync();

  // A copy of the whole content, for tests and status.
  [[nodiscard]] StateFile snapshot();

  // Asked under the lock before every write; false means the file is no
  // longer this process's to write: nothing is written from then on.
  void setSaveGuard(std::function<bool()> guard);
  // Nothing is written from now on; the content stays in memory.
  void freeze();

 private:
  Status saveLocked();
  void pruneLocked();

  std::mutex mu_;
  std::string path_;
  Clock now_;
  StateFile f_;
  std::function<bool()> guard_;
  bool frozen_ = false;
  size_t lastSize_ = 0;     // of the last save: the next one's buffer
  std::string saveBuffer_;  // the last save's text, its memory reused by the next
  JobTexts jobTexts_;       // the text of each job unchanged since the last save
  // The texts of watched jobs reported sent without a row, kept in memory
  // only (a final job's text never goes to disk) so their own late row can
  // still be recognised.
  std::map<std::string, std::string> heldText_;
  void holdTextLocked(JobRecord& r);
  void storeLocked(JobRecord rec);
  // update's work, adding the result (when given) in the same save.
  Status changeLocked(const std::string& id, const std::function<bool(JobRecord&)>& change, const JobResult* result);
};

// Reads the file; a missing file is an empty state, any other error is returned.
[[nodiscard]] Result<std::unique_ptr<State>> loadState(const std::string& path, State::Clock now);
// loadState for the running relay: a damaged file (not JSON, not of the state's
// shape, too large) is moved aside under a dated name and the state starts
// empty, with `notice` set to the log line that says so. Other errors (a
// file that cannot be opened or is not ours to read) are returned.
[[nodiscard]] Result<std::unique_ptr<State>> loadStateOrStartOver(const std::string& path, State::Clock now,
                                                                  std::string& notice);

}  // namespace qp
