#include "util/wait.h"

#include <limits>

#include "util/stop_condition.h"

namespace qp {

std::chrono::milliseconds saturatingMs(long long count, long long msPerUnit) {
  long long ms = 0;
  if (__builtin_mul_overflow(count, msPerUnit, &ms)) {
    ms = (count < 0) != (msPerUnit < 0) ? std::numeric_limits<long long>::min() : std::numeric_limits<long long>::max();
  }
  return std::chrono::milliseconds(ms);
}

std::chrono::steady_clock::time_point saturatingAfter(std::chrono::steady_clock::time_point t,
                                                      std::chrono::milliseconds d) {
  using Steady = std::chrono::steady_clock;
  if (d.count() <= 0) return t;
  auto room = std::chrono::duration_cast<std::chrono::milliseconds>(Steady::time_point::max() - t);
  if (d >= room) return Steady::time_point::max();
  return t + std::chrono::duration_cast<Steady::duration>(d);
}

bool sleepFor(StopToken stop, std::chrono::steady_clock::duration d) {
  std::mutex mu;
  StopCondition cv;
  std::unique_lock lock(mu);
  return !cv.wait_for(lock, stop, d, [] { return false; }) && !stop.stop_requested();
}

void Signal::notify() {
  {
    std::lock_guard lock(mu_);
    pending_ = true;
  }
  cv_.notify_all();
}

bool Signal::waitUntil(StopToken stop, std::chrono::steady_clock::time_point deadline) {
  std::unique_lock lock(mu_);
  if (!cv_.wait_until(lock, stop, deadline, [this] { return pending_; })) return false;
  pending_ = false;
  return true;
}

bool Signal::wait(StopToken stop) {
  std::unique_lock lock(mu_);
  if (!cv_.wait(lock, stop, [this] { return pending_; })) return false;
  pending_ = false;
  return true;
}

bool Signal::take() {
  std::lock_guard lock(mu_);
  bool was = pending_;
  pending_ = false;
  return was;
}

}  // namespace qp
