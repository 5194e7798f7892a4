#pragma once
// The retention sweep: at start and then every hour, texts older than the retention
// period are removed and the count is logged.

#include <cstdint>
#include <functional>
#include <string>

#include "store.h"

namespace server {

inline constexpr std::int64_t kRetentionSweepMs = 3600LL * 1000;

class Retention {
 public:
  // days 0 keeps everything; log takes one line without its newline.
  Retention(std::int64_t days, std::function<void(const std::string&)> log) : days_(days), log_(std::move(log)) {}

  // Sweeps when a sweep is due (the first call always is); false when none was.
  bool sweepIfDue(Store& store, std::int64_t nowMs);
  // Sweeps now and logs the line; the counts, or the store's error. days 0 means the
  // setting's (and nothing is removed when that is 0 too).
  Outcome<RemovedCounts> sweep(Store& store, std::int64_t nowMs, std::int64_t days = 0);

  std::int64_t days() const { return days_; }

 private:
  std::int64_t days_;
  std::function<void(const std::string&)> log_;
  std::int64_t nextMs_ = 0;
};

// "retention: removed 3 messages and 1 received text older than 90 days"
std::string retentionLine(const RemovedCounts& removed, std::int64_t days);

}  // namespace server
