#pragma once
// Limits per API key: texts a minute (one per recipient of a send) and requests a second,
// as token buckets in memory. A refused call learns how long until it would fit.

#include <cstdint>
#include <mutex>
#include <string>
#include <unordered_map>

namespace server {

struct RateLimitOptions {
  std::int64_t textsPerMinute = 0;     // 0: no limit
  std::int64_t requestsPerSecond = 0;  // 0: no limit
};

// One bucket: `capacity` tokens, refilled at capacity per `periodMs`.
class TokenBucket {
 public:
  TokenBucket(std::int64_t capacity, std::int64_t periodMs, std::int64_t nowMs);
  // Takes `cost` tokens and returns 0, or takes none and returns the milliseconds until
  // they would be there. A cost above the capacity is taken from a full bucket, which
  // then owes the rest: the rate holds over time and a big send is never refused forever.
  std::int64_t take(std::int64_t cost, std::int64_t nowMs);
  // Gives back tokens of a call that was refused after all.
  void refund(std::int64_t cost, std::int64_t nowMs);
  bool full(std::int64_t nowMs);

 private:
  void refill(std::int64_t nowMs);

  double capacity_;
  double perMs_;
  double tokens_;
  std::int64_t at_;
};

class RateLimits {
 public:
  explicit RateLimits(RateLimitOptions opts) : opts_(opts) {}

  // 0 when the call may go on, else the whole seconds (at least 1) to wait. `who` is the
  // key's digest, never the key.
  std::int64_t takeRequest(const std::string& who, std::int64_t nowMs);
  std::int64_t takeTexts(const std::string& who, std::int64_t count, std::int64_t nowMs);
  void refundTexts(const std::string& who, std::int64_t count, std::int64_t nowMs);

  const RateLimitOptions& options() const { return opts_; }

 private:
  using Buckets = std::unordered_map<std::string, TokenBucket>;
  std::int64_t take(Buckets& buckets, const std::string& who, std::int64_t capacity, std::int64_t periodMs,
                    std::int64_t cost, std::int64_t nowMs);

  RateLimitOptions opts_;
  std::mutex mu_;
  Buckets requests_;
  Buckets texts_;
};

}  // namespace server
