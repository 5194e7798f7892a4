#include "setup/budget.h"

#include <functional>

namespace qp {

Budget::Budget(std::chrono::milliseconds length, std::stop_token parent) {
  if (parent.stop_possible()) {
    link_.emplace(parent, std::function<void()>([this] { source_.request_stop(); }));
  }
  timer_ = std::jthread([this, length](std::stop_token own) {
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
