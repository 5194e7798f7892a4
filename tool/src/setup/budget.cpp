#include "setup/budget.h"

#include <functional>

#include "util/joining_thread.h"

namespace qp {

Budget::Budget(std::chrono::milliseconds length, StopToken parent) {
  if (parent.stop_possible()) {
    link_.emplace(parent, std::function<void()>([this] { source_.request_stop(); }));
  }
  timer_ = JoiningThread([this, length](StopToken own) {
    std::unique_lock lock(mu_);
    if (!cv_.wait_for(lock, own, length, [] { return false; }) && !own.stop_requested()) source_.request_stop();
  });
}

Budget::~Budget() {
  timer_.request_stop();
  if (timer_.joinable()) timer_.join();
  link_.reset();
}

}  // namespace qp
