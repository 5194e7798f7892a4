// The dashboard against the real server: sign-in cookies and their flags, the security
// headers, CSRF refusals, escaping of what devices report, and sessions that end with
// their key.
#include <gtest/gtest.h>

#include "dashboard_client.h"
#include "test_http.h"

namespace quillpost::testkit {
namespace {

bool has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// A listed key counts only while its revokedAt is null, so a revoked key that is still listed adds
// nothing. The CSRF test calls this before and after its posts to see whether a form made or
// revoked a key.
int activeKeys(DevServer& srv) {
  Json list = srv.admin("GET", "/_admin/api-keys?accountId=" + std::to_string(srv.accountId()));
  int n = 0;
  for (const auto& k : list["keys"]) n += k["revokedAt"].is_null() ? 1 : 0;
  return n;
}

TEST(DashboardTest, SessionCookieIsSecureExceptOnPlainHttpToAnotherHost) {
  struct Case {
    const char* host;
    const char* forwardedProto;  // empty: none
    // Trusts the address this client connects from. It is a start-up flag, so each case needs a
    // server of its own.
    bool trustLoopbackProxy;
    // Whether Secure is expected on qp_session: yes for the two loopback names even over plain
    // HTTP, but for another host only when a trusted peer reports https.
    bool secure;
  };
  const Case cases[] = {
      {"localhost:8787", "", false, true},
      {"127.0.0.1:8787", "", false, true},
      {"dash.example.net", "", false, false},
      {"dash.example.net", "https", false, false},  // an untrusted peer's header counts for nothing
      {"dash.example.net", "https", true, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.host) + " proto=" + c.forwardedProto + (c.trustLoopbackProxy ? " trusted" : ""));
    DevServerOptions opts;
    if (c.trustLoopbackProxy) opts.extraArgs = {"--trusted-proxies", "127.0.0.1"};
    DevServer srv(opts);
    ASSERT_TRUE(srv.ok()) << srv.error();
    std::string key = srv.createApiKey("Ada");
    DashboardClient web(srv, c.host);
    // An empty string sends no header at all, not an empty one. Extra headers go out with every
    // later request of this client, so the sign-in page, its form and the phones page all carry
    // it.
    if (*c.forwardedProto != 0) web.extraHeaders.emplace("X-Forwarded-Proto", c.forwardedProto);
    Page signIn = web.signIn(key);
    ASSERT_EQ(signIn.status, 303) << signIn.body;
    EXPECT_EQ(signIn.header("Location"), "/app/phones");
    // cookies() keeps only names and values, so the attributes have to be read from the raw
    // Set-Cookie line.
    std::string line = web.setCookieLine("qp_session");
    EXPECT_TRUE(has(line, "; HttpOnly")) << line;
    EXPECT_TRUE(has(line, "; SameSite=Strict")) << line;
    // The closing semicolon pins the path to the root: "; Path=/app;" would not match. It also
    // means that some attribute must follow Path.
    EXPECT_TRUE(has(line, "; Path=/;")) << line;
    EXPECT_EQ(has(line, "; Secure"), c.secure) << line;
    EXPECT_FALSE(has(line, key)) << "the cookie is a session id, not the key";
    // The test client sends its cookies whether or not they are marked Secure, so the session can
    // be tried over plain HTTP in every case.
    Page phones = web.get("/app/phones");
    EXPECT_EQ(phones.status, 200);
    EXPECT_TRUE(has(phones.body, "Ada"));
  }
}

TEST(DashboardTest, PagesCarryTheSecurityHeadersAndTheRootLeadsToThem) {
  DevServer srv;
  ASSERT_TRUE(srv.ok()) << srv.error();
  std::string key = srv.createApiKey();
  DashboardClient web(srv, "localhost");
  // The client does not follow redirects, so Location can be read from the first answer.
  EXPECT_EQ(web.get("/").header("Location"), "/app");
  EXPECT_EQ(web.get("/dashboard").header("Location"), "/app");
  EXPECT_EQ(web.get("/app/keys").header("Location"), "/app/signin") << "signed out";
  // The result is not checked here. The 200 from /app/keys in the loop shows that it worked, since
  // the same page has just redirected a signed-out client.
  web.signIn(key);
  for (const char* path : {"/app/signin", "/app/phones", "/app/keys", "/app/messages", "/app/webhooks"}) {
    SCOPED_TRACE(path);
    Page p = web.get(path);
    EXPECT_EQ(p.status, 200);
    EXPECT_EQ(p.header("Cache-Control"), "no-store");
    EXPECT_EQ(p.header("X-Frame-Options"), "DENY");
    EXPECT_EQ(p.header("Referrer-Policy"), "no-referrer");
    std::string csp = p.header("Content-Security-Policy");
    EXPECT_TRUE(has(csp, "default-src 'none'")) << csp;
    EXPECT_TRUE(has(csp, "frame-ancestors 'none'")) << csp;
    EXPECT_FALSE(has(csp, "script-src")) << "no scripts at all: default-src 'none' covers them";
    EXPECT_FALSE(has(p.body, "method=\"get\"")) << "forms post";
  }
  // A signed-in request log keeps no form bodies: the sign-in form carries the key.
  Json log = srv.requests("/app/signin");
  // Without this an empty log would let the loop below pass without checking anything. The log
  // should hold at least the sign-in made above.
  ASSERT_FALSE(log["requests"].empty());
  for (const auto& r : log["requests"]) EXPECT_EQ(r["body"], "") << r;
}

// Each refused form is otherwise valid, with a real key or endpoint id, so that the token alone
// can explain the 403. The state is then compared with what it was, and one post with the right
// token shows that the forms do work.
TEST(DashboardTest, FormsWithoutTheirTokenAreRefused) {
  DevServer srv;
  ASSERT_TRUE(srv.ok()) << srv.error();
  std::string key = srv.createApiKey();
  srv.admin("POST", "/_admin/webhooks", Json{{"url", "https://hooks.example.net/q"}});
  {
    DashboardClient web(srv, "localhost");
    web.get("/app/signin");
    EXPECT_EQ(web.post("/app/signin", {{"key", key}}, false).status, 403) << "no token";
    // The client still holds the last token it read and post() sends it, so this time the form has
    // a token but the cookie that belongs with it is gone.
    web.cookies().erase("qp_signin");
    EXPECT_EQ(web.post("/app/signin", {{"key", key}}).status, 403) << "no token cookie";
    EXPECT_FALSE(web.cookies().contains("qp_session"));
    EXPECT_EQ(web.post("/app/keys/create", {}, false).status, 403) << "no session";
  }
  DashboardClient web(srv, "localhost");
  ASSERT_EQ(web.signIn(key).status, 303);
  web.get("/app/keys");
  // A copy is needed because the client replaces its token whenever an answer contains a csrf
  // field, and many pages are fetched before this one is used again.
  const std::string good = web.csrf();
  ASSERT_EQ(good.size(), 32u);
  std::string wrong = good;
  // Picks a character that is sure to differ: a leading 'a' becomes 'b', anything else becomes
  // 'a'. The result has the right length and one wrong character.
  wrong[0] = wrong[0] == 'a' ? 'b' : 'a';
  Json endpoints = srv.admin("GET", "/_admin/webhooks");
  const std::string endpoint = endpoints["endpoints"][0]["id"];
  const std::map<std::string, std::map<std::string, std::string>> forms = {
      {"/app/keys/create", {}},
      {"/app/keys/revoke", {{"id", "1"}}},
      {"/app/phones/add", {}},
      {"/app/webhooks/create", {{"url", "https://hooks.example.net/other"}}},
      {"/app/webhooks/test", {{"id", endpoint}}},
      {"/app/signout", {}},
  };
  for (const auto& [path, fields] : forms) {
    // Three near misses for each form: empty, one character off, and the first 31 of 32
    // characters, which would pass a comparison that stopped at the shorter length. Six forms make
    // 18 posts.
    for (const std::string& token : {std::string(), wrong, good.substr(0, 31)}) {
      SCOPED_TRACE(path + " with token '" + token + "'");
      auto withToken = fields;
      // Setting the field even to an empty string matters: post() fills in its own token only when
      // the csrf field is absent.
      withToken["csrf"] = token;
      Page p = web.post(path, withToken);
      EXPECT_EQ(p.status, 403);
      EXPECT_FALSE(has(p.body, "qpk_"));
    }
  }
  // The one key is the key made at the start; a create that got through would give 2, a revoke 0.
  EXPECT_EQ(activeKeys(srv), 1) << "nothing was made or revoked";
  EXPECT_EQ(srv.admin("GET", "/_admin/webhooks")["endpoints"].size(), 1u);
  // Also shows that the refused sign-out posts left the session alone.
  EXPECT_EQ(web.get("/app/phones").status, 200) << "still signed in";
  web.csrf() = good;
  Page made = web.post("/app/keys/create");
  EXPECT_EQ(made.status, 200);
  EXPECT_TRUE(has(made.body, "id=\"new-key\">qpk_"));
  EXPECT_EQ(activeKeys(srv), 2);
}

TEST(DashboardTest, WhatDevicesAndEndpointsReportIsEscaped) {
  DevServer srv;
  ASSERT_TRUE(srv.ok()) << srv.error();
  std::string key = srv.createApiKey("<b>Ada</b>");
  // Holds all five characters that need escaping in HTML text and attributes: both angle brackets,
  // both quotes and the ampersand.
  const std::string hostile = "<script>alert(1)</script>\"'&<img src=x onerror=alert(2)>";
  Paired dev = pairDevice(srv, hostile);
  ASSERT_FALSE(dev.deviceId.empty());
  srv.admin("POST", "/_admin/webhooks",
            Json{{"url", "https://hooks.example.net/q?a=<x>"}, {"description", "<i>desc</i>"}});
  srv.injectInbound(dev.deviceId, "+15550100", "<script>text</script>");
  DashboardClient web(srv, "localhost");
  ASSERT_EQ(web.signIn(key).status, 303);
  Page phones = web.get("/app/phones");
  // Looks for the escaped text itself. The checks for absent tags below would also pass on a page
  // that left the name out.
  EXPECT_TRUE(
      has(phones.body, "&lt;script&gt;alert(1)&lt;/script&gt;&quot;&#39;&amp;&lt;img src=x onerror=alert(2)&gt;"))
      << phones.body;
  EXPECT_TRUE(has(phones.body, "&lt;b&gt;Ada&lt;/b&gt;"));
  // The needles are raw openings, which escaped text cannot match: "&lt;script" does not contain
  // "<script". Where a page might use the tag itself, the needle includes the reported text, as in
  // "<b>Ada".
  for (const char* path : {"/app/phones", "/app/messages", "/app/webhooks"}) {
    Page p = web.get(path);
    EXPECT_FALSE(has(p.body, "<script")) << path;
    EXPECT_FALSE(has(p.body, "<img")) << path;
    EXPECT_FALSE(has(p.body, "<b>Ada")) << path;
    EXPECT_FALSE(has(p.body, "<i>desc")) << path;
    EXPECT_FALSE(has(p.body, "<x>")) << path;
  }
}

TEST(DashboardTest, AddPhoneShowsACodeAndALinkThatPair) {
  DevServer srv;
  ASSERT_TRUE(srv.ok()) << srv.error();
  std::string key = srv.createApiKey();
  // The port is part of the host here because the pairing link is expected to name the address the
  // browser used.
  DashboardClient web(srv, "localhost:" + std::to_string(srv.port()));
  ASSERT_EQ(web.signIn(key).status, 303);
  web.get("/app/phones");
  Page added = web.post("/app/phones/add");
  ASSERT_EQ(added.status, 200);
  const std::string marker = "id=\"pair-code\">";
  auto at = added.body.find(marker);
  ASSERT_NE(at, std::string::npos) << added.body;
  std::string code = added.body.substr(at + marker.size(), 6);
  // Two encodings are stacked: the server address is percent-encoded as a query value, and the
  // ampersand between the parameters is written as &amp; because the link sits in an HTML
  // attribute.
  EXPECT_TRUE(has(added.body, "href=\"quillpost-mac://pair?code=" + code + "&amp;server=http%3A%2F%2Flocalhost%3A" +
                                  std::to_string(srv.port()) + "\""))
      << added.body;
  // No token is sent, so the code taken from the page is all that identifies the account.
  Reply paired = call(srv, "POST", "/api/v1/device/pair", "",
                      Json{{"code", code}, {"platform", "mac"}, {"mode", "relay"}, {"name", "Desk Mac relay"}});
  ASSERT_EQ(paired.status, 200) << paired.raw;
  EXPECT_TRUE(has(web.get("/app/phones").body, "Desk Mac relay"));
}

TEST(DashboardTest, ASessionEndsWithItsKeyAndOnSignOut) {
  DevServer srv;
  ASSERT_TRUE(srv.ok()) << srv.error();
  std::string key = srv.createApiKey();
  // A second key of the same account shows that revoking ends the sessions of one key, not those
  // of the whole account.
  std::string other = srv.admin("POST", "/_admin/api-keys", Json{{"accountId", srv.accountId()}})["key"];
  DashboardClient web(srv, "localhost");
  // Has the prefix of a key but was never issued. The 401 tells a bad key apart from the 403 of a
  // bad form token.
  EXPECT_EQ(web.signIn("qpk_" + std::string(32, 'x')).status, 401);
  ASSERT_EQ(web.signIn(key).status, 303);
  DashboardClient second(srv, "localhost");
  ASSERT_EQ(second.signIn(other).status, 303);
  // Proves the session good just before the revoke, so the redirect that follows can be put down
  // to the revoke.
  ASSERT_EQ(web.get("/app/keys").status, 200);
  srv.admin("POST", "/_admin/api-keys/revoke", Json{{"key", key}});
  Page after = web.get("/app/keys");
  EXPECT_EQ(after.status, 303);
  EXPECT_EQ(after.header("Location"), "/app/signin");
  EXPECT_EQ(web.post("/app/keys/create").status, 403);
  EXPECT_EQ(web.signIn(key).status, 401) << "a revoked key signs nobody in";

  ASSERT_EQ(second.get("/app/keys").status, 200) << "the other key's session lives on";
  // Saved before signing out, because the answer to the sign-out makes the client drop the cookie.
  const std::string session = second.cookies()["qp_session"];
  EXPECT_EQ(second.post("/app/signout").status, 303);
  EXPECT_FALSE(second.cookies().contains("qp_session"));
  // Presents the old session id again. Clearing the cookie in the browser would not be enough to
  // pass; the server must have forgotten the session.
  second.cookies()["qp_session"] = session;
  EXPECT_EQ(second.get("/app/keys").status, 303) << "signed out on the server too";
}

TEST(DashboardTest, WebhooksMessagesAndKeysStayWithinTheAccount) {
  DevServer srv;
  ASSERT_TRUE(srv.ok()) << srv.error();
  std::string mallory = srv.createApiKey("Mallory");
  // Must be read before Ada's key is made: further down, the same call is used for Ada's account.
  const std::int64_t malloryAccount = srv.accountId();
  Json theirs = srv.admin("POST", "/_admin/webhooks",
                          Json{{"url", "https://hooks.example.net/m"}, {"accountId", malloryAccount}});
  const std::string theirEndpoint = theirs["endpoint"]["id"];
  std::string ada = srv.createApiKey("Ada");
  Paired dev = pairDevice(srv, "Desk Mac relay");
  Reply sent = call(srv, "POST", "/api/v1/messages", ada, Json{{"to", "+15550100"}, {"text", "Tea at four?"}});
  ASSERT_EQ(sent.status, 201) << sent.raw;

  DashboardClient web(srv, "localhost");
  ASSERT_EQ(web.signIn(ada).status, 303);
  Page messages = web.get("/app/messages");
  EXPECT_TRUE(has(messages.body, "Tea at four?"));
  EXPECT_TRUE(has(messages.body, "queued")) << messages.body;

  Page made = web.post("/app/webhooks/create", {{"url", "https://hooks.example.net/ada"}, {"description", "CRM"}});
  ASSERT_EQ(made.status, 200) << made.body;
  const std::string marker = "id=\"new-secret\">";
  auto at = made.body.find(marker);
  ASSERT_NE(at, std::string::npos) << made.body;
  // The marker has no '<', so the search from its start finds the one that ends the secret. With
  // the marker at 100, its 16 characters, and '<' at 154, the length is 154 - 100 - 16 = 38.
  const std::string secret = made.body.substr(at + marker.size(), made.body.find('<', at) - at - marker.size());
  EXPECT_TRUE(secret.starts_with("whsec_")) << secret;
  Page list = web.get("/app/webhooks");
  EXPECT_TRUE(has(list.body, "https://hooks.example.net/ada"));
  EXPECT_FALSE(has(list.body, secret)) << "shown once";
  EXPECT_FALSE(has(list.body, "hooks.example.net/m")) << "another account's endpoint";
  EXPECT_EQ(web.post("/app/webhooks/create", {{"url", "http://hooks.example.net/plain"}}).status, 400);

  Json mine = srv.admin("GET", "/_admin/webhooks?accountId=" + std::to_string(srv.accountId()));
  // The first entry is the endpoint made above; the plain http one was refused and Mallory's is in
  // another account.
  const std::string endpoint = mine["endpoints"][0]["id"];
  Page tested = web.post("/app/webhooks/test", {{"id", endpoint}});
  EXPECT_EQ(tested.status, 200);
  EXPECT_TRUE(has(tested.body, "Test event queued.")) << tested.body;
  EXPECT_EQ(web.get("/app/webhooks/log?id=" + endpoint).status, 200);

  // Ids of another account's endpoint and key are refused as unknown.
  EXPECT_EQ(web.post("/app/webhooks/test", {{"id", theirEndpoint}}).status, 404);
  EXPECT_EQ(web.get("/app/webhooks/log?id=" + theirEndpoint).status, 404);
  Json malloryKeys = srv.admin("GET", "/_admin/api-keys?accountId=" + std::to_string(malloryAccount));
  // A real id of an existing key, so the 404 comes from the account check and does not reveal that
  // the key exists. An id that is not a number gets the same answer.
  const std::string theirKeyId = std::to_string(malloryKeys["keys"][0]["id"].get<std::int64_t>());
  EXPECT_EQ(web.post("/app/keys/revoke", {{"id", theirKeyId}}).status, 404);
  EXPECT_EQ(web.post("/app/keys/revoke", {{"id", "x"}}).status, 404);
  EXPECT_EQ(call(srv, "GET", "/api/v1/devices", mallory).status, 200) << "their key still works";
}

}  // namespace
}  // namespace quillpost::testkit
