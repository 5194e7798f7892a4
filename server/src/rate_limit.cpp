/*
 * Answers each call from a token bucket kept per key, with one map for requests and one for texts.
 * RateLimits holds a single mutex over sweep, lookup and change, because TokenBucket has no lock
 * of its own. No timer runs: a bucket is refilled from the time passed in whenever it is touched.
 */
#include "rate_limit.h"

#include <algorithm>
#include <cmath>

namespace server {
namespace {

// Above this many keys, full buckets (keys idle long enough) are forgotten.
constexpr std::size_t kSweepAbove = 10000;

// Rounds up, so a caller is not told to return too early: 1001 ms becomes 2 s.
std::int64_t wholeSeconds(std::int64_t ms) { return std::max<std::int64_t>(1, (ms + 999) / 1000); }

}  // namespace

TokenBucket::TokenBucket(std::int64_t capacity, std::int64_t periodMs, std::int64_t nowMs)
    : capacity_(static_cast<double>(capacity)),
      perMs_(static_cast<double>(capacity) / static_cast<double>(periodMs)),
      tokens_(static_cast<double>(capacity)),
      at_(nowMs) {}

void TokenBucket::refill(std::int64_t nowMs) {
  // A clock that steps back adds nothing and leaves at_ alone, so no span is credited twice.
  if (nowMs > at_) tokens_ = std::min(capacity_, tokens_ + static_cast<double>(nowMs - at_) * perMs_);
  at_ = std::max(at_, nowMs);
}

std::int64_t TokenBucket::take(std::int64_t cost, std::int64_t nowMs) {
  refill(nowMs);
  // With capacity 60 a cost of 100 needs only a full bucket and leaves -40; at 60 a minute, the
  // next single text then waits about 41 s.
  double need = std::min(static_cast<double>(cost), capacity_);
  if (tokens_ >= need) {
    tokens_ -= static_cast<double>(cost);
    return 0;
  }
  return std::max<std::int64_t>(1, static_cast<std::int64_t>(std::ceil((need - tokens_) / perMs_)));
}

void TokenBucket::refund(std::int64_t cost, std::int64_t nowMs) {
  refill(nowMs);
  tokens_ = std::min(capacity_, tokens_ + static_cast<double>(cost));
}

bool TokenBucket::full(std::int64_t nowMs) {
  refill(nowMs);
  return tokens_ >= capacity_;
}

std::int64_t RateLimits::take(Buckets& buckets, const std::string& who, std::int64_t capacity, std::int64_t periodMs,
                              std::int64_t cost, std::int64_t nowMs) {
  if (capacity <= 0 || cost <= 0) return 0;
  std::lock_guard lock(mu_);
  if (buckets.size() > kSweepAbove) {
    for (auto it = buckets.begin(); it != buckets.end();)
      it = it->second.full(nowMs) ? buckets.erase(it) : std::next(it);
  }
  auto it = buckets.try_emplace(who, capacity, periodMs, nowMs).first;
  std::int64_t waitMs = it->second.take(cost, nowMs);
  return waitMs == 0 ? 0 : wholeSeconds(waitMs);
}

std::int64_t RateLimits::takeRequest(const std::string& who, std::int64_t nowMs) {
  return take(requests_, who, opts_.requestsPerSecond, 1000, 1, nowMs);
}

std::int64_t RateLimits::takeTexts(const std::string& who, std::int64_t count, std::int64_t nowMs) {
  return take(texts_, who, opts_.textsPerMinute, 60000, count, nowMs);
}

void RateLimits::refundTexts(const std::string& who, std::int64_t count, std::int64_t nowMs) {
  if (opts_.textsPerMinute <= 0 || count <= 0) return;
  std::lock_guard lock(mu_);
  // A bucket already swept was full, so there is nothing to give back.
  if (auto it = texts_.find(who); it != texts_.end()) it->second.refund(count, nowMs);
}

}  // namespace server
