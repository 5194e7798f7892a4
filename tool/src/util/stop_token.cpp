#include "util/stop_token.h"

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>

namespace qp {

// The shared state: the stop flag, the number of sources, and the callbacks
// not yet run, in a list linked through the callbacks themselves.
class StopState {
 public:
  std::atomic<bool> stopped{false};
  std::atomic<long> sources{0};

  bool requestStop() {
    std::unique_lock lock(mu_);
    if (stopped.load(std::memory_order_relaxed)) return false;
    stopped.store(true, std::memory_order_release);
    runner_ = std::this_thread::get_id();
    while (StopCallbackBase* cb = head_) {
      unlink(cb);
      running_ = cb;
      lock.unlock();
      cb->run_(cb);  // may destroy cb
      lock.lock();
      running_ = nullptr;
      finished_.notify_all();
    }
    return true;
  }

  // False when the stop came first: the caller runs the callback itself.
  bool add(StopCallbackBase* cb) {
    std::lock_guard lock(mu_);
    if (stopped.load(std::memory_order_relaxed)) return false;
    cb->next_ = head_;
    if (head_ != nullptr) head_->prev_ = cb;
    head_ = cb;
    return true;
  }

  void remove(StopCallbackBase* cb) {
    std::unique_lock lock(mu_);
    if (cb == head_ || cb->prev_ != nullptr) {
      unlink(cb);
      return;
    }
    // Already run, or running: wait unless it is this thread that runs it.
    if (running_ == cb && runner_ != std::this_thread::get_id()) {
      finished_.wait(lock, [&] { return running_ != cb; });
    }
  }

 private:
  void unlink(StopCallbackBase* cb) {
    if (cb->prev_ != nullptr) cb->prev_->next_ = cb->next_;
    if (cb->next_ != nullptr) cb->next_->prev_ = cb->prev_;
    if (head_ == cb) head_ = cb->next_;
    cb->prev_ = cb->next_ = nullptr;
  }

  std::mutex mu_;
  std::condition_variable finished_;
  StopCallbackBase* head_ = nullptr;
  StopCallbackBase* running_ = nullptr;
  std::thread::id runner_;
};

void StopCallbackBase::attach(const std::shared_ptr<StopState>& state) {
  if (state == nullptr) return;
  if (state->add(this)) {
    state_ = state;
  } else {
    run_(this);
  }
}

void StopCallbackBase::detach() {
  if (state_ != nullptr) state_->remove(this);
}

bool StopToken::stop_requested() const noexcept {
  return state_ != nullptr && state_->stopped.load(std::memory_order_acquire);
}

bool StopToken::stop_possible() const noexcept {
  return state_ != nullptr &&
         (state_->stopped.load(std::memory_order_acquire) || state_->sources.load(std::memory_order_acquire) > 0);
}

StopSource::StopSource() : state_(std::make_shared<StopState>()) { state_->sources.store(1); }

StopSource::StopSource(const StopSource& o) noexcept : state_(o.state_) {
  if (state_ != nullptr) state_->sources.fetch_add(1);
}

StopSource& StopSource::operator=(const StopSource& o) noexcept {
  if (this != &o) {
    StopSource copy(o);
    *this = std::move(copy);
  }
  return *this;
}

StopSource& StopSource::operator=(StopSource&& o) noexcept {
  if (this != &o) {
    release();
    state_ = std::move(o.state_);
    o.state_ = nullptr;
  }
  return *this;
}

StopSource::~StopSource() { release(); }

void StopSource::release() noexcept {
  if (state_ != nullptr) state_->sources.fetch_sub(1);
  state_ = nullptr;
}

bool StopSource::request_stop() noexcept {
  auto state = state_;  // a callback may destroy this source
  return state != nullptr && state->requestStop();
}

bool StopSource::stop_requested() const noexcept {
  return state_ != nullptr && state_->stopped.load(std::memory_order_acquire);
}

}  // namespace qp
