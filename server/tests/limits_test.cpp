#include <gtest/gtest.h>

#include <fstream>

#include "rate_limit.h"
#include "retention.h"
#include "store.h"
#include "test_http.h"
#include "time_util.h"

namespace quillpost::testkit {
namespace {

using server::RateLimitOptions;
using server::RateLimits;

TEST(RateLimitTest, BucketsRefillAtTheirRateAndNameTheWait) {
  RateLimits limits(RateLimitOptions{.textsPerMinute = 6, .requestsPerSecond = 2});
  const std::int64_t t0 = 1'000'000;
  // Requests: two at once, then one a half second.
  EXPECT_EQ(limits.takeRequest("a", t0), 0);
  EXPECT_EQ(limits.takeRequest("a", t0), 0);
  EXPECT_EQ(limits.takeRequest("a", t0), 1);  // a token is 500 ms away: told as 1 s
  EXPECT_EQ(limits.takeRequest("b", t0), 0);  // another key has its own bucket
  EXPECT_EQ(limits.takeRequest("a", t0 + 499), 1);
  EXPECT_EQ(limits.takeRequest("a", t0 + 500), 0);

  // Texts: six a minute, one every 10 s; the wait is the real time to the tokens needed.
  EXPECT_EQ(limits.takeTexts("a", 4, t0), 0);
  EXPECT_EQ(limits.takeTexts("a", 3, t0), 10);
  EXPECT_EQ(limits.takeTexts("a", 3, t0 + 2'500), 8);  // 2.25 there: 7.5 s to go, rounded up
  EXPECT_EQ(limits.takeTexts("a", 2, t0 + 2'500), 0);
  EXPECT_EQ(limits.takeTexts("a", 1, t0 + 2'500), 8);
  // A refused send gives its texts back.
  limits.refundTexts("a", 2, t0 + 2'500);
  EXPECT_EQ(limits.takeTexts("a", 2, t0 + 2'500), 0);

  // More texts than the bucket holds go out from a full bucket and owe the rest.
  EXPECT_EQ(limits.takeTexts("c", 10, t0), 0);
  EXPECT_EQ(limits.takeTexts("c", 1, t0), 50);  // owes 4, then needs 1: 5 tokens at 10 s each

  // A limit of 0 is no limit.
  RateLimits off(RateLimitOptions{});
  for (int i = 0; i < 1000; ++i) ASSERT_EQ(off.takeRequest("a", t0), 0);
  EXPECT_EQ(off.takeTexts("a", 100, t0), 0);
}

int retryAfter(const Reply& r) {
  auto it = r.headers.find("Retry-After");
  return it == r.headers.end() ? -1 : std::atoi(it->second.c_str());
}

TEST(RateLimitServerTest, RequestsOverTheLimitAnswer429WithRetryAfter) {
  DevServerOptions opts;
  opts.rateRequestsPerSecond = 3;
  DevServer srv(opts);
  ASSERT_TRUE(srv.ok()) << srv.error();
  std::string ada = srv.createApiKey("Ada");
  Paired dev = pairDevice(srv);
  std::string bea = srv.createApiKey("Bea");

  // Unknown keys are refused before they are counted.
  for (int i = 0; i < 5; ++i) EXPECT_EQ(call(srv, "GET", "/api/v1/auth/me", "qp_nope").status, 401);
  Reply last;
  int ok = 0;
  for (int i = 0; i < 6 && (last = call(srv, "GET", "/api/v1/auth/me", ada)).status == 200; ++i) ++ok;
  EXPECT_GE(ok, 3);
  ASSERT_EQ(last.status, 429) << last.raw;
  EXPECT_EQ(last.body["error"]["code"], "rate_limited");
  EXPECT_EQ(retryAfter(last), 1);
  // Each key has its own limit, and the Mac's sync is not under the keys' limits.
  EXPECT_EQ(call(srv, "GET", "/api/v1/auth/me", bea).status, 200);
  for (int i = 0; i < 6; ++i) EXPECT_EQ(call(srv, "POST", "/api/v1/device/sync", dev.token, syncBody(0)).status, 200);
}

TEST(RateLimitServerTest, TextsAreCountedPerRecipient) {
  DevServerOptions opts;
  opts.rateTextsPerMinute = 3;
  DevServer srv(opts);
  ASSERT_TRUE(srv.ok()) << srv.error();
  std::string key = srv.createApiKey("Ada");
  pairDevice(srv);
  auto send = [&](Json to) { return call(srv, "POST", "/api/v1/messages", key, Json{{"text", "hi"}, {"to", to}}); };

  EXPECT_EQ(send(Json{"+15551230001", "+15551230002"}).status, 201);
  // A send the server refuses costs nothing.
  EXPECT_EQ(send(Json{"call me"}).status, 400);
  Reply over = send(Json{"+15551230003", "+15551230004"});
  ASSERT_EQ(over.status, 429) << over.raw;
  EXPECT_EQ(over.body["error"]["code"], "rate_limited");
  // One text is free again every 20 s; one is there, the second is up to 20 s away.
  EXPECT_GE(retryAfter(over), 1);
  EXPECT_LE(retryAfter(over), 20);
  EXPECT_NE(over.body["error"]["message"].get<std::string>().find(std::to_string(retryAfter(over)) + " s"),
            std::string::npos);
  EXPECT_EQ(send("+15551230003").status, 201);
  EXPECT_EQ(srv.messages()["messages"].size(), 3u);
}

TEST(RetentionTest, SweepRemovesOldFinishedTextsOnly) {
  std::string error;
  auto store = server::Store::open(":memory:", {}, error);
  ASSERT_TRUE(store) << error;
  auto made = store->adminCreateApiKey(Json{{"name", "Ada"}});
  ASSERT_TRUE(made) << made.error().message;
  auto caller = store->callerForKey((*made)["key"].get<std::string>());
  ASSERT_TRUE(caller);
  auto sent = store->send(*caller, Json{{"text", "hi"}, {"to", {"+15551230001", "+15551230002", "+15551230003"}}});
  ASSERT_TRUE(sent);
  auto& msgs = sent->reply["messages"];
  ASSERT_TRUE(store->adminSetStatus(msgs[0]["id"], Json{{"status", "delivered"}}));
  ASSERT_TRUE(store->adminSetStatus(msgs[1]["id"], Json{{"status", "failed"}, {"error", "no"}}));
  // msgs[2] stays queued.
  ASSERT_TRUE(store->adminInbound(Json{{"from", "+15551230001"}, {"text", "yo"}}));

  std::vector<std::string> lines;
  server::Retention retention(90, [&](const std::string& l) { lines.push_back(l); });
  const std::int64_t day = 24LL * 3600 * 1000;
  const std::int64_t now = server::nowMs();
  // Nothing is old enough yet; the sweep after the next hour is not due before it.
  ASSERT_TRUE(retention.sweepIfDue(*store, now));
  EXPECT_FALSE(retention.sweepIfDue(*store, now + server::kRetentionSweepMs - 1));
  // Ninety days and a bit later, the finished and received texts go; the queued one stays.
  ASSERT_TRUE(retention.sweepIfDue(*store, now + 91 * day));
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0], "retention: removed 0 messages and 0 received texts older than 90 days");
  EXPECT_EQ(lines[1], "retention: removed 2 messages and 1 received text older than 90 days");
  auto left = store->adminMessages({});
  ASSERT_TRUE(left);
  ASSERT_EQ((*left)["messages"].size(), 1u);
  EXPECT_EQ((*left)["messages"][0]["id"], msgs[2]["id"]);
  EXPECT_EQ((*left)["messages"][0]["status"], "queued");
  EXPECT_TRUE((*left)["messages"][0]["results"].empty());

  server::Retention off(0, [&](const std::string& l) { lines.push_back(l); });
  EXPECT_FALSE(off.sweepIfDue(*store, now + 1000 * day));
  EXPECT_EQ(lines.size(), 2u);
}

TEST(RetentionServerTest, AdminSweepRemovesBackdatedTextsAndLogsTheCount) {
  DevServer srv;
  ASSERT_TRUE(srv.ok()) << srv.error();
  srv.createApiKey("Ada");
  srv.injectInbound("", "+15551230001", "old", server::isoFromMs(server::nowMs() - 3LL * 24 * 3600 * 1000));
  srv.injectInbound("", "+15551230001", "new");
  // The test kit starts with retention off: a sweep needs its period.
  srv.admin("POST", "/_admin/retention/sweep");
  EXPECT_EQ(srv.lastStatus(), 400);
  Json out = srv.admin("POST", "/_admin/retention/sweep", Json{{"days", 2}});
  ASSERT_EQ(srv.lastStatus(), 200) << out.dump();
  EXPECT_EQ(out["removed"]["received"], 1);
  EXPECT_EQ(out["removed"]["messages"], 0);
  Json left = srv.messages()["messages"];
  ASSERT_EQ(left.size(), 1u);
  EXPECT_EQ(left[0]["text"], "new");
  EXPECT_TRUE(DevServer::waitUntil(
      [&] {
        std::ifstream log(srv.dir() + "/server.log");
        std::string all((std::istreambuf_iterator<char>(log)), {});
        return all.find("retention: removed 0 messages and 1 received text older than 2 days") != std::string::npos;
      },
      std::chrono::seconds(5)));
}

}  // namespace
}  // namespace quillpost::testkit
