#include <gtest/gtest.h>

#include "json_util.h"
#include "time_util.h"
#include "version_compare.h"

namespace server {
namespace {

TEST(TimeTest, ReadsZonesAndFractionsAndWritesMilliseconds) {
  struct Case {
    const char* in;
    const char* out;  // nullptr: refused
  } cases[] = {
      {"2026-10-28T09:00:00Z", "2026-10-28T09:00:00.000Z"},
      {"2026-10-28T09:00:00.1239Z", "2026-10-28T09:00:00.123Z"},
      {"2026-10-28T10:30:00+01:30", "2026-10-28T09:00:00.000Z"},
      {"2026-10-28T00:00:00.5-02:00", "2026-10-28T02:00:00.500Z"},
      {"2026-10-28 09:00", nullptr},
      {"2026-10-28T09:00:00", nullptr},
      {"2026-13-01T00:00:00Z", nullptr},
      {"", nullptr},
  };
  for (auto& c : cases) {
    auto ms = parseIsoMs(c.in);
    if (!c.out) {
      EXPECT_FALSE(ms) << c.in;
      continue;
    }
    ASSERT_TRUE(ms) << c.in;
    EXPECT_EQ(isoFromMs(*ms), c.out) << c.in;
  }
  EXPECT_EQ(isoFromMs(-1), "1969-12-31T23:59:59.999Z");
}

TEST(VersionTest, OlderThan) {
  EXPECT_TRUE(versionOlderThan("1.0.0", "1.0.1"));
  EXPECT_FALSE(versionOlderThan("1.2", "1.2.0"));
  EXPECT_TRUE(versionOlderThan("1.9", "1.10"));
  EXPECT_FALSE(versionOlderThan("", "2.0"));
  EXPECT_FALSE(versionOlderThan("2.0-beta", "2"));
}

TEST(JsonTest, BadUtf8IsReplacedNotFatal) {
  std::string bad = "{\"text\":\"a\xff" "b\"}";
  auto parsed = parseJsonLenient(bad);
  ASSERT_TRUE(parsed);
  EXPECT_EQ((*parsed)["text"], "a\xEF\xBF\xBD" "b");
  Json out{{"t", std::string("x\xc3")}};
  EXPECT_EQ(dumpJson(out), "{\"t\":\"x\xEF\xBF\xBD\"}");
  EXPECT_EQ(sanitizeUtf8("\xE2\x82\xAC ok"), "\xE2\x82\xAC ok");
}

}  // namespace
}  // namespace server
