#include <gtest/gtest.h>

#include <chrono>
#include <limits>
#include <optional>

#include "util/columns.h"
#include "util/error.h"
#include "util/escape.h"
#include "util/json.h"
#include "util/strings.h"
#include "util/timefmt.h"
#include "util/utf8.h"
#include "util/wait.h"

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
    EXPECT_THROW(
        {
          Json ignored = Json::parse(bad);
          (void)ignored;
        },
        std::exception)
        << bad;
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

// A damaged settings file or reply must not put its bytes (a token, an API
// key, a message) into an error: the error says where and what, nothing more.
TEST(Json, ErrorsSayWhereAndWhatButNeverQuoteTheInput) {
  struct Case {
    std::string text;
    std::string want;
  } cases[] = {
      {"{\"token\": \"dt_SECRET\",\n \"x\": dt_SECRET}",
       "line 2, column 7: syntax error while parsing value - invalid literal"},
      {"{\"apiKey\": \"qp_SECRET",
       "line 1, column 21: syntax error while parsing value - invalid string: missing closing quote"},
      {"{\"qp_SECRET\" 1}",
       "line 1, column 14: syntax error while parsing object separator - unexpected number literal; expected ':'"},
      {"[1, 2]\n\n  qp_SECRET",
       "line 3, column 3: syntax error while parsing value - invalid literal; expected end of input"},
      {"",
       "line 1, column 1: syntax error while parsing value - unexpected end of input; expected '[', '{', or a literal"},
  };
  for (const auto& c : cases) {
    auto r = parseJson(c.text);
    ASSERT_FALSE(r) << c.text;
    EXPECT_EQ(r.error().text(), c.want) << c.text;
    EXPECT_EQ(r.error().text().find("SECRET"), std::string::npos) << r.error().text();
  }
}

// Nesting is bounded while reading, so that neither the reader nor any later
// step (copy, dump, destruction) recurses as deep as a hostile reply goes.
TEST(Json, RefusesNestingDeeperThanTheLimit) {
  auto nested = [](size_t depth, char open, char close) {
    std::string opener = open == '{' ? std::string("{\"k\":") : std::string(1, open);
    std::string text;
    text.reserve(depth * (opener.size() + 1) + 1);
    for (size_t i = 0; i < depth; ++i) text += opener;
    text += '0';
    text.append(depth, close);
    return text;
  };
  struct Case {
    size_t depth;
    char open, close;
    bool ok;
  } cases[] = {
      {255, '[', ']', true}, {256, '[', ']', true},  {257, '[', ']', false},
      {256, '{', '}', true}, {257, '{', '}', false}, {1'000'000, '[', ']', false},
  };
  for (const auto& c : cases) {
    auto r = parseJson(nested(c.depth, c.open, c.close));
    EXPECT_EQ(r.has_value(), c.ok) << c.depth << c.open;
    if (!r) {
      EXPECT_EQ(r.error().text(), "nested deeper than 256 levels") << c.depth << c.open;
    }
  }
  // Unclosed, and with bytes the lenient reader would mend, it is still refused.
  EXPECT_FALSE(parseJson(std::string(1'000'000, '[') + "\"\\q\""));
}

// What the library refuses but a lenient reader takes: one odd escape or one
// wild number must not make a whole answer unreadable.
TEST(Json, MendsInvalidEscapesAndNumbersBeyondADouble) {
  const std::string fffd = "\xEF\xBF\xBD";
  struct Case {
    std::string text;
    Json want;
  } cases[] = {
      {R"({"t":"a\ud800b"})", Json{{"t", "a" + fffd + "b"}}},                     // lone high surrogate
      {R"({"t":"\udc00"})", Json{{"t", fffd}}},                                   // lone low surrogate
      {R"({"t":"\ud800\u0041"})", Json{{"t", fffd + "A"}}},                       // high, then no low
      {R"({"t":"\ud83d\ude00\ud800"})", Json{{"t", "\xF0\x9F\x98\x80" + fffd}}},  // a pair stays a pair
      {R"({"t":"\q\u12"})", Json{{"t", fffd + fffd}}},                            // unknown and short escapes
      {R"({"t":"\\ud800"})", Json{{"t", "\\ud800"}}},                             // an escaped backslash
      {std::string("{\"t\":\"a\x01\"}"), Json{{"t", std::string("a\x01")}}},      // raw control character
      {R"({"n":1e400,"m":-1e999,"s":"1e400","k":2})", Json{{"n", nullptr}, {"m", nullptr}, {"s", "1e400"}, {"k", 2}}},
  };
  for (const auto& c : cases) {
    auto r = parseJson(c.text);
    ASSERT_TRUE(r) << c.text << ": " << r.error().text();
    EXPECT_EQ(dumpCompact(*r), dumpCompact(c.want)) << c.text;
  }
}

// Integers only when the number is one exactly: never a cast out of range.
TEST(Json, IntegersOnlyWhenExact) {
  struct Case {
    const char* number;
    std::optional<long long> want;
  } cases[] = {
      {"9223372036854775807", 9223372036854775807LL},
      {"-9223372036854775808", std::numeric_limits<long long>::min()},
      {"9223372036854775808", std::nullopt},
      {"18446744073709551615", std::nullopt},
      {"-9223372036854775809", std::nullopt},
      {"1e19", std::nullopt},
      {"9.3e18", std::nullopt},
      {"-1e300", std::nullopt},
      {"1e400", std::nullopt},
      {"2.5", std::nullopt},
      {"60.0", 60},
      {"1e3", 1000},
      {"\"7\"", std::nullopt},
  };
  for (const auto& c : cases) {
    auto r = parseJson(std::string("{\"n\":") + c.number + "}");
    ASSERT_TRUE(r) << c.number;
    EXPECT_EQ(jsonInteger((*r)["n"]), c.want) << c.number;
    EXPECT_EQ(jsonInt(*r, "n", -7), c.want.value_or(-7)) << c.number;
  }
}

TEST(EscapeControls, KeepsEveryLineOneLine) {
  struct Case {
    std::string in, want;
  } cases[] = {
      {"plain ünïcode \\ stays", "plain ünïcode \\ stays"},
      {"a\nb\rc\td", "a\\nb\\rc\\td"},
      {"\x1b[31mred\x1b[0m", "\\x1b[31mred\\x1b[0m"},
      {std::string("nul\0del\x7f", 8), "nul\\x00del\\x7f"},
      {"c1\xC2\x9B"
       "2J",
       "c1\\u009b2J"},
      {"ls\xE2\x80\xA8ps\xE2\x80\xA9", "ls\\u2028ps\\u2029"},
      {"bad\xff", "bad\xEF\xBF\xBD"},
  };
  for (const auto& c : cases) EXPECT_EQ(escapeControls(c.in), c.want) << c.in;
}

TEST(EscapeControls, TerminalStyleKeepsTabAndLineFeedOnly) {
  struct Case {
    std::string in, want;
  } cases[] = {
      {"a\nb\tc", "a\nb\tc"},
      {"cr\r\n", "cr\\x0d\n"},
      {"\x1b]52;c;aGk=\x07", "\\x1b]52;c;aGk=\\x07"},
      {std::string("nul\0del\x7f", 8), "nul\\x00del\\x7f"},
      {"csi\xC2\x9B"
       "2J nel\xC2\x85",
       "csi\\u{009b}2J nel\\u{0085}"},
      {"ls\xE2\x80\xA8", "ls\\u{2028}"},
      {"lone\x9b", "lone\xEF\xBF\xBD"},
      {"ünïcode \\ stays", "ünïcode \\ stays"},
  };
  for (const auto& c : cases) EXPECT_EQ(escapeControls(c.in, EscapeStyle::terminal), c.want) << c.in;
}

TEST(Durations, SaturateInsteadOfOverflowing) {
  using namespace std::chrono;
  EXPECT_EQ(saturatingMs(86400, 1000), milliseconds(86'400'000));
  EXPECT_EQ(saturatingMs(std::numeric_limits<long long>::max(), 1000), milliseconds::max());
  EXPECT_EQ(saturatingMs(std::numeric_limits<long long>::min(), 1000), milliseconds::min());
  auto now = steady_clock::now();
  EXPECT_EQ(saturatingAfter(now, milliseconds::max()), steady_clock::time_point::max());
  EXPECT_EQ(saturatingAfter(now, milliseconds(5)), now + milliseconds(5));
  EXPECT_EQ(saturatingAfter(now, milliseconds(-5)), now);
}

TEST(Quote, EscapesLikeGo) {
  EXPECT_EQ(quote("hi"), "\"hi\"");
  EXPECT_EQ(quote("a\"b\\c\n"), "\"a\\\"b\\\\c\\n\"");
  EXPECT_EQ(quote(std::string("\x01", 1)), "\"\\x01\"");
  EXPECT_EQ(quote("a\xc2\x9b" "2J\xc2\xa0"), "\"a\\u009b2J\xc2\xa0\"");  // C1 escaped; U+00A0 kept
}

}  // namespace
}  // namespace qp
