#include "cli/idempotency_key.h"

#include "util/random_hex.h"

namespace qp {

Result<std::string> randomIdempotencyKey() {
  auto key = randomHex(16);
  if (!key) return unexpected(wrap("could not make an idempotency key", key.error()));
  return key;
}

bool usableIdempotencyKey(const std::string& key) {
  if (key.empty() || key.size() > kMaxIdempotencyKey) return false;
  for (unsigned char c : key) {
    if (c <= 0x20 || c >= 0x7F) return false;
  }
  return true;
}

}  // namespace qp
