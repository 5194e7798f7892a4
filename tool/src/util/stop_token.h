#pragma once
// Cooperative cancellation with the API of the C++20 library's stop_source,
// stop_token and stop_callback, which Apple's libc++ hides behind an
// experimental flag up to recent Xcodes.

#include <memory>
#include <type_traits>
#include <utility>

namespace qp {

class StopState;

// Run by StopSource::request_stop; the derived StopCallback holds the function.
class StopCallbackBase {
 public:
  StopCallbackBase(const StopCallbackBase&) = delete;
  StopCallbackBase& operator=(const StopCallbackBase&) = delete;

 protected:
  explicit StopCallbackBase(void (*run)(StopCallbackBase*)) : run_(run) {}
  ~StopCallbackBase() = default;
  // Runs the callback at once when a stop was already requested.
  void attach(const std::shared_ptr<StopState>& state);
  // Returns only when the callback is neither registered nor running in
  // another thread (it may be running in this one: it may destroy itself).
  void detach();

 private:
  friend class StopState;
  void (*run_)(StopCallbackBase*);
  std::shared_ptr<StopState> state_;
  StopCallbackBase* prev_ = nullptr;
  StopCallbackBase* next_ = nullptr;
};

// Sees whether a stop was requested; a default-made token never stops.
class StopToken {
 public:
  StopToken() noexcept = default;
  [[nodiscard]] bool stop_requested() const noexcept;
  // False when no stop can come any more: no state, or no source left and none requested.
  [[nodiscard]] bool stop_possible() const noexcept;
  friend bool operator==(const StopToken& a, const StopToken& b) noexcept { return a.state_ == b.state_; }

 private:
  friend class StopSource;
  friend class StopCallbackBase;
  template <class F>
  friend class StopCallback;
  explicit StopToken(std::shared_ptr<StopState> s) noexcept : state_(std::move(s)) {}
  std::shared_ptr<StopState> state_;
};

// Owns the right to request a stop; copies share one state.
class StopSource {
 public:
  StopSource();
  StopSource(const StopSource& o) noexcept;
  StopSource(StopSource&& o) noexcept = default;
  StopSource& operator=(const StopSource& o) noexcept;
  StopSource& operator=(StopSource&& o) noexcept;
  ~StopSource();

  // Runs the registered callbacks in this thread; true only for the first request.
  bool request_stop() noexcept;
  [[nodiscard]] bool stop_requested() const noexcept;
  [[nodiscard]] bool stop_possible() const noexcept { return state_ != nullptr; }
  [[nodiscard]] StopToken get_token() const noexcept { return StopToken(state_); }

 private:
  void release() noexcept;
  std::shared_ptr<StopState> state_;
};

// Calls f once when its token's stop is requested: in the requesting thread,
// or at once in this one when the stop came first. The destructor waits for a
// call running in another thread, so f never outlives what it captured.
template <class F>
class StopCallback : private StopCallbackBase {
 public:
  template <class C>
  requires std::is_constructible_v<F, C>
  explicit StopCallback(const StopToken& token, C&& f) : StopCallbackBase(&call), f_(std::forward<C>(f)) {
    attach(token.state_);
  }
  ~StopCallback() { detach(); }
  StopCallback(StopCallback&&) = delete;
  StopCallback& operator=(StopCallback&&) = delete;

 private:
  static void call(StopCallbackBase* self) { static_cast<StopCallback*>(self)->f_(); }
  F f_;
};

template <class F>
StopCallback(StopToken, F) -> StopCallback<F>;

}  // namespace qp
