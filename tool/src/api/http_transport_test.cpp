#include "api/http_transport.h"

#include <gtest/gtest.h>

#include <vector>

#include "api/client.h"

namespace qp {
namespace {

// A credential with a line break (an API key or a relay's device token) would
// end its header early; such a request is refused before any connection.
TEST(HeaderList, RefusesLineBreaksSoNothingIsSent) {
  HeaderList clean;
  clean.add("Authorization: Bearer qpk_abc");
  EXPECT_TRUE(clean.check());
  for (std::string bad : std::vector<std::string>{"Authorization: Bearer a\r\nX-Evil: 1", "X: a\nb", "X: a\rb",
                                                  std::string("X: a\0b", 6)}) {
    HeaderList list;
    list.add("Accept: application/json");
    list.add(bad);
    EXPECT_FALSE(list.check()) << bad;
  }
  // Port 1 refuses connections: the error shows that none was tried.
  Client c = newClient("http://127.0.0.1:1", "Bearer dt_token\r\nX-Injected: 1");
  auto st = c.doRequest(StopToken{}, "GET", "/device/sync");
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().text(), "a request header holds a line break; nothing was sent");
  EXPECT_FALSE(isKind(st.error(), ErrorKind::net));
}

TEST(LocalTlsHint, OnlyForTlsFailuresOnThisComputer) {
  EXPECT_EQ(localTlsHint(CURLE_SSL_CONNECT_ERROR, "https://localhost:8787/api/v1/devices"),
            "use http://localhost:8787 for a server on this computer");
  EXPECT_EQ(localTlsHint(CURLE_SSL_CONNECT_ERROR, "https://127.0.0.2:9/x"),
            "use http://127.0.0.2:9 for a server on this computer");
  EXPECT_EQ(localTlsHint(CURLE_PEER_FAILED_VERIFICATION, "https://[::1]:8443/x"),
            "use http://[::1]:8443 for a server on this computer");
  EXPECT_EQ(localTlsHint(CURLE_SSL_CONNECT_ERROR, "https://example.com:8787/x"), "");
  EXPECT_EQ(localTlsHint(CURLE_COULDNT_CONNECT, "https://localhost:8787/x"), "");
  EXPECT_EQ(localTlsHint(CURLE_SSL_CONNECT_ERROR, "http://localhost:8787/x"), "");
}

}  // namespace
}  // namespace qp
