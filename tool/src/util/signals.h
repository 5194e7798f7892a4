#pragma once
#include <atomic>

#include "util/stop_token.h"

namespace qp {

// Interrupt and termination signals, turned into a stop request by a watcher
// thread (the handler itself only records the signal). The first signal stops
// the source; later ones are counted and otherwise absorbed.
class SignalStop {
 public:
  SignalStop();
  ~SignalStop();
  SignalStop(const SignalStop&) = delete;
  SignalStop& operator=(const SignalStop&) = delete;
  [[nodiscard]] StopToken token() const { return source_.get_token(); }
  [[nodiscard]] StopSource& source() { return source_; }
  [[nodiscard]] int signalsSeen() const { return seen_.load(); }
  [[nodiscard]] int lastSignal() const { return last_.load(); }

 private:
  StopSource source_;
  std::atomic<int> seen_{0};
  std::atomic<int> last_{0};
  int pipe_[2] = {-1, -1};
  void* thread_ = nullptr;
};

}  // namespace qp
