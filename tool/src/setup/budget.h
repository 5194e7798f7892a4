#pragma once
// A stop token that fires when a time budget runs out, or when its parent
// token fires first. The timer thread ends with the object.

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <optional>
#include <thread>

#include "util/joining_thread.h"
#include "util/stop_condition.h"
#include "util/stop_token.h"

namespace qp {

class Budget {
 public:
  explicit Budget(std::chrono::milliseconds length, StopToken parent = {});
  ~Budget();
  Budget(const Budget&) = delete;
  Budget& operator=(const Budget&) = delete;
  [[nodiscard]] StopToken token() const { return source_.get_token(); }

 private:
  StopSource source_;
  std::optional<StopCallback<std::function<void()>>> link_;
  std::mutex mu_;
  StopCondition cv_;
  JoiningThread timer_;
};

}  // namespace qp
