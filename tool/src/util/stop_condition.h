#pragma once
// A condition variable for any lock whose waits also end on a stop request,
// with the API of the C++20 library's condition_variable_any stop-aware waits
// (wait(lock, token, pred) and the timed forms).

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>

#include "util/stop_token.h"

namespace qp {

class StopCondition {
 public:
  StopCondition() = default;
  StopCondition(const StopCondition&) = delete;
  StopCondition& operator=(const StopCondition&) = delete;

  void notify_one() noexcept {
    auto keep = mu_;  // a woken waiter may destroy this object before we unlock
    std::lock_guard inner(*keep);
    cv_.notify_one();
  }
  void notify_all() noexcept {
    auto keep = mu_;
    std::lock_guard inner(*keep);
    cv_.notify_all();
  }

  // Waits until pred() holds or a stop is requested; pred() at the end.
  // lock is held on entry and on return, pred() is called under it.
  template <class Lock, class Pred>
  bool wait(Lock& lock, const StopToken& stop, Pred pred) {
    return waitUntil<Lock, std::chrono::steady_clock::time_point>(lock, stop, nullptr, pred);
  }

  // As wait, also ending at the deadline.
  template <class Lock, class Clock, class Duration, class Pred>
  bool wait_until(Lock& lock, const StopToken& stop, const std::chrono::time_point<Clock, Duration>& deadline,
                  Pred pred) {
    return waitUntil(lock, stop, &deadline, pred);
  }

  template <class Lock, class Rep, class Period, class Pred>
  bool wait_for(Lock& lock, const StopToken& stop, const std::chrono::duration<Rep, Period>& d, Pred pred) {
    return wait_until(lock, stop, std::chrono::steady_clock::now() + d, pred);
  }

 private:
  // deadline null: no deadline.
  template <class Lock, class TimePoint, class Pred>
  bool waitUntil(Lock& lock, const StopToken& stop, const TimePoint* deadline, Pred& pred) {
    if (stop.stop_requested()) return pred();
    // The inner mutex is held from the stop check to the wait, and the
    // callback takes it to notify: a stop in between cannot be missed. The
    // callback needs only the inner mutex, so destroying it with lock held
    // cannot deadlock against a callback that is running.
    StopCallback wake(stop, [this] { notify_all(); });
    while (!pred()) {
      std::unique_lock inner(*mu_);
      if (stop.stop_requested()) return false;
      lock.unlock();
      bool timedOut = false;
      if (deadline == nullptr) {
        cv_.wait(inner);
      } else {
        timedOut = cv_.wait_until(inner, *deadline) == std::cv_status::timeout;
      }
      inner.unlock();  // before relocking the caller's lock: one order only
      lock.lock();
      if (timedOut) return pred();
    }
    return true;
  }

  std::shared_ptr<std::mutex> mu_ = std::make_shared<std::mutex>();
  std::condition_variable cv_;
};

}  // namespace qp
