/*
 * Checks the server's helpers directly, with no server process: reading and writing ISO times,
 * ordering versions, tolerating broken UTF-8 in JSON, and working out a client's address and
 * origin from proxy headers. Most tests walk a table of inputs and expected answers, with refused
 * inputs beside the accepted ones. The proxy part works in two stages: a list of trusted networks
 * is parsed first, then applyForwarded uses it to rewrite a request from which forwardedBase takes
 * the origin.
 */
#include <gtest/gtest.h>

#include "forwarded.h"
#include "json_util.h"
#include "time_util.h"
#include "version_compare.h"

namespace server {
namespace {

// Accepted texts come back in UTC with three fraction digits. The offset is subtracted, so 10:30
// at +01:30 is 09:00, and extra digits are cut and not rounded: .1239 becomes .123. A time without
// a zone is refused.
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
  // Before 1970 the split must go down to the earlier second: -1 ms is second -1 plus 999 ms.
  EXPECT_EQ(isoFromMs(-1), "1969-12-31T23:59:59.999Z");
}

// Parts compare as numbers, so 9 is below 10, and a missing part counts as 0. An empty version is
// not older than anything.
TEST(VersionTest, OlderThan) {
  EXPECT_TRUE(versionOlderThan("1.0.0", "1.0.1"));
  EXPECT_FALSE(versionOlderThan("1.2", "1.2.0"));
  EXPECT_TRUE(versionOlderThan("1.9", "1.10"));
  EXPECT_FALSE(versionOlderThan("", "2.0"));
  EXPECT_FALSE(versionOlderThan("2.0-beta", "2"));
}

TEST(JsonTest, BadUtf8IsReplacedNotFatal) {
  // The literal is split before the b because b is a hex digit and would be read as part of the
  // \xff escape. The bad byte becomes U+FFFD, the bytes EF BF BD.
  std::string bad = "{\"text\":\"a\xff" "b\"}";
  auto parsed = parseJsonLenient(bad);
  ASSERT_TRUE(parsed);
  EXPECT_EQ((*parsed)["text"], "a\xEF\xBF\xBD" "b");
  Json out{{"t", std::string("x\xc3")}};
  EXPECT_EQ(dumpJson(out), "{\"t\":\"x\xEF\xBF\xBD\"}");
  EXPECT_EQ(sanitizeUtf8("\xE2\x82\xAC ok"), "\xE2\x82\xAC ok");
}

TEST(ForwardedTest, TrustedProxiesMatchAddressesAndNetworks) {
  std::string error;
  auto trusted = TrustedProxies::parse("10.0.0.0/8, 192.168.1.7 ,fd00::/8,::1", error);
  ASSERT_TRUE(trusted) << error;
  struct Case {
    const char* address;
    bool trusted;
  };
  for (const Case& c : std::vector<Case>{{"10.20.30.40", true},
                                         {"11.0.0.1", false},
                                         {"192.168.1.7", true},
                                         {"192.168.1.8", false},
                                         {"::ffff:10.1.2.3", true},  // an IPv4 peer on a dual-stack listener
                                         {"fd12::1", true},
                                         {"fe80::1", false},
                                         {"::1", true},
                                         {"[::1]", true},
                                         {"127.0.0.1", false},
                                         {"not an address", false}})
    EXPECT_EQ(trusted->trusts(c.address), c.trusted) << c.address;
  // Prefixes may not pass 32 bits for IPv4 or 128 for IPv6, and host names are not accepted. The
  // empty text below is different: a valid list that trusts nobody.
  for (const char* bad : {"10.0.0.0/", "10.0.0.0/33", "::/129", "10.0.0.1/x", "proxy.local", "10.0.0.256"})
    EXPECT_FALSE(TrustedProxies::parse(bad, error)) << bad;
  EXPECT_TRUE(TrustedProxies::parse("", error)->empty());
}

TEST(ForwardedTest, ClientAddressAndOriginComeOnlyFromTrustedPeers) {
  std::string error;
  auto trusted = *TrustedProxies::parse("127.0.0.1,10.0.0.0/8", error);
  struct Case {
    const char* what;
    std::string peer;
    std::vector<std::pair<std::string, std::string>> headers;
    std::string client;
    std::string base;
  };
  const std::vector<Case> cases = {
      {"untrusted peer: headers dropped",
       "203.0.113.5",
       {{"X-Forwarded-For", "198.51.100.1"}, {"X-Forwarded-Host", "a.example"}, {"X-Forwarded-Proto", "https"}},
       "203.0.113.5",
       ""},
      {"trusted peer: nearest untrusted hop",
       "127.0.0.1",
       {{"X-Forwarded-For", "198.51.100.1, 203.0.113.7, 10.1.1.1"}, {"X-Forwarded-Host", "a.example"}},
       "203.0.113.7",
       "http://a.example"},
      {"hops in several header lines",
       "127.0.0.1",
       {{"X-Forwarded-For", "198.51.100.1"}, {"X-Forwarded-For", "10.2.2.2"}},
       "198.51.100.1",
       ""},
      {"garbage hop: the last address vouched for",
       "127.0.0.1",
       {{"X-Forwarded-For", "198.51.100.1, <script>, 10.3.3.3"}},
       "10.3.3.3",
       ""},
      {"bad scheme and host dropped",
       "127.0.0.1",
       {{"X-Forwarded-Proto", "javascript"}, {"X-Forwarded-Host", "a.example/@b"}},
       "127.0.0.1",
       ""},
      {"first of appended values",
       "127.0.0.1",
       {{"X-Forwarded-Proto", "https, http"}, {"X-Forwarded-Host", "b.example:8443, c.example"}},
       "127.0.0.1",
       "https://b.example:8443"},
  };
  for (const auto& c : cases) {
    httplib::Request req;
    req.remote_addr = c.peer;
    for (const auto& [name, value] : c.headers) req.headers.emplace(name, value);
    // Must run before forwardedBase, which is given no trust list and sees only the headers this
    // call leaves in the request.
    applyForwarded(req, trusted);
    EXPECT_EQ(req.remote_addr, c.client) << c.what;
    EXPECT_EQ(forwardedBase(req), c.base) << c.what;
  }
}

}  // namespace
}  // namespace server
