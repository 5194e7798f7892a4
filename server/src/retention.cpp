/*
 * Removes old texts through the store and logs one line per sweep, with sweepIfDue as the hourly
 * gate in front of sweep.
 */
#include "retention.h"

namespace server {
namespace {

constexpr std::int64_t kDayMs = 24LL * 3600 * 1000;

std::string counted(std::int64_t n, const char* one, const char* many) {
  return std::to_string(n) + " " + (n == 1 ? one : many);
}

}  // namespace

std::string retentionLine(const RemovedCounts& removed, std::int64_t days) {
  return "retention: removed " + counted(removed.messages, "message", "messages") + " and " +
         counted(removed.received, "received text", "received texts") + " older than " + counted(days, "day", "days");
}

bool Retention::sweepIfDue(Store& store, std::int64_t nowMs) {
  if (days_ <= 0 || nowMs < nextMs_) return false;
  // Set before the sweep, so a failed one is tried again an hour later and not on the next call.
  nextMs_ = nowMs + kRetentionSweepMs;
  (void)sweep(store, nowMs);
  return true;
}

Outcome<RemovedCounts> Retention::sweep(Store& store, std::int64_t nowMs, std::int64_t days) {
  if (days <= 0) days = days_;
  if (days <= 0) return RemovedCounts{};
  // The cutoff needs 64 bits: 90 days are 7776000000 ms.
  auto removed = store.removeOlderThan(nowMs - days * kDayMs);
  if (log_) log_(removed ? retentionLine(*removed, days) : "retention: " + removed.error().message);
  return removed;
}

}  // namespace server
