/*
 * Converts between milliseconds since the Unix epoch and ISO date-time text. Output is in UTC with
 * three decimals and a Z, while the parser also takes numeric offsets and folds them into UTC.
 */
#include "time_util.h"

#include <chrono>
#include <cstdio>
#include <ctime>

namespace devserver {
namespace {

// Checks its own bounds, and leaves out unset on failure, so callers must test the result before
// reading it.
bool digits(std::string_view s, std::size_t pos, std::size_t n, int& out) {
  if (pos + n > s.size()) return false;
  int v = 0;
  for (std::size_t i = pos; i < pos + n; ++i) {
    if (s[i] < '0' || s[i] > '9') return false;
    v = v * 10 + (s[i] - '0');
  }
  out = v;
  return true;
}

// Rounds toward negative infinity, where plain division rounds toward zero. This keeps the
// millisecond part in 0 to 999 before 1970: -1 ms gives second -1 and fraction 999.
std::int64_t floorDiv(std::int64_t a, std::int64_t b) {
  std::int64_t q = a / b;
  if ((a % b != 0) && ((a < 0) != (b < 0))) --q;
  return q;
}

}  // namespace

std::int64_t nowMs() {
  using namespace std::chrono;
  return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
}

std::string isoFromMs(std::int64_t ms) {
  std::int64_t secs = floorDiv(ms, 1000);
  int frac = static_cast<int>(ms - secs * 1000);
  std::time_t t = static_cast<std::time_t>(secs);
  std::tm tm{};
  gmtime_r(&t, &tm);
  char buf[96];
  std::snprintf(buf, sizeof buf, "%04d-%02d-%02dT%02d:%02d:%02d.%03dZ", tm.tm_year + 1900,
                tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec, frac);
  return buf;
}

std::string isoNow() { return isoFromMs(nowMs()); }

std::optional<std::int64_t> parseIsoMs(std::string_view s) {
  int y, mo, d, h, mi, sec;
  // The length test must come before the direct indexing of separators up to s[16].
  if (!digits(s, 0, 4, y) || s.size() < 19 || s[4] != '-' || !digits(s, 5, 2, mo) ||
      s[7] != '-' || !digits(s, 8, 2, d) || (s[10] != 'T' && s[10] != 't') ||
      !digits(s, 11, 2, h) || s[13] != ':' || !digits(s, 14, 2, mi) || s[16] != ':' ||
      !digits(s, 17, 2, sec))
    return std::nullopt;
  if (mo < 1 || mo > 12 || d < 1 || d > 31 || h > 23 || mi > 59 || sec > 60) return std::nullopt;
  std::size_t pos = 19;
  int fracMs = 0;
  if (pos < s.size() && s[pos] == '.') {
    ++pos;
    std::size_t start = pos;
    int scale = 100;
    while (pos < s.size() && s[pos] >= '0' && s[pos] <= '9') {
      // Scale runs 100, 10, 1, then 0, so digits past the third are cut off, not rounded: .1239
      // gives 123.
      if (scale > 0) fracMs += (s[pos] - '0') * scale;
      scale /= 10;
      ++pos;
    }
    if (pos == start || pos - start > 9) return std::nullopt;
  }
  int offsetMin = 0;
  if (pos < s.size() && (s[pos] == 'Z' || s[pos] == 'z')) {
    ++pos;
  } else if (pos < s.size() && (s[pos] == '+' || s[pos] == '-')) {
    int oh, om;
    if (!digits(s, pos + 1, 2, oh) || pos + 3 >= s.size() || s[pos + 3] != ':' ||
        !digits(s, pos + 4, 2, om))
      return std::nullopt;
    // The sign covers hours and minutes alike: -05:30 gives -330, and subtracting that below turns
    // 10:00 into 15:30 UTC.
    offsetMin = (oh * 60 + om) * (s[pos] == '-' ? -1 : 1);
    pos += 6;
  } else {
    return std::nullopt;
  }
  if (pos != s.size()) return std::nullopt;
  std::tm tm{};
  tm.tm_year = y - 1900;
  tm.tm_mon = mo - 1;
  tm.tm_mday = d;
  tm.tm_hour = h;
  tm.tm_min = mi;
  tm.tm_sec = sec;
  // timegm reads the fields as UTC whatever the process time zone, and carries second 60 into the
  // next minute.
  std::int64_t secs = static_cast<std::int64_t>(timegm(&tm)) - offsetMin * 60;
  return secs * 1000 + fracMs;
}

}  // namespace devserver
