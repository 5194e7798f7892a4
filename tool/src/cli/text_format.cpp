#include "cli/text_format.h"

#include <fmt/format.h>
#include <time.h>

#include <optional>
#include <vector>

#include "util/escape.h"
#include "util/strings.h"
#include "util/utf8.h"

namespace qp {
namespace {

struct Fields {
  int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
  long long nanos = 0;
  bool hasSeconds = false;
  bool zoned = false;
  long long offsetSeconds = 0;
  char separator = 0;
};

class Cursor {
 public:
  explicit Cursor(std::string_view s) : s_(s) {}
  bool digits(size_t n, int& out) {
    if (pos_ + n > s_.size()) return false;
    int v = 0;
    for (size_t i = 0; i < n; ++i) {
      char c = s_[pos_ + i];
      if (c < '0' || c > '9') return false;
      v = v * 10 + (c - '0');
    }
    pos_ += n;
    out = v;
    return true;
  }
  // One or two digits.
  bool shortNumber(int& out) {
    if (!digits(1, out)) return false;
    int second = 0;
    if (peekDigit() && digits(1, second)) out = out * 10 + second;
    return true;
  }
  bool lit(char c) {
    if (pos_ < s_.size() && s_[pos_] == c) {
      ++pos_;
      return true;
    }
    return false;
  }
  [[nodiscard]] bool peekDigit() const { return pos_ < s_.size() && s_[pos_] >= '0' && s_[pos_] <= '9'; }
  [[nodiscard]] bool atEnd() const { return pos_ == s_.size(); }
  [[nodiscard]] char peek() const { return pos_ < s_.size() ? s_[pos_] : '\0'; }
  void skip() { ++pos_; }

 private:
  std::string_view s_;
  size_t pos_ = 0;
};

bool leapYear(int y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

int daysIn(int year, int month) {
  static const int days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return month == 2 && leapYear(year) ? 29 : days[month - 1];
}

std::optional<Fields> scan(std::string_view text) {
  Fields f;
  Cursor c(text);
  if (!c.digits(4, f.year) || !c.lit('-') || !c.digits(2, f.month) || !c.lit('-') || !c.digits(2, f.day))
    return std::nullopt;
  if (c.lit('T'))
    f.separator = 'T';
  else if (c.lit(' '))
    f.separator = ' ';
  else
    return std::nullopt;
  if (!c.shortNumber(f.hour) || !c.lit(':') || !c.digits(2, f.minute)) return std::nullopt;
  if (c.lit(':')) {
    if (!c.digits(2, f.second)) return std::nullopt;
    f.hasSeconds = true;
    if ((c.peek() == '.' || c.peek() == ',')) {
      c.skip();
      if (!c.peekDigit()) return std::nullopt;
      int count = 0;
      while (c.peekDigit()) {
        int d = 0;
        (void)c.digits(1, d);
        if (count < 9) f.nanos = f.nanos * 10 + d;
        ++count;
      }
      for (int i = count; i < 9; ++i) f.nanos *= 10;
    }
  }
  if (!c.atEnd()) {
    if (f.separator != 'T') return std::nullopt;
    if (c.lit('Z')) {
      f.zoned = true;
    } else if (c.peek() == '+' || c.peek() == '-') {
      int sign = c.peek() == '-' ? -1 : 1;
      c.skip();
      int oh = 0, om = 0;
      if (!c.digits(2, oh) || !c.lit(':') || !c.digits(2, om) || oh > 24 || om > 59) return std::nullopt;
      f.zoned = true;
      f.offsetSeconds = sign * (oh * 3600LL + om * 60LL);
    } else {
      return std::nullopt;
    }
    if (!c.atEnd()) return std::nullopt;
  }
  if (f.month < 1 || f.month > 12 || f.day < 1 || f.day > daysIn(f.year, f.month) || f.hour > 23 || f.minute > 59 ||
      f.second > 59)
    return std::nullopt;
  return f;
}

std::tm toTm(const Fields& f) {
  std::tm tm{};
  tm.tm_year = f.year - 1900;
  tm.tm_mon = f.month - 1;
  tm.tm_mday = f.day;
  tm.tm_hour = f.hour;
  tm.tm_min = f.minute;
  tm.tm_sec = f.second;
  tm.tm_isdst = -1;
  return tm;
}

SysTime instant(const Fields& f) {
  std::tm tm = toTm(f);
  long long secs =
      f.zoned ? static_cast<long long>(timegm(&tm)) - f.offsetSeconds : static_cast<long long>(mktime(&tm));
  return SysTime(std::chrono::milliseconds(secs * 1000 + f.nanos / 1000000));
}

std::tm localTm(SysTime t) {
  auto ms = t.time_since_epoch().count();
  time_t secs = static_cast<time_t>(ms >= 0 ? ms / 1000 : (ms - 999) / 1000);
  std::tm tm{};
  localtime_r(&secs, &tm);
  return tm;
}

// Decodes one UTF-8 character at s[i]; invalid bytes count as one character each.
char32_t decodeAt(std::string_view s, size_t i, size_t& len) {
  auto b = static_cast<unsigned char>(s[i]);
  auto cont = [&](size_t k) { return i + k < s.size() && (static_cast<unsigned char>(s[i + k]) & 0xC0) == 0x80; };
  if (b < 0x80) {
    len = 1;
    return b;
  }
  if ((b & 0xE0) == 0xC0 && cont(1)) {
    len = 2;
    return ((b & 0x1Fu) << 6) | (static_cast<unsigned char>(s[i + 1]) & 0x3Fu);
  }
  if ((b & 0xF0) == 0xE0 && cont(1) && cont(2)) {
    len = 3;
    return ((b & 0x0Fu) << 12) | ((static_cast<unsigned char>(s[i + 1]) & 0x3Fu) << 6) |
           (static_cast<unsigned char>(s[i + 2]) & 0x3Fu);
  }
  if ((b & 0xF8) == 0xF0 && cont(1) && cont(2) && cont(3)) {
    len = 4;
    return ((b & 0x07u) << 18) | ((static_cast<unsigned char>(s[i + 1]) & 0x3Fu) << 12) |
           ((static_cast<unsigned char>(s[i + 2]) & 0x3Fu) << 6) | (static_cast<unsigned char>(s[i + 3]) & 0x3Fu);
  }
  len = 1;
  return 0xFFFD;
}

}  // namespace

Result<SysTime> parseWhen(std::string_view text) {
  std::string t = trim(text);
  if (auto f = scan(t)) {
    if (SysTime when = instant(*f); writableTime(when)) return when;
  }
  return qp::fail(
      fmt::format("{} is not a time. Use ISO 8601 like 2026-10-28T09:00:00Z or local \"2026-10-28 09:00\"", quote(t)));
}

std::optional<SysTime> parseZonedTime(std::string_view text) {
  auto f = scan(text);
  if (!f || !f->zoned || !f->hasSeconds) return std::nullopt;
  return instant(*f);
}

std::string localTime(std::string_view text) {
  auto t = parseZonedTime(text);
  if (!t) return std::string(text);
  return formatLocal(*t, "%Y-%m-%d %H:%M %Z");
}

std::string shortTimeAt(std::string_view text, SysTime now) {
  auto t = parseZonedTime(text);
  if (!t) return std::string(text);
  std::tm a = localTm(*t);
  std::tm b = localTm(now);
  if (a.tm_year == b.tm_year && a.tm_mon == b.tm_mon && a.tm_mday == b.tm_mday) {
    return fmt::format("{:02d}:{:02d}:{:02d}", a.tm_hour, a.tm_min, a.tm_sec);
  }
  static const char* months[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  return fmt::format("{} {:02d} {:02d}:{:02d}", months[a.tm_mon], a.tm_mday, a.tm_hour, a.tm_min);
}

std::string shortTime(std::string_view text) { return shortTimeAt(text, nowTime()); }

namespace {

// Printable ASCII with single spaces between words, no longer than width:
// what most cells are, and what oneLine gives back unchanged.
bool alreadyOneLine(std::string_view text, size_t width) {
  if (text.size() > width || text.starts_with(' ') || text.ends_with(' ')) return false;
  char before = 0;
  for (char c : text) {
    if (c < 0x20 || c > 0x7E || (c == ' ' && before == ' ')) return false;
    before = c;
  }
  return true;
}

}  // namespace

std::string oneLine(std::string_view text, size_t width) {
  if (alreadyOneLine(text, width)) return std::string(text);
  // Pieces between white space, each as its characters (byte ranges).
  std::vector<std::string> words;
  std::string current;
  auto flush = [&] {
    if (!current.empty()) words.push_back(std::move(current));
    current.clear();
  };
  for (size_t i = 0; i < text.size();) {
    size_t len = 1;
    char32_t c = decodeAt(text, i, len);
    if (c == '\n') {
      flush();
      words.emplace_back("\u23CE");
    } else if (isUnicodeSpace(c)) {
      flush();
    } else {
      current.append(shown(text.substr(i, len)));
    }
    i += len;
  }
  flush();
  std::string joined = join(words, " ");

  std::vector<size_t> starts;  // byte offset of every character
  for (size_t i = 0; i < joined.size();) {
    size_t len = 1;
    (void)decodeAt(joined, i, len);
    starts.push_back(i);
    i += len;
  }
  if (starts.size() <= width) return joined;
  if (width == 0) return "";
  return joined.substr(0, starts[width - 1]) + "\u2026";
}

std::string shown(std::string_view text) { return escapeControls(text, EscapeStyle::terminal); }

std::string cell(std::string_view text) { return oneLine(text, std::string::npos); }

void setIf(Query& query, const std::string& key, std::string_view value) {
  std::string t = trim(value);
  if (!t.empty()) query[key] = t;
}

}  // namespace qp
