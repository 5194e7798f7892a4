#include "api/redirect.h"

#include <gtest/gtest.h>

namespace qp {
namespace {

TEST(Redirect, OriginsFillInTheDefaultPort) {
  EXPECT_EQ(originOf("https://Api.Example.com/api/v1/x?y=1"), "https://api.example.com:443");
  EXPECT_EQ(originOf("http://127.0.0.1:8787/a"), "http://127.0.0.1:8787");
  EXPECT_EQ(originOf("http://localhost/"), "http://localhost:80");
  EXPECT_EQ(originOf("ftp://example.com/"), "");
  EXPECT_EQ(originOf("not a url"), "");
}

// Which hops are taken, and in what form; a refused one names its target.
TEST(Redirect, NeverDowngradesNorCarriesABodyElsewhere) {
  const std::string a = "https://a.example/api/v1/messages";
  struct Case {
    Hop from;
    long status;
    std::string target;
    bool followed;
    std::string method;  // of the next hop, when followed
    bool withBody;
  } cases[] = {
      // Same origin: 307 and 308 repeat the request, body and all.
      {{a, "POST", true}, 307, "https://a.example/api/v2/messages", true, "POST", true},
      {{a, "POST", true}, 308, "https://A.EXAMPLE:443/m", true, "POST", true},
      // 303, and 301/302 after a POST, ask again with GET and no body, even elsewhere.
      {{a, "POST", true}, 303, "https://b.example/done", true, "GET", false},
      {{a, "POST", true}, 302, "https://b.example/done", true, "GET", false},
      {{a, "GET", false}, 301, "https://b.example/x", true, "GET", false},
      {{a, "HEAD", false}, 303, "https://b.example/x", true, "HEAD", false},
      // Another origin never gets a body: another host, port or scheme.
      {{a, "POST", true}, 307, "https://b.example/api/v1/messages", false, "", false},
      {{a, "POST", true}, 308, "https://a.example:8443/api/v1/messages", false, "", false},
      {{"http://127.0.0.1:1/x", "POST", true}, 307, "http://127.0.0.1:2/x", false, "", false},
      {{"http://127.0.0.1:1/x", "PUT", false}, 301, "http://127.0.0.1:2/x", false, "", false},
      // Never from https down to http, not even without a body; never to another scheme.
      {{a, "GET", false}, 302, "http://a.example/api/v1/messages", false, "", false},
      {{a, "GET", false}, 302, "ftp://a.example/x", false, "", false},
      {{"http://localhost:8787/x", "GET", false}, 302, "https://localhost:8443/x", true, "GET", false},
  };
  for (const auto& c : cases) {
    auto next = nextHop(c.from, c.status, c.target);
    ASSERT_EQ(next.has_value(), c.followed) << c.from.method << " " << c.status << " " << c.target;
    if (next) {
      EXPECT_EQ(next->url, c.target);
      EXPECT_EQ(next->method, c.method) << c.target;
      EXPECT_EQ(next->withBody, c.withBody) << c.target;
    } else {
      EXPECT_NE(next.error().text().find("redirected to " + c.target + "; not following it"), std::string::npos)
          << next.error().text();
    }
  }
  auto down = nextHop({a, "POST", true}, 307, "http://b.example/api/v1/messages");
  ASSERT_FALSE(down);
  EXPECT_EQ(down.error().text(),
            "the server at https://a.example redirected to http://b.example/api/v1/messages; not following it");
  auto hostile = nextHop({a, "GET", false}, 302, "http://b.example/\x1b]0;x\x07");
  ASSERT_FALSE(hostile);
  EXPECT_EQ(hostile.error().text().find('\x1b'), std::string::npos);
}

}  // namespace
}  // namespace qp
