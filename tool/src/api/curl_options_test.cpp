#include "api/curl_options.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "api/client.h"
#include "api/http_transport.h"

namespace qp {
namespace {

using testing::HasSubstr;

// libcurl refuses a string option longer than this, whatever its version.
const std::string kOverlongUrl = "http://127.0.0.1:1/" + std::string(8'000'001, 'a');

TEST(RequiredOptions, TheFirstRefusalStopsTheRequestAndIsNamed) {
  ensureCurlReady();
  std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> easy(curl_easy_init(), curl_easy_cleanup);
  ASSERT_NE(easy, nullptr);

  RequiredOptions accepted(easy.get());
  accepted.set(CURLOPT_FOLLOWLOCATION, 0L).set(CURLOPT_TIMEOUT_MS, 1000L).set(CURLOPT_URL, "http://127.0.0.1:1/");
  EXPECT_TRUE(accepted.check());

  // Two refusals in either order: the first one is the one named.
  const auto unknown = static_cast<CURLoption>(CURLOPTTYPE_LONG + 9999);
  struct Case {
    bool unknownFirst;
    std::string expected;
  };
  for (const Case& c : {Case{true, "refused the option number 9999 (An unknown option was passed in to libcurl)"},
                        Case{false, "refused the option URL (A libcurl function was given a bad argument)"}}) {
    RequiredOptions refused(easy.get());
    refused.set(CURLOPT_FOLLOWLOCATION, 0L);
    if (c.unknownFirst) refused.set(unknown, 1L);
    refused.set(CURLOPT_URL, kOverlongUrl.c_str());
    if (!c.unknownFirst) refused.set(unknown, 1L);
    refused.set(CURLOPT_TIMEOUT_MS, 1000L);
    auto st = refused.check();
    ASSERT_FALSE(st) << c.expected;
    EXPECT_THAT(st.error().text(), HasSubstr(c.expected)) << c.expected;
    EXPECT_THAT(st.error().text(), testing::StartsWith("this libcurl (")) << c.expected;
    EXPECT_THAT(st.error().text(), testing::EndsWith("; nothing was sent")) << c.expected;
  }
}

// The transport settings are checked too: a refused URL is an error before
// any connection, not a request sent without one.
TEST(RequiredOptions, RefusedTransportSettingIsNoNetworkError) {
  Client c = newClient(kOverlongUrl, "Bearer dt_token");
  auto st = c.doRequest(StopToken{}, "GET", "/device/sync");
  ASSERT_FALSE(st);
  std::string text = st.error().text().substr(0, 200);  // not the whole URL
  EXPECT_THAT(text, HasSubstr("refused the option URL")) << text;
  EXPECT_FALSE(isKind(st.error(), ErrorKind::net)) << text;
}

}  // namespace
}  // namespace qp
