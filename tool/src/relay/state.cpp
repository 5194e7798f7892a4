#include "relay/state.h"

#include <fmt/format.h>

#include <algorithm>
#include <chrono>

#include "config/private_json.h"

namespace qp {
namespace {

constexpr size_t kMaxResultsPerSync = 500;
constexpr size_t kMaxReceivedPerSync = 200;

std::string localDay(SysTime t) { return formatLocal(t, "%Y-%m-%d"); }

}  // namespace

Result<std::unique_ptr<State>> loadState(const std::string& path, State::Clock now) {
  auto bytes = readPrivateText(path);
  if (!bytes) {
    if (isKind(bytes.error(), ErrorKind::notFound)) return std::make_unique<State>(path, std::move(now));
    return unexpected(bytes.error());
  }
  if (auto plain = readPlainStateFile(*bytes)) return std::make_unique<State>(path, std::move(now), std::move(*plain));
  auto json = parsePrivateJSON(path, *bytes, stateFileShape());
  if (!json) return unexpected(json.error());
  return std::make_unique<State>(path, std::move(now), stateFileFromJson(*json));
}

Result<std::unique_ptr<State>> loadStateOrStartOver(const std::string& path, State::Clock now, std::string& notice) {
  auto state = loadState(path, now);
  if (state || !isKind(state.error(), ErrorKind::damaged)) return state;
  // Refusing to start would keep every text queued for this Mac waiting until
  // someone mends the file by hand; the file kept aside loses nothing.
  auto aside = setAsideDamaged(path, now());
  if (!aside) return unexpected(wrap(state.error().text(), aside.error()));
  notice = fmt::format("{}; moved it aside to {} and starting from an empty state", state.error().text(), *aside);
  return std::make_unique<State>(path, std::move(now));
}

Status State::saveLocked() {
  if (path_.empty() || frozen_) return {};
  if (guard_ && !guard_()) {
    frozen_ = true;
    return {};
  }
  std::string text = stateFileText(f_, lastSize_, std::move(saveBuffer_), &jobTexts_);
  lastSize_ = text.size();
  auto written = writePrivateText(path_, text);
  saveBuffer_ = std::move(text);
  return written;
}

void State::setSaveGuard(std::function<bool()> guard) {
  std::lock_guard lock(mu_);
  guard_ = std::move(guard);
}

void State::freeze() {
  std::lock_guard lock(mu_);
  frozen_ = true;
}

void State::holdTextLocked(JobRecord& r) {
  if (!r.final()) {
    heldText_.erase(r.ID);
    return;
  }
  if (r.RowID == 0 && r.WatchUntil > now_() && !r.Text.empty()) {
    heldText_[r.ID] = r.Text;
  } else if (r.RowID != 0 || !(r.WatchUntil > now_())) {
    heldText_.erase(r.ID);
  }
  r.Text.clear();
}

void State::pruneLocked() {
  SysTime now = now_();
  SysTime cutoff = now - std::chrono::hours(24);
  std::erase_if(f_.Jobs, [&](const auto& kv) {
    const JobRecord& r = kv.second;
    bool old = r.final() && r.HandledAt < cutoff && !(r.WatchUntil > now);
    if (old) jobTexts_.erase(kv.first);
    return old;
  });
  std::erase_if(heldText_, [&](const auto& kv) {
    auto it = f_.Jobs.find(kv.first);
    return it == f_.Jobs.end() || !(it->second.WatchUntil > now);
  });
}

std::optional<JobRecord> State::seen(const std::string& id) {
  std::lock_guard lock(mu_);
  pruneLocked();
  auto it = f_.Jobs.find(id);
  if (it == f_.Jobs.end()) return std::nullopt;
  return it->second;
}

Status State::put(JobRecord rec) {
  std::lock_guard lock(mu_);
  storeLocked(std::move(rec));
  return saveLocked();
}

Status State::put(JobRecord rec, const JobResult& result) {
  std::lock_guard lock(mu_);
  storeLocked(std::move(rec));
  f_.PendingResults.push_back(result);
  return saveLocked();
}

void State::storeLocked(JobRecord rec) {
  if (rec.HandledAt == kZeroTime) rec.HandledAt = now_();
  holdTextLocked(rec);
  std::string id = rec.ID;
  jobTexts_.erase(id);
  f_.Jobs[id] = std::move(rec);
}

Status State::update(const std::string& id, const std::function<bool(JobRecord&)>& change) {
  std::lock_guard lock(mu_);
  return changeLocked(id, change, nullptr);
}

Status State::settle(const std::string& id, const std::function<bool(JobRecord&)>& change, const JobResult& result) {
  std::lock_guard lock(mu_);
  return changeLocked(id, change, &result);
}

Status State::changeLocked(const std::string& id, const std::function<bool(JobRecord&)>& change,
                           const JobResult* result) {
  auto it = f_.Jobs.find(id);
  if (it == f_.Jobs.end()) return {};
  JobRecord& r = it->second;
  jobTexts_.erase(id);  // whatever change reports, the record is open to it
  if (r.final() && r.Text.empty()) {
    if (auto held = heldText_.find(id); held != heldText_.end()) r.Text = held->second;
  }
  bool changed = change(r);
  holdTextLocked(r);
  if (!changed) return {};
  if (result != nullptr) f_.PendingResults.push_back(*result);
  return saveLocked();
}

Status State::untieRows() {
  std::lock_guard lock(mu_);
  bool any = false;
  for (auto& [id, r] : f_.Jobs) {
    if (r.RowID == 0) continue;
    r.RowID = 0;
    jobTexts_.erase(id);
    any = true;
  }
  if (!any) return {};
  return saveLocked();
}

std::vector<JobRecord> State::open() {
  std::lock_guard lock(mu_);
  SysTime now = now_();
  std::vector<JobRecord> out;
  for (const auto& [id, r] : f_.Jobs) {
    if (r.Status == JobStatus::sending || r.Status == JobStatus::confirming || (r.final() && r.WatchUntil > now)) {
      out.push_back(r);
      if (auto held = heldText_.find(id); held != heldText_.end() && out.back().Text.empty()) {
        out.back().Text = held->second;
      }
    }
  }
  return out;
}

std::set<std::int64_t> State::claimed() {
  std::lock_guard lock(mu_);
  std::set<std::int64_t> out;
  for (const auto& [id, r] : f_.Jobs) {
    if (r.RowID != 0) out.insert(r.RowID);
    out.insert(r.Skip.begin(), r.Skip.end());
  }
  return out;
}

Status State::addResult(const std::string& id, JobStatus status, const std::string& error, const std::string& at) {
  std::lock_guard lock(mu_);
  f_.PendingResults.push_back({id, status, error, at});
  return saveLocked();
}

Status State::addReceived(const std::vector<Received>& items, std::int64_t highestRow) {
  std::lock_guard lock(mu_);
  f_.PendingReceived.insert(f_.PendingReceived.end(), items.begin(), items.end());
  if (!items.empty()) {
    std::string today = localDay(now_());
    if (today != f_.ReceivedDay) {
      f_.ReceivedDay = today;
      f_.ReceivedToday = 0;
    }
    f_.ReceivedToday += static_cast<long long>(items.size());
  }
  if (highestRow > f_.LastInboundRowID) f_.LastInboundRowID = highestRow;
  f_.InboundStarted = true;
  return saveLocked();
}

std::pair<std::int64_t, bool> State::inbound() {
  std::lock_guard lock(mu_);
  return {f_.LastInboundRowID, f_.InboundStarted};
}

Status State::setInbound(std::int64_t row) {
  std::lock_guard lock(mu_);
  f_.LastInboundRowID = row;
  f_.InboundStarted = true;
  return saveLocked();
}

PendingItems State::pending() {
  std::lock_guard lock(mu_);
  PendingItems p;
  size_t nr = std::min(f_.PendingResults.size(), kMaxResultsPerSync);
  size_t nv = std::min(f_.PendingReceived.size(), kMaxReceivedPerSync);
  p.results.assign(f_.PendingResults.begin(), f_.PendingResults.begin() + static_cast<long>(nr));
  p.received.assign(f_.PendingReceived.begin(), f_.PendingReceived.begin() + static_cast<long>(nv));
  return p;
}

bool State::hasPending() {
  std::lock_guard lock(mu_);
  return !f_.PendingResults.empty() || !f_.PendingReceived.empty();
}

Status State::ack(size_t results, size_t received) {
  if (results == 0 && received == 0) return {};
  std::lock_guard lock(mu_);
  results = std::min(results, f_.PendingResults.size());
  received = std::min(received, f_.PendingReceived.size());
  f_.PendingResults.erase(f_.PendingResults.begin(), f_.PendingResults.begin() + static_cast<long>(results));
  f_.PendingReceived.erase(f_.PendingReceived.begin(), f_.PendingReceived.begin() + static_cast<long>(received));
  return saveLocked();
}

Status State::synced(SysTime at, bool updateRequired) {
  std::lock_guard lock(mu_);
  SysTime previous = parseStateTime(f_.LastSyncAt);
  bool write = updateRequired != f_.UpdateRequired || at - previous >= std::chrono::seconds(60);
  f_.LastSyncAt = iso(at);
  f_.UpdateRequired = updateRequired;
  if (!write) return {};
  return saveLocked();
}

TodayCounts State::today(SysTime at) {
  std::lock_guard lock(mu_);
  std::string today = localDay(at);
  TodayCounts c;
  for (const auto& [id, r] : f_.Jobs) {
    if (r.At.empty()) continue;
    auto t = parseRFC3339(r.At);
    if (!t || localDay(*t) != today) continue;
    if (r.Status == JobStatus::sent || r.Status == JobStatus::delivered)
      ++c.sent;
    else if (r.Status == JobStatus::failed)
      ++c.failed;
  }
  c.received = f_.ReceivedDay == today ? f_.ReceivedToday : 0;
  return c;
}

std::pair<std::string, bool> State::lastSync() {
  std::lock_guard lock(mu_);
  return {f_.LastSyncAt, f_.UpdateRequired};
}

StateFile State::snapshot() {
  std::lock_guard lock(mu_);
  return f_;
}

}  // namespace qp
