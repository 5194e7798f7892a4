#include "mcp/http_address.h"

#include <gtest/gtest.h>

#include <string>

namespace qp::mcp {
namespace {

TEST(HttpAddress, ListensOnLoopbackOnly) {
  struct Case {
    std::string text;
    std::string host;  // empty: refused
    int port;
  };
  const Case cases[] = {
      {"8080", "127.0.0.1", 8080},
      {"0", "127.0.0.1", 0},
      {"127.0.0.1:9", "127.0.0.1", 9},
      {"127.1.2.3:9", "127.1.2.3", 9},
      {"localhost:65535", "127.0.0.1", 65535},
      {"LocalHost:1", "127.0.0.1", 1},
      {"[::1]:8080", "::1", 8080},
      {"::1:8080", "::1", 8080},
      {"0.0.0.0:8080", "", 0},
      {"192.168.1.20:8080", "", 0},
      {"[::]:8080", "", 0},
      {"[::ffff:10.0.0.1]:80", "", 0},
      {"example.com:80", "", 0},
      {":80", "", 0},
      {"65536", "", 0},
      {"-1", "", 0},
      {"80x", "", 0},
      {"", "", 0},
      {"127.0.0.1:", "", 0},
      {"00000008080", "", 0},
  };
  for (const auto& c : cases) {
    auto where = parseListenAddress(c.text);
    if (c.host.empty()) {
      EXPECT_FALSE(where) << c.text;
      continue;
    }
    ASSERT_TRUE(where) << c.text << ": " << where.error().text();
    EXPECT_EQ(where->host, c.host) << c.text;
    EXPECT_EQ(where->port, c.port) << c.text;
  }
  auto open = parseListenAddress("0.0.0.0:80");
  ASSERT_FALSE(open);
  EXPECT_NE(open.error().text().find("loopback address only"), std::string::npos) << open.error().text();
}

TEST(HttpAddress, EndpointUrlBracketsIpv6) {
  EXPECT_EQ(endpointUrl({.host = "127.0.0.1", .port = 0}, 4242), "http://127.0.0.1:4242/mcp");
  EXPECT_EQ(endpointUrl({.host = "::1", .port = 0}, 4242), "http://[::1]:4242/mcp");
}

// What a browser tricked by a rebound name sends is refused; what a local
// client sends is taken.
TEST(HttpAddress, HostAndOriginMustNameThisServer) {
  struct Case {
    std::string value;
    bool host, origin;
  };
  const Case cases[] = {
      {"localhost", true, false},
      {"localhost:8080", true, false},
      {"127.0.0.1:8080", true, false},
      {"[::1]:8080", true, false},
      {"LOCALHOST:8080", true, false},
      {"localhost:8081", false, false},
      {"localhost:", false, false},
      {"evil.com", false, false},
      {"evil.com:8080", false, false},
      {"localhost.evil.com:8080", false, false},
      {"127.0.0.1.nip.io:8080", false, false},
      {"", false, false},
      {"http://localhost:8080", false, true},
      {"https://127.0.0.1:8080", false, true},
      {"http://[::1]", false, true},
      {"HTTP://LOCALHOST:8080", false, true},
      {"http://localhost:9999", false, false},
      {"http://evil.com", false, false},
      {"http://localhost.evil.com", false, false},
      {"null", false, false},
      {"file://localhost", false, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(allowedHost(c.value, 8080), c.host) << c.value;
    EXPECT_EQ(allowedOrigin(c.value, 8080), c.origin) << c.value;
  }
}

}  // namespace
}  // namespace qp::mcp
