#pragma once
#include <atomic>

#include "util/error.h"
#include "util/fd.h"
#include "util/joining_thread.h"
#include "util/stop_token.h"

namespace qp {

// Interrupt and termination signals, turned into a stop request by a watcher
// thread (the handler itself only records the signal). The first signal stops
// the source; later ones are counted and otherwise absorbed.
//
// Each instance owns its pipe and watcher. Every live instance sees every
// signal: an inner one (a command run by another) never takes them from an
// outer one. The handler is installed while at least one instance lives; when
// the last one goes, the dispositions found before the first are put back.
//
// When the instance cannot listen (no pipe, too many live at once, the handler
// refused), status() holds why, a warning goes to standard error, and the
// signals keep their default action: Ctrl-C then ends the process at once.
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
  // Whether signals reach this instance, and if not, why.
  [[nodiscard]] const Status& status() const { return status_; }
  [[nodiscard]] bool ok() const { return status_.has_value(); }

 private:
  Status listen();

  StopSource source_;
  std::atomic<int> seen_{0};
  std::atomic<int> last_{0};
  Fd readEnd_;
  Fd writeEnd_;
  int slot_ = -1;  // this instance's place among the handler's pipes
  Status status_;
  JoiningThread watcher_;  // last: stops before the members it reads
};

}  // namespace qp
