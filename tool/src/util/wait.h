#pragma once
#include <chrono>
#include <condition_variable>
#include <mutex>

#include "util/stop_condition.h"
#include "util/stop_token.h"

namespace qp {

// count × msPerUnit milliseconds, saturating at the type's ends instead of overflowing.
[[nodiscard]] std::chrono::milliseconds saturatingMs(long long count, long long msPerUnit = 1);
// t + d (d not negative), saturating at the clock's last instant instead of overflowing.
[[nodiscard]] std::chrono::steady_clock::time_point saturatingAfter(std::chrono::steady_clock::time_point t,
                                                                    std::chrono::milliseconds d);

// Sleeps for the duration unless a stop is requested first; true when it slept the whole time.
bool sleepFor(StopToken stop, std::chrono::steady_clock::duration d);

// A capacity-one signal: repeated signals before a wait merge into one.
class Signal {
 public:
  void notify();
  // Waits for a signal, the deadline or a stop; true when a signal was taken.
  bool waitUntil(StopToken stop, std::chrono::steady_clock::time_point deadline);
  bool wait(StopToken stop);
  // Takes a pending signal without waiting.
  bool take();

 private:
  std::mutex mu_;
  StopCondition cv_;
  bool pending_ = false;
};

}  // namespace qp
