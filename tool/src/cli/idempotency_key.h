#pragma once
// The key that lets a server recognise a repeated send: given by the caller,
// or made fresh for each run.
#include <string>

#include "util/error.h"

namespace qp {

inline constexpr size_t kMaxIdempotencyKey = 255;

// Whether a header can carry the key as it is: 1 to 255 bytes of visible
// ASCII (no space, no control character, nothing beyond ASCII).
[[nodiscard]] bool usableIdempotencyKey(const std::string& key);

// 32 hex digits from the system's random source.
[[nodiscard]] Result<std::string> randomIdempotencyKey();

}  // namespace qp
