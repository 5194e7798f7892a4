#pragma once
// Idempotency keys on sends: their form, and the mark of a key whose first
// request is still being answered.

#include <cstdint>
#include <string>

#include "store.h"

namespace server {

inline constexpr std::size_t kMaxIdempotencyKey = 255;

// Visible ASCII only, 1 to 255 bytes.
inline bool validIdempotencyKey(const std::string& key) {
  if (key.empty() || key.size() > kMaxIdempotencyKey) return false;
  for (unsigned char c : key)
    if (c <= 0x20 || c >= 0x7F) return false;
  return true;
}

// Holds a key as "in progress" while one request with it is answered.
class RunningKey {
 public:
  RunningKey(Store& store, std::int64_t accountId, std::string key)
      : store_(store), accountId_(accountId), key_(std::move(key)), held_(store.beginIdempotent(accountId_, key_)) {}
  ~RunningKey() {
    if (held_) store_.endIdempotent(accountId_, key_);
  }
  RunningKey(const RunningKey&) = delete;
  RunningKey& operator=(const RunningKey&) = delete;
  // False when another request with the key was already in progress.
  bool held() const { return held_; }

 private:
  Store& store_;
  std::int64_t accountId_;
  std::string key_;
  bool held_;
};

}  // namespace server
