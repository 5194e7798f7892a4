/*
 * Turns a Retry-After value into seconds and then into the pause before a retry. parseRetryAfter()
 * tries plain digits, then a negative number, then an HTTP date measured against now, and gives
 * nothing when none fits. retryPause() takes such a result and bounds it with a floor and a cap.
 */
#include "api/retry_after.h"

#include <algorithm>
#include <array>
#include <ctime>

#include "util/strings.h"

namespace qp {
namespace {

constexpr std::array<std::string_view, 12> kMonths = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                      "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

bool allDigits(std::string_view s) {
  return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// Digits as a number, saturating at the cap rather than overflowing.
std::int64_t cappedNumber(std::string_view digits) {
  std::int64_t n = 0;
  for (char c : digits) {
    // The cap is checked after each digit, so n is at most 86,400 before the next multiplication
    // and cannot overflow, however long the input is.
    n = n * 10 + (c - '0');
    if (n > kMaxRetryAfterSeconds) return kMaxRetryAfterSeconds;
  }
  return n;
}

std::optional<int> fixedNumber(std::string_view s, size_t width) {
  if (s.size() != width || !allDigits(s)) return std::nullopt;
  return static_cast<int>(cappedNumber(s));  // at most four digits: below the cap
}

// IMF-fixdate, the form every server writes: "Sun, 06 Nov 1994 08:49:37 GMT".
std::optional<SysTime> parseHttpDate(std::string_view v) {
  // The length test comes first because the rest reads fixed positions. The weekday name is not
  // looked at.
  if (v.size() != 29 || v[3] != ',' || v[4] != ' ' || v[7] != ' ' || v[11] != ' ' || v[16] != ' ' || v[19] != ':' ||
      v[22] != ':' || v.substr(25) != " GMT")
    return std::nullopt;
  auto day = fixedNumber(v.substr(5, 2), 2);
  auto year = fixedNumber(v.substr(12, 4), 4);
  auto hour = fixedNumber(v.substr(17, 2), 2);
  auto minute = fixedNumber(v.substr(20, 2), 2);
  auto second = fixedNumber(v.substr(23, 2), 2);
  auto month = std::find(kMonths.begin(), kMonths.end(), v.substr(8, 3));
  if (!day || !year || !hour || !minute || !second || month == kMonths.end()) return std::nullopt;
  if (*day < 1 || *day > 31 || *year < 1970 || *hour > 23 || *minute > 59 || *second > 60) return std::nullopt;
  std::tm tm{};
  tm.tm_year = *year - 1900;
  tm.tm_mon = static_cast<int>(month - kMonths.begin());
  tm.tm_mday = *day;
  tm.tm_hour = *hour;
  tm.tm_min = *minute;
  tm.tm_sec = *second;
  // timegm() reads the fields as UTC; mktime() would apply the local time zone.
  std::time_t t = timegm(&tm);
  if (t == static_cast<std::time_t>(-1)) return std::nullopt;
  return SysTime(std::chrono::milliseconds(static_cast<std::int64_t>(t) * 1000));
}

}  // namespace

std::optional<std::int64_t> parseRetryAfter(std::string_view value, SysTime now) {
  std::string_view v = trimView(value);
  if (allDigits(v)) return cappedNumber(v);
  if (v.size() > 1 && v.front() == '-' && allDigits(v.substr(1))) return 0;
  auto when = parseHttpDate(v);
  if (!when) return std::nullopt;
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(*when - now).count();
  if (ms <= 0) return 0;
  // Rounds up so that a retry does not come early: 1,500 ms gives (1500 + 999) / 1000 = 2 seconds.
  return std::min<std::int64_t>((ms + 999) / 1000, kMaxRetryAfterSeconds);
}

std::chrono::milliseconds retryPause(std::optional<std::int64_t> retryAfterSeconds, std::chrono::milliseconds floor,
                                     std::chrono::milliseconds cap) {
  if (!retryAfterSeconds) return floor;
  std::chrono::milliseconds asked =
      std::chrono::seconds(std::clamp<std::int64_t>(*retryAfterSeconds, 0, kMaxRetryAfterSeconds));
  // The floor is applied last and wins over the cap: with a floor of 90 s, a cap of 60 s and 120 s
  // asked, the pause is 90 s.
  return std::max(floor, std::min(asked, cap));
}

}  // namespace qp
