#include "cli/text_format.h"

#include <gtest/gtest.h>
#include <time.h>

#include <cstdlib>
#include <string>

namespace qp {
namespace {

// Central European time written as a POSIX rule, so no zone database is needed.
class LocalZone : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* old = std::getenv("TZ");
    hadTZ_ = old != nullptr;
    if (hadTZ_) oldTZ_ = old;
    setenv("TZ", "CET-1CEST,M3.5.0,M10.5.0/3", 1);
    tzset();
  }
  void TearDown() override {
    if (hadTZ_)
      setenv("TZ", oldTZ_.c_str(), 1);
    else
      unsetenv("TZ");
    tzset();
  }

 private:
  bool hadTZ_ = false;
  std::string oldTZ_;
};

TEST_F(LocalZone, ParseWhenForms) {
  struct Case {
    const char* in;
    const char* utc;
  } cases[] = {
      {"2026-10-28T09:00:00Z", "2026-10-28T09:00:00.000Z"},
      {"2026-10-28T09:00:00.123456789+02:00", "2026-10-28T07:00:00.123Z"},
      {"2026-10-28T09:00:00-05:30", "2026-10-28T14:30:00.000Z"},
      {"2026-10-28T9:05Z", "2026-10-28T09:05:00.000Z"},
      {"2026-10-28 09:00", "2026-10-28T08:00:00.000Z"},     // winter time, UTC+1
      {"2026-07-01 09:00:30", "2026-07-01T07:00:30.000Z"},  // summer time, UTC+2
      {"2026-07-01T09:00", "2026-07-01T07:00:00.000Z"},
      {"  2026-07-01T09:00:00.5 \n", "2026-07-01T07:00:00.500Z"},
      {"2020-02-29 00:00", "2020-02-28T23:00:00.000Z"},
      {"1999-01-01T00:00:00Z", "1999-01-01T00:00:00.000Z"},  // past times pass
      {"9999-12-31T23:59:59.999Z", "9999-12-31T23:59:59.999Z"},
  };
  for (const auto& c : cases) {
    auto t = parseWhen(c.in);
    ASSERT_TRUE(t.has_value()) << c.in;
    EXPECT_EQ(iso(*t), c.utc) << c.in;
  }
}

TEST_F(LocalZone, ParseWhenRejects) {
  for (const char* bad :
       {"tomorrow", "", "2026-02-30 10:00", "2026-10-28 09:00Z", "2026-10-28T24:00:00Z", "2026-10-28T09:00:00+0200",
        "26-10-28 09:00", "2026-10-28T09:60", "2026-10-28T09:00:00.Z", "2026-10-28", "2026-10-28T09:00:00Zjunk",
        // Beyond the years a time is written with: taken, it would come back unreadable.
        "9999-12-31T23:59:59-01:00", "0001-01-01 00:30", "0001-01-01T00:00:00+01:00"}) {
    EXPECT_FALSE(parseWhen(bad).has_value()) << bad;
  }
  EXPECT_EQ(parseWhen(" tomorrow ").error().text(),
            "\"tomorrow\" is not a time. Use ISO 8601 like 2026-10-28T09:00:00Z or local \"2026-10-28 09:00\"");
}

TEST_F(LocalZone, LocalTimeShowsZoneOrTheTextAsItCame) {
  EXPECT_EQ(localTime("2026-10-28T08:00:00Z"), "2026-10-28 09:00 CET");
  EXPECT_EQ(localTime("2026-07-01T07:00:00.999+00:00"), "2026-07-01 09:00 CEST");
  EXPECT_EQ(localTime("soon"), "soon");
  EXPECT_EQ(localTime("2026-10-28T08:00Z"), "2026-10-28T08:00Z");
}

TEST_F(LocalZone, ShortTimeTodayOrDate) {
  SysTime now = *parseWhen("2026-10-28T12:00:00Z");
  EXPECT_EQ(shortTimeAt("2026-10-28T08:00:05Z", now), "09:00:05");
  EXPECT_EQ(shortTimeAt("2026-10-27T08:00:05Z", now), "Oct 27 09:00");
  EXPECT_EQ(shortTimeAt("2026-10-27T23:30:00Z", now), "00:30:00");  // already the 28th locally
  EXPECT_EQ(shortTimeAt("2025-03-05T10:00:00Z", now), "Mar 05 11:00");
  EXPECT_EQ(shortTimeAt("yesterday", now), "yesterday");
}

TEST(OneLine, SqueezesIntoOneCell) {
  EXPECT_EQ(oneLine("Line one\nLine two", 60), "Line one \u23CE Line two");
  EXPECT_EQ(oneLine("  a\t b\r\n", 60), "a b \u23CE");
  EXPECT_EQ(oneLine("", 60), "");
  std::string sixty(60, 'x');
  EXPECT_EQ(oneLine(sixty, 60), sixty);
  std::string cut = oneLine(sixty + "y", 60);
  EXPECT_EQ(cut, std::string(59, 'x') + "\u2026");
  EXPECT_EQ(oneLine("\u00e9\u00e9\u00e9", 2), "\u00e9\u2026");  // characters, not bytes
  EXPECT_EQ(oneLine("a\u3000b", 10), "a b");
  // Plain text comes back as it is; anything near it goes the long way.
  struct Case {
    const char* text;
    size_t width;
    const char* want;
  } cases[] = {
      {"+15555550100", 60, "+15555550100"},
      {"hello there", 11, "hello there"},
      {"hello there", 10, "hello the\u2026"},
      {"a  b", 60, "a b"},
      {" a", 60, "a"},
      {"a ", 60, "a"},
      {"a\x7f", 60, "a\\x7f"},
      {"a\x1b[2Jb", 60, "a\\x1b[2Jb"},
      {"~!@#$%^&*()_+{}|:<>?", 60, "~!@#$%^&*()_+{}|:<>?"},
  };
  for (const auto& c : cases) EXPECT_EQ(oneLine(c.text, c.width), c.want) << c.text;
}

TEST(SetIf, OnlyNonBlankTrimmed) {
  Query q;
  setIf(q, "contact", "  ");
  setIf(q, "status", " sent ");
  EXPECT_EQ(q.count("contact"), 0u);
  EXPECT_EQ(q.at("status"), "sent");
}

}  // namespace
}  // namespace qp
