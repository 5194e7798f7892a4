#include <gtest/gtest.h>

#include <chrono>

#include "util/columns.h"
#include "util/error.h"
#include "util/json.h"
#include "util/strings.h"
#include "util/timefmt.h"
#include "util/utf8.h"

namespace qp {
namespace {

TEST(Error, KindSurvivesWrapping) {
  Error api = apiError(401, "", "bad key");
  Error wrapped = wrap("could not unpair", wrap("sync", api));
  EXPECT_EQ(wrapped.text(), "could not unpair: sync: bad key (HTTP 401)");
  const Error* found = findKind(wrapped, ErrorKind::api);
  ASSERT_NE(found, nullptr);
  EXPECT_EQ(found->status, 401);
  EXPECT_FALSE(isKind(wrapped, ErrorKind::net));

  Error net = netError("https://x", makeError("connection refused"));
  EXPECT_EQ(wrap("listing", net).text(), "listing: could not reach https://x: connection refused");
  EXPECT_TRUE(isKind(wrap("a", net), ErrorKind::net));
  EXPECT_EQ(apiError(410, "code_expired", "The code expired").text(), "The code expired (code_expired, HTTP 410)");
  EXPECT_EQ(sendError("MESSAGES_TIMEOUT", "Messages did not answer", 0).text(),
            "MESSAGES_TIMEOUT: Messages did not answer");
}

TEST(Iso, TruncatesMilliseconds) {
  using namespace std::chrono;
  SysTime t = SysTime(milliseconds(1700000000999));
  EXPECT_EQ(iso(t), "2023-11-14T22:13:20.999Z");
  EXPECT_EQ(isoSeconds(t), "2023-11-14T22:13:20Z");
  EXPECT_EQ(iso(SysTime{}), "1970-01-01T00:00:00.000Z");
  EXPECT_EQ(iso(kZeroTime), "0001-01-01T00:00:00.000Z");
  auto back = parseRFC3339("2023-11-14T22:13:20.999Z");
  ASSERT_TRUE(back);
  EXPECT_EQ(iso(*back), "2023-11-14T22:13:20.999Z");
  auto off = parseRFC3339("2023-11-14T23:13:20+01:00");
  ASSERT_TRUE(off);
  EXPECT_EQ(isoSeconds(*off), "2023-11-14T22:13:20Z");
  EXPECT_FALSE(parseRFC3339("2023-11-14 nonsense"));
  EXPECT_EQ(iso(*parseRFC3339("0001-01-01T00:00:00Z")), "0001-01-01T00:00:00.000Z");
}

// A zone offset can carry a time across year 9999 or before year 1; such a
// time was read, then written as a text no reader takes back (a remembered
// job's watch in the state file came back unset).
TEST(Iso, ReadsOnlyTimesItCanWriteBack) {
  struct Case {
    const char* in;
    bool read;
  } cases[] = {
      {"9999-12-31T23:59:59.999Z", true},   {"9999-12-31T23:59:59.999999999Z", true},
      {"9999-12-31T23:59:59-01:00", false}, {"9999-12-31T23:59:60Z", false},
      {"0001-01-01T00:00:00Z", true},       {"0001-01-01T00:59:59+01:00", false},
      {"0000-06-01T00:00:00Z", false},
  };
  for (const auto& c : cases) {
    auto t = parseRFC3339(c.in);
    EXPECT_EQ(t.has_value(), c.read) << c.in;
    if (t) {
      EXPECT_EQ(parseRFC3339(iso(*t)), t) << c.in;
    }
  }
}

TEST(OlderThan, ComparesPartsNumerically) {
  struct Case {
    const char *a, *b;
    bool older;
  } cases[] = {{"1.0.0", "1.0.1", true}, {"1.2", "1.2.0", false},    {"1.2.0", "1.2", false},
               {"1.9", "1.10", true},    {"1.10", "1.9", false},     {"", "1.0", false},
               {"1.0", "", false},       {"2.0-beta", "2.0", false}, {"1.0.0", "2.0-beta", true},
               {" 1.0 ", "1.0.1", true}, {"x", "0.1", true}};
  for (const auto& c : cases) EXPECT_EQ(olderThan(c.a, c.b), c.older) << c.a << " vs " << c.b;
}

TEST(Columns, PadsToWidestPlusTwo) {
  EXPECT_EQ(alignColumns("ID\tSTATUS\tTO\nmsg_1\tsent\t+1555\n"), "ID     STATUS  TO\nmsg_1  sent    +1555\n");
  // A line without the column splits the block.
  EXPECT_EQ(alignColumns("a\tb\nno tabs here\nlonger\tc\n"), "a  b\nno tabs here\nlonger  c\n");
  EXPECT_EQ(alignColumns("é\tx\nab\ty\n"), "é   x\nab  y\n");
}

TEST(Utf8, ReplacesInvalidSequences) {
  EXPECT_EQ(sanitizeUtf8("ok"), "ok");
  EXPECT_EQ(sanitizeUtf8("a\xff"
                         "b"),
            "a\xEF\xBF\xBD"
            "b");
  EXPECT_EQ(sanitizeUtf8("\xE2\x82"), "\xEF\xBF\xBD");  // truncated three-byte character
  EXPECT_EQ(cutUtf8("h\xC3\xA9llo", 2), "h");
  EXPECT_EQ(cutUtf8("h\xC3\xA9llo", 3), "h\xC3\xA9");
  EXPECT_EQ(cutUtf8("abc", 300), "abc");
}

TEST(Json, WritesWithoutHtmlEscapesAndReplacesBadUtf8) {
  Json j = Json::object();
  j["z"] = "<a&b>";
  j["a"] = std::string("bad\xff");
  EXPECT_EQ(dumpCompact(j), "{\"z\":\"<a&b>\",\"a\":\"bad\xEF\xBF\xBD\"}");
  auto parsed = parseJson("{\"t\":\"x\xff\"}");
  ASSERT_TRUE(parsed);
  EXPECT_EQ((*parsed)["t"], "x\xEF\xBF\xBD");
  auto big = parseJson("{\"id\":9007199254740993}");
  ASSERT_TRUE(big);
  EXPECT_EQ(jsonInt(*big, "id"), 9007199254740993LL);
  EXPECT_FALSE(parseJson("{"));
}

// Reading must agree with the library's own parser in every respect but speed.
TEST(Json, ReadsLikeTheLibraryKeepingOrderAndMergingRepeatedKeys) {
  const char* cases[] = {
      R"({"b":1,"a":{"y":[1,{"k":null}],"x":true},"c":-2.5,"d":18446744073709551615})",
      R"({"k":1,"j":2,"k":3})",  // the last value wins, in the first place
      R"([{"a":1,"a":{"b":2}},[],{}])",
      R"("just text")",
  };
  for (const char* text : cases) {
    auto ours = parseJson(text);
    ASSERT_TRUE(ours) << text;
    EXPECT_EQ(dumpCompact(*ours), dumpCompact(Json::parse(text))) << text;
  }
  for (const char* bad : {"{", "{\"a\":1} x", "[1,]", ""}) {
    auto ours = parseJson(bad);
    ASSERT_FALSE(ours) << bad;
    try {
      Json ignored = Json::parse(bad);
      ADD_FAILURE() << bad;
    } catch (const std::exception& ex) {
      EXPECT_EQ(ours.error().text(), ex.what());
    }
  }
  // A large object keeps its order.
  std::string many = "{";
  for (int i = 5000; i > 0; --i)
    many += (i == 5000 ? "" : ",") + std::string("\"k") + std::to_string(i) + "\":" + std::to_string(i);
  many += "}";
  auto parsed = parseJson(many);
  ASSERT_TRUE(parsed);
  ASSERT_EQ(parsed->size(), 5000u);
  EXPECT_EQ(parsed->begin().key(), "k5000");
  EXPECT_EQ(jsonInt(*parsed, "k1"), 1);
}

TEST(Quote, EscapesLikeGo) {
  EXPECT_EQ(quote("hi"), "\"hi\"");
  EXPECT_EQ(quote("a\"b\\c\n"), "\"a\\\"b\\\\c\\n\"");
  EXPECT_EQ(quote(std::string("\x01", 1)), "\"\\x01\"");
}

}  // namespace
}  // namespace qp
