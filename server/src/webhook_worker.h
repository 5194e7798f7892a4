#pragma once
// The delivery worker: a thread of its own that sends due webhook deliveries one at a
// time, schedules retries with exponential back-off and jitter, turns off endpoints
// after a run of failures, and reports devices that stopped checking in.

#include <atomic>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

#include "store.h"
#include "webhook_types.h"

namespace server {

class WebhookWorker {
 public:
  // log takes one line without its newline; it never sees a secret or a payload.
  WebhookWorker(Store& store, WebhookOptions opts, std::function<void(const std::string&)> log);
  ~WebhookWorker();
  WebhookWorker(const WebhookWorker&) = delete;
  WebhookWorker& operator=(const WebhookWorker&) = delete;

  void start();
  // Ends an attempt in flight and joins the thread; idempotent.
  void stop();
  // Something was queued: look now rather than at the next poll.
  void poke();

 private:
  void run();
  void deliverDue();
  // The wait before the next attempt, or nothing when the schedule is used up.
  std::optional<std::int64_t> retryDelay(std::int64_t attemptsMade);

  Store& store_;
  WebhookOptions opts_;
  std::function<void(const std::string&)> log_;
  std::thread thread_;
  std::mutex mu_;
  std::condition_variable cv_;
  bool poked_ = false;
  std::atomic<bool> stopping_{false};
  std::int64_t nextDeviceSweepMs_ = 0;
};

}  // namespace server
