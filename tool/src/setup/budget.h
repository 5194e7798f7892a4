#pragma once
// A stop token that fires when a time budget runs out, or when its parent
// token fires first. The timer thread ends with the object.

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <optional>
#include <stop_token>
#include <thread>

namespace qp {

class Budget {
 public:
  explicit Budget(std::chrono::milliseconds length, std::stop_token parent = {});
  ~Budget();
  Budget(const Budget&) = delete;
  Budget& operator=(const Budget&) = delete;
  [[nodiscard]] std::stop_token token() const { return source_.get_token(); }

 private:
  std::stop_source source_;
  std::optional<std::stop_callback<std::function<void()>>> link_;
  std::mutex mu_;
  std::condition_variable_any cv_;
  std::jthread timer_;
};

}  // namespace qp
