#pragma once
// Times on the wire: RFC 3339 in UTC with exactly three fractional digits and "Z".
// Kept as milliseconds since the epoch inside the server, so text order equals time order.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace server {

// Milliseconds since the Unix epoch, from the system clock.
std::int64_t nowMs();

// 2024-05-01T12:00:00.123Z form of a millisecond instant (fraction truncated).
std::string isoFromMs(std::int64_t ms);

std::string isoNow();

// Reads RFC 3339 (year-month-dayThh:mm:ss, an optional fraction, "Z" or
// +hh:mm/-hh:mm) for the years 0001 to 9999. Anything else gives nothing.
std::optional<std::int64_t> parseIsoMs(std::string_view text);

}  // namespace server
