#pragma once
// A thread with the API of the C++20 library's jthread: it owns a stop source, hands
// its token to the function when the function takes one, and on destruction
// requests a stop and joins.

#include <thread>
#include <type_traits>
#include <utility>

#include "util/stop_token.h"

namespace qp {

class JoiningThread {
 public:
  JoiningThread() noexcept = default;

  template <class F, class... Args>
  requires(!std::is_same_v<std::remove_cvref_t<F>, JoiningThread>) explicit JoiningThread(F&& f, Args&&... args) {
    if constexpr (std::is_invocable_v<std::decay_t<F>, StopToken, std::decay_t<Args>...>) {
      thread_ = std::thread(std::forward<F>(f), source_.get_token(), std::forward<Args>(args)...);
    } else {
      thread_ = std::thread(std::forward<F>(f), std::forward<Args>(args)...);
    }
  }

  ~JoiningThread() { stopAndJoin(); }
  JoiningThread(const JoiningThread&) = delete;
  JoiningThread& operator=(const JoiningThread&) = delete;
  JoiningThread(JoiningThread&&) noexcept = default;
  // Stops and joins the thread this one held before taking o's.
  JoiningThread& operator=(JoiningThread&& o) noexcept {
    if (this != &o) {
      stopAndJoin();
      source_ = std::move(o.source_);
      thread_ = std::move(o.thread_);
    }
    return *this;
  }

  [[nodiscard]] bool joinable() const noexcept { return thread_.joinable(); }
  void join() { thread_.join(); }
  void detach() { thread_.detach(); }
  [[nodiscard]] std::thread::id get_id() const noexcept { return thread_.get_id(); }
  [[nodiscard]] StopSource get_stop_source() noexcept { return source_; }
  [[nodiscard]] StopToken get_stop_token() const noexcept { return source_.get_token(); }
  bool request_stop() noexcept { return source_.request_stop(); }

 private:
  void stopAndJoin() {
    if (!thread_.joinable()) return;
    source_.request_stop();
    thread_.join();
  }

  StopSource source_;  // made before the thread that reads it
  std::thread thread_;
};

}  // namespace qp
