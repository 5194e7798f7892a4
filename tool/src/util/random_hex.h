#pragma once
// Unpredictable names from the system's random source: idempotency keys,
// session ids.
#include <cstddef>
#include <string>

#include "util/error.h"

namespace qp {

// Twice `bytes` lowercase hex digits; an error when the system has no
// random source to read.
[[nodiscard]] Result<std::string> randomHex(size_t bytes);

}  // namespace qp
