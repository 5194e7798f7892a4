#include "util/stop_token.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "util/joining_thread.h"
#include "util/stop_condition.h"

namespace qp {
namespace {

using namespace std::chrono_literals;

TEST(StopToken, OnlyTheFirstRequestWins) {
  StopSource src;
  StopToken tok = src.get_token();
  EXPECT_TRUE(tok.stop_possible());
  EXPECT_FALSE(tok.stop_requested());

  std::atomic<int> winners{0};
  std::atomic<int> calls{0};
  StopCallback count(tok, [&] { calls.fetch_add(1); });
  {
    std::vector<JoiningThread> racers;
    for (int i = 0; i < 4; ++i) racers.emplace_back([&] { winners.fetch_add(src.request_stop() ? 1 : 0); });
  }
  EXPECT_EQ(winners.load(), 1);
  EXPECT_EQ(calls.load(), 1);
  EXPECT_TRUE(tok.stop_requested());
  EXPECT_TRUE(StopSource(src).stop_requested());  // copies share the state
  EXPECT_FALSE(src.request_stop());
}

TEST(StopToken, WhatCanStop) {
  StopToken none;
  EXPECT_FALSE(none.stop_possible());
  bool ran = false;
  StopCallback never(none, [&] { ran = true; });
  EXPECT_FALSE(ran);

  StopToken orphan;
  {
    StopSource src;
    orphan = src.get_token();
    StopSource moved(std::move(src));
    EXPECT_FALSE(src.stop_possible());  // NOLINT(bugprone-use-after-move): moved-from has no state
    EXPECT_TRUE(orphan.stop_possible());
  }
  EXPECT_FALSE(orphan.stop_possible());  // no source left to request it
}

TEST(StopToken, CallbackAfterStopRunsAtOnceInTheRegisteringThread) {
  StopSource src;
  src.request_stop();
  std::thread::id ranIn;
  StopCallback late(src.get_token(), [&] { ranIn = std::this_thread::get_id(); });
  EXPECT_EQ(ranIn, std::this_thread::get_id());
}

TEST(StopToken, CallbacksRunInTheRequestingThreadAndDeregistered) {
  StopSource src;
  std::thread::id ranIn;
  bool removedRan = false;
  StopCallback stays(src.get_token(), [&] { ranIn = std::this_thread::get_id(); });
  std::optional<StopCallback<std::function<void()>>> removed;
  removed.emplace(src.get_token(), [&] { removedRan = true; });
  removed.reset();
  std::thread::id requester;
  JoiningThread t([&] {
    requester = std::this_thread::get_id();
    src.request_stop();
  });
  t.join();
  EXPECT_EQ(ranIn, requester);
  EXPECT_FALSE(removedRan);
}

TEST(StopToken, DestroyingACallbackRunningElsewhereWaitsForIt) {
  StopSource src;
  std::atomic<bool> started{false};
  std::atomic<bool> finished{false};
  auto cb = std::make_unique<StopCallback<std::function<void()>>>(src.get_token(), [&] {
    started = true;
    std::this_thread::sleep_for(100ms);
    finished = true;
  });
  JoiningThread stopper([&] { src.request_stop(); });
  while (!started) std::this_thread::yield();
  cb.reset();
  EXPECT_TRUE(finished);
}

TEST(StopToken, ACallbackMayDestroyItselfWhileRunning) {
  StopSource src;
  std::unique_ptr<StopCallback<std::function<void()>>> cb;
  bool ran = false;
  cb = std::make_unique<StopCallback<std::function<void()>>>(src.get_token(), [&] {
    ran = true;
    cb.reset();  // would wait for itself forever if the same thread were not told apart
  });
  EXPECT_TRUE(src.request_stop());
  EXPECT_TRUE(ran);
  EXPECT_EQ(cb, nullptr);
}

TEST(StopCondition, WaitEndsOnStopPredicateOrDeadline) {
  enum class End { stop, predicate, deadline };
  struct Case {
    const char* name;
    End end;
    bool timed;
  } cases[] = {
      {"stop, untimed", End::stop, false},
      {"stop, timed", End::stop, true},
      {"predicate, untimed", End::predicate, false},
      {"predicate, timed", End::predicate, true},
      {"deadline", End::deadline, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::mutex mu;
    StopCondition cv;
    StopSource src;
    bool ready = false;
    JoiningThread poke([&](StopToken own) {
      if (c.end == End::deadline) return;
      std::this_thread::sleep_for(50ms);
      if (own.stop_requested()) return;
      if (c.end == End::stop) {
        src.request_stop();
        return;
      }
      {
        std::lock_guard lock(mu);
        ready = true;
      }
      cv.notify_all();
    });
    auto start = std::chrono::steady_clock::now();
    std::unique_lock lock(mu);
    bool got = c.timed ? cv.wait_for(lock, src.get_token(), c.end == End::deadline ? 100ms : 30s, [&] { return ready; })
                       : cv.wait(lock, src.get_token(), [&] { return ready; });
    auto took = std::chrono::steady_clock::now() - start;
    EXPECT_TRUE(lock.owns_lock());
    EXPECT_EQ(got, c.end == End::predicate);
    EXPECT_LT(took, 10s);
    if (c.end == End::deadline) {
      EXPECT_GE(took, 100ms);
    }
  }
}

// A caller's lock that is slow to let go, so a stop requested just after the
// waiter's check lands while the waiter is between the check and the wait.
class SlowUnlock {
 public:
  explicit SlowUnlock(std::mutex& mu) : lock_(mu) {}
  void lock() { lock_.lock(); }
  void unlock() {
    lock_.unlock();
    std::this_thread::sleep_for(50ms);
  }

 private:
  std::unique_lock<std::mutex> lock_;
};

TEST(StopCondition, NoStopIsLostBetweenTheCheckAndTheWait) {
  for (int round = 0; round < 3; ++round) {
    std::mutex mu;
    StopCondition cv;
    StopSource src;
    SlowUnlock lock(mu);
    JoiningThread stopper([&] {
      std::this_thread::sleep_for(10ms);
      src.request_stop();
    });
    auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(cv.wait_for(lock, src.get_token(), 5s, [] { return false; }));
    ASSERT_LT(std::chrono::steady_clock::now() - start, 2s) << "the stop was missed in round " << round;
  }
}

TEST(JoiningThread, PassesItsTokenAndStopsAndJoinsOnDestruction) {
  std::atomic<bool> sawStop{false};
  {
    JoiningThread t([&](StopToken own) {
      std::mutex mu;
      StopCondition cv;
      std::unique_lock lock(mu);
      cv.wait(lock, own, [] { return false; });
      sawStop = own.stop_requested();
    });
    EXPECT_TRUE(t.joinable());
  }
  EXPECT_TRUE(sawStop);

  int sum = 0;
  {
    JoiningThread plain([&sum](int a, int b) { sum = a + b; }, 2, 3);
  }
  EXPECT_EQ(sum, 5);

  std::atomic<bool> firstStopped{false};
  JoiningThread t([&](StopToken own) {
    while (!own.stop_requested()) std::this_thread::sleep_for(1ms);
    firstStopped = true;
  });
  t = JoiningThread([] {});  // the thread it held is stopped and joined first
  EXPECT_TRUE(firstStopped);
  t.join();
  EXPECT_FALSE(t.joinable());
}

}  // namespace
}  // namespace qp
