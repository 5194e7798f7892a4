#pragma once
#include <chrono>
#include <optional>
#include <string>
#include <string_view>

namespace qp {

// Wall-clock instants at millisecond precision: wide enough for the year-1
// "unset" time that the state file writes.
using SysTime = std::chrono::time_point<std::chrono::system_clock, std::chrono::milliseconds>;
inline constexpr SysTime kZeroTime{std::chrono::milliseconds(-62135596800000LL)};
// The last instant the time formats write with a four-digit year. Readers
// take only times from kZeroTime to this one: a later or earlier one would be
// written as a text that no reader takes back.
inline constexpr SysTime kLastTime{std::chrono::milliseconds(253402300799999LL)};  // 9999-12-31T23:59:59.999Z
[[nodiscard]] inline bool writableTime(SysTime t) { return t >= kZeroTime && t <= kLastTime; }
[[nodiscard]] inline SysTime nowTime() {
  return std::chrono::time_point_cast<std::chrono::milliseconds>(std::chrono::system_clock::now());
}

// UTC, RFC 3339 with exactly three digits of milliseconds (truncated) and "Z".
[[nodiscard]] std::string iso(SysTime t);
// UTC, seconds precision with "Z".
[[nodiscard]] std::string isoSeconds(SysTime t);
// Parses RFC 3339 (any fraction, "Z" or a numeric offset); nullopt when malformed
// or outside the writable years.
[[nodiscard]] std::optional<SysTime> parseRFC3339(std::string_view text);
// Local time in the given strftime layout.
[[nodiscard]] std::string formatLocal(SysTime t, const char* layout);
// Duration text: hours, minutes and seconds with a decimal fraction and no
// trailing zeros ("2s", "1m0s", "1h2m3.5s"); under a second in ms, µs or ns
// ("150ms", "1.5µs", "20ns"); zero is "0s"; negatives lead with "-".
[[nodiscard]] std::string durationText(std::chrono::nanoseconds d);

}  // namespace qp
