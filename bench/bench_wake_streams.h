#pragma once
// Wake streams (GET /<topic>/json) held open against a server, for measuring
// how it bears many listeners: plain sockets, one epoll set, every wait bounded.

#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace qpbench {

using Clock = std::chrono::steady_clock;

// Many streams nobody reads after their "open" line, like Macs waiting for a nudge.
class IdleStreams {
 public:
  IdleStreams() = default;
  ~IdleStreams();
  IdleStreams(const IdleStreams&) = delete;
  IdleStreams& operator=(const IdleStreams&) = delete;

  // Opens one stream per topic to 127.0.0.1:port and waits until each has had its
  // "open" line or `deadline` passes. Returns how many did; `error` says what went
  // wrong with any that failed outright (refused, closed).
  int open(int port, const std::vector<std::string>& topics, Clock::time_point deadline, std::string& error);

 private:
  std::vector<int> fds_;
};

// One stream read on a thread of its own, which notes when each line arrives.
class WatchedStream {
 public:
  WatchedStream(int port, const std::string& topic);
  ~WatchedStream();
  WatchedStream(const WatchedStream&) = delete;
  WatchedStream& operator=(const WatchedStream&) = delete;

  // Whether the "open" line came within the bound.
  bool waitOpen(std::chrono::milliseconds bound);
  // Forgets the "message" lines that have come so far.
  void clear();
  // When the next "message" line arrived; false when none came within the bound.
  bool nextMessage(std::chrono::milliseconds bound, Clock::time_point& at);
  // Why the stream ended or never started; empty while it is fine.
  std::string error();

 private:
  void run(int port, std::string topic);

  std::mutex mu_;
  std::condition_variable cv_;
  bool opened_ = false;
  bool stop_ = false;
  std::string error_;
  std::deque<Clock::time_point> messages_;
  std::thread reader_;
};

}  // namespace qpbench
