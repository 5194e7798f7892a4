#pragma once
// The Retry-After header of an error reply: whole seconds ("120") or an HTTP
// date ("Wed, 21 Oct 2026 07:28:00 GMT"), turned into a bounded wait.
#include <chrono>
#include <cstdint>
#include <optional>
#include <string_view>

#include "util/timefmt.h"

namespace qp {

// The longest wait a reply can ask for; a bigger one (or a date further off)
// is cut to this. Callers bound it further by their own deadlines.
inline constexpr std::int64_t kMaxRetryAfterSeconds = 86'400;

// The seconds to wait, 0 to kMaxRetryAfterSeconds: a negative delay or a past
// date is 0. Nothing when the value is neither form.
[[nodiscard]] std::optional<std::int64_t> parseRetryAfter(std::string_view value, SysTime now);

// The wait a retry honours: at least `floor`, at least Retry-After (when the
// error carries one) but that at most `cap`.
[[nodiscard]] std::chrono::milliseconds retryPause(std::optional<std::int64_t> retryAfterSeconds,
                                                   std::chrono::milliseconds floor,
                                                   std::chrono::milliseconds cap = std::chrono::seconds(60));

}  // namespace qp
