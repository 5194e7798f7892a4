/*
 * Runs a loop on its own thread that marks silent devices offline, sends due webhook deliveries,
 * then sleeps until the next of these is due. start() hooks poke() into the store so that new work
 * cuts the sleep short. stop() sets the flag, joins the thread and only then removes the hook, so
 * the store must outlive this object. Due times and results live in the store; the loop itself
 * keeps only the time of its next device sweep.
 */
#include "webhook_worker.h"

#include <algorithm>
#include <chrono>
#include <random>
#include <set>

#include "time_util.h"
#include "webhook_sender.h"

namespace server {
namespace {

constexpr std::int64_t kIdlePollMs = 1000;  // the data file may change under another process
constexpr std::size_t kBatch = 50;
constexpr double kJitter = 0.2;  // a retry waits its step of the schedule ±20 %

}  // namespace

WebhookWorker::WebhookWorker(Store& store, WebhookOptions opts, std::function<void(const std::string&)> log)
    : store_(store), opts_(std::move(opts)), log_(std::move(log)) {}

WebhookWorker::~WebhookWorker() { stop(); }

void WebhookWorker::start() {
  store_.setWebhookNotify([this] { poke(); });
  thread_ = std::thread([this] { run(); });
}

void WebhookWorker::stop() {
  {
    // The flag is atomic, yet it is set under the lock: otherwise it could change between the
    // worker's check of its wait condition and its sleep, and the notify would be lost.
    std::lock_guard lock(mu_);
    stopping_ = true;
  }
  cv_.notify_all();
  if (thread_.joinable()) thread_.join();
  store_.setWebhookNotify(nullptr);
}

void WebhookWorker::poke() {
  {
    std::lock_guard lock(mu_);
    poked_ = true;
  }
  cv_.notify_all();
}

// A count of 1 takes the first entry, so a schedule of 3 entries allows 4 attempts in all. A base
// of 10000 ms gives a wait between 8000 and 12000 ms.
std::optional<std::int64_t> WebhookWorker::retryDelay(std::int64_t attemptsMade) {
  if (attemptsMade < 1 || attemptsMade > static_cast<std::int64_t>(opts_.retryScheduleMs.size())) return std::nullopt;
  const std::int64_t base = opts_.retryScheduleMs[static_cast<std::size_t>(attemptsMade - 1)];
  static thread_local std::mt19937_64 rng{std::random_device{}()};
  std::uniform_real_distribution<double> spread(1.0 - kJitter, 1.0 + kJitter);
  return std::max<std::int64_t>(0, static_cast<std::int64_t>(static_cast<double>(base) * spread(rng)));
}

void WebhookWorker::deliverDue() {
  // An endpoint that failed is left alone for the rest of the round, so one slow
  // receiver does not hold up the others for a whole batch.
  std::set<std::string> failed;
  for (const auto& d : store_.dueWebhooks(nowMs(), kBatch)) {
    if (stopping_) return;
    if (failed.count(d.endpointId)) continue;
    const std::int64_t now = nowMs();
    WebhookAttempt a = sendWebhook(d, opts_, now / 1000, stopping_);
    if (a.errorKind == "stopped") return;  // not an attempt: tried again after the restart
    if (!a.ok()) failed.insert(d.endpointId);
    // d.attempts does not yet include the attempt just made.
    const auto retry = a.ok() ? std::nullopt : retryDelay(d.attempts + 1);
    const std::string kind = a.ok() ? "" : a.errorKind + (a.httpStatus ? " " + std::to_string(a.httpStatus) : "");
    if (!a.ok() && !retry)
      log_("webhooks: gave up " + d.webhookId + " (" + d.type + ") to " + d.endpointId + " after " +
           std::to_string(d.attempts + 1) + " attempts: " + kind);
    if (store_.finishWebhookAttempt(d, a, nowMs(), retry, opts_.disableAfter))
      log_("webhooks: endpoint " + d.endpointId + " turned off after " + std::to_string(opts_.disableAfter) +
           " failed attempts in a row (last: " + kind + ")");
  }
}

void WebhookWorker::run() {
  while (!stopping_) {
    const std::int64_t now = nowMs();
    if (now >= nextDeviceSweepMs_) {
      const std::int64_t offlineMs = opts_.offlineAfterSeconds * 1000;
      store_.markOfflineDevices(now, offlineMs);
      // Sweeps four times per offline period, within 100 ms to 10 s: a period of 2 s gives 500 ms,
      // one of 60 s gives 10 s instead of 15.
      nextDeviceSweepMs_ = now + std::clamp<std::int64_t>(offlineMs / 4, 100, kIdlePollMs * 10);
    }
    deliverDue();
    std::int64_t wait = std::min(kIdlePollMs, std::max<std::int64_t>(0, nextDeviceSweepMs_ - nowMs()));
    if (auto next = store_.nextWebhookDue()) wait = std::min(wait, std::max<std::int64_t>(0, *next - nowMs()));
    std::unique_lock lock(mu_);
    cv_.wait_for(lock, std::chrono::milliseconds(wait), [this] { return stopping_ || poked_; });
    // Cleared under the lock after the wait, so a poke that came during deliverDue() is still set
    // and ends the wait at once.
    poked_ = false;
  }
}

}  // namespace server
