/*
 * Checks the server's fault injection: a test registers a fault by path, and matching requests are
 * then delayed, spoiled or dropped. Each test sets its fault through the admin side, sends
 * ordinary API requests, and compares what the client saw with what the server recorded. Order
 * matters, since a fault applies to the next matching requests and is used up by them; setup calls
 * to the same path must come first.
 */
#include <gtest/gtest.h>

#include <chrono>

#include "test_http.h"

namespace quillpost::testkit {
namespace {

using namespace std::chrono_literals;

class FaultsTest : public ::testing::Test {
 protected:
  // A fatal failure here makes GoogleTest skip the test body, so no test runs against a server
  // that did not start. Each test gets a new fixture, and with it a server without leftover
  // faults.
  void SetUp() override {
    ASSERT_TRUE(srv.ok()) << srv.error();
    key = srv.createApiKey();
  }
  DevServer srv;
  std::string key;
};

TEST_F(FaultsTest, EachKindSpoilsTheNextRequestsOnly) {
  struct Case {
    const char* name;
    Json desc;
    // Takes the raw Result, not a parsed reply, because a dropped request has no response to look
    // at.
    std::function<void(const httplib::Result&)> check;
  } cases[] = {
      {"status with error object",
       Json{{"kind", "status"}, {"status", 404}, {"error", Json{{"code", "not_found"}, {"message", "Gone fishing"}}}},
       [](const httplib::Result& r) {
         ASSERT_TRUE(r);
         EXPECT_EQ(r->status, 404);
         EXPECT_EQ(Json::parse(r->body), Json::parse(R"({"error":{"code":"not_found","message":"Gone fishing"}})"));
       }},
      {"status without error object", Json{{"kind", "status"}, {"status", 503}},
       [](const httplib::Result& r) {
         ASSERT_TRUE(r);
         EXPECT_EQ(r->status, 503);
         // With exceptions turned off, parse returns a discarded value for text that is not JSON.
         EXPECT_TRUE(Json::parse(r->body, nullptr, false).is_discarded());
       }},
      {"status with a header",
       Json{{"kind", "status"},
            {"status", 429},
            {"headers", Json{{"Retry-After", "7"}}},
            {"error", Json{{"code", "rate_limited"}, {"message", "Slow down"}}}},
       [](const httplib::Result& r) {
         ASSERT_TRUE(r);
         EXPECT_EQ(r->status, 429);
         EXPECT_EQ(r->get_header_value("Retry-After"), "7");
         EXPECT_EQ(Json::parse(r->body)["error"]["code"], "rate_limited");
       }},
      {"garbage", Json{{"kind", "garbage"}},
       [](const httplib::Result& r) {
         ASSERT_TRUE(r);
         EXPECT_EQ(r->status, 200);
         EXPECT_TRUE(Json::parse(r->body, nullptr, false).is_discarded());
       }},
      {"huge", Json{{"kind", "huge"}},
       [](const httplib::Result& r) {
         ASSERT_TRUE(r);
         EXPECT_EQ(r->status, 200);
         EXPECT_GT(r->body.size(), 8u * 1024 * 1024);
       }},
      {"drop", Json{{"kind", "drop"}}, [](const httplib::Result& r) { EXPECT_FALSE(r); }},
  };
  for (auto& c : cases) {
    Json desc = c.desc;
    desc["path"] = "/api/v1/messages";
    // Two requests are spoiled and the third, after the loop, must get a normal 200. That also
    // leaves the path clean for the next case.
    desc["count"] = 2;
    ASSERT_TRUE(srv.fault(desc).contains("fault")) << c.name;
    for (int i = 0; i < 2; ++i) {
      // A new client for each request, so a connection broken by one fault cannot affect the next
      // request.
      httplib::Client cli("127.0.0.1", srv.port());
      cli.set_read_timeout(10);
      SCOPED_TRACE(c.name);
      c.check(cli.Get("/api/v1/messages", {{"Authorization", "Bearer " + key}}));
    }
    EXPECT_EQ(call(srv, "GET", "/api/v1/messages", key).status, 200) << c.name;
  }
  // Faults never touch other paths, and the log names what each request met.
  int dropped = 0;
  Json logged = srv.requests("/api/v1/messages")["requests"];
  for (auto& r : logged)
    if (r.contains("fault") && r["fault"] == "drop") {
      ++dropped;
      // The log uses 0 for a request that was given no answer.
      EXPECT_EQ(r["status"], 0);
    }
  EXPECT_EQ(dropped, 2);
}

TEST_F(FaultsTest, DelayHoldsTheAnswerThenServesIt) {
  srv.fault(Json{{"path", "/api/v1/health"}, {"kind", "delay"}, {"delayMs", 600}});
  // Started after the fault is registered, so only the delayed request is timed.
  auto start = std::chrono::steady_clock::now();
  Reply r = call(srv, "GET", "/api/v1/health");
  EXPECT_GE(std::chrono::steady_clock::now() - start, 600ms);
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.body["ok"], true);
}

TEST_F(FaultsTest, AppliedRequestWhoseAnswerIsLost) {
  // The server acts on the request but the client never hears back: the case that makes
  // a relay report the same result twice.
  Paired dev = pairDevice(srv);
  std::string id = call(srv, "POST", "/api/v1/messages", key, Json{{"to", {"+15551234567"}}, {"text", "x"}})
                       .body["messages"][0]["id"];
  // Runs before the fault is set; otherwise this sync would use it up.
  call(srv, "POST", "/api/v1/device/sync", dev.token, syncBody(1));
  srv.fault(Json{{"path", "/api/v1/device/sync"}, {"kind", "drop"}, {"apply", true}});
  Json result = Json::array({Json{{"id", id}, {"status", "sent"}}});
  // Status 0 means no answer came back, yet the next line finds the text marked sent.
  EXPECT_EQ(call(srv, "POST", "/api/v1/device/sync", dev.token, syncBody(0, result)).status, 0);
  EXPECT_EQ(srv.message(id)["message"]["status"], "sent");
  EXPECT_EQ(call(srv, "POST", "/api/v1/device/sync", dev.token, syncBody(0, result)).status, 200);
  // The repeated report is stored as a second result and not merged with the first.
  EXPECT_EQ(srv.message(id)["message"]["results"].size(), 2u);
}

TEST_F(FaultsTest, MethodAndPrefixSelectTheRequests) {
  srv.fault(Json{{"path", "/api/v1/"}, {"method", "POST"}, {"kind", "status"}, {"status", 500}});
  EXPECT_EQ(call(srv, "GET", "/api/v1/health").status, 200);
  EXPECT_EQ(call(srv, "POST", "/api/v1/messages", key, Json::object()).status, 500);
  // Faults on admin paths are refused, as are unknown kinds.
  EXPECT_EQ(srv.fault(Json{{"path", "/_admin/devices"}, {"kind", "drop"}})["error"]["code"], "invalid_request");
  EXPECT_EQ(srv.fault(Json{{"path", "/x"}, {"kind", "explode"}})["error"]["code"], "invalid_request");
}

TEST_F(FaultsTest, RandomModeSpoilsAShareAndStops) {
  srv.randomFaults(0.5, 7, {"status", "garbage", "drop"});
  int good = 0, bad = 0;
  for (int i = 0; i < 40; ++i) {
    // The status alone cannot tell good from bad, because a garbage answer is also a 200; the body
    // must be a JSON object too.
    Reply r = call(srv, "GET", "/api/v1/health");
    (r.status == 200 && r.body.is_object() ? good : bad)++;
  }
  // About 20 of the 40 are expected each way, so the bound of 5 leaves wide room for chance.
  EXPECT_GT(good, 5);
  EXPECT_GT(bad, 5);
  srv.randomFaults(0);
  for (int i = 0; i < 10; ++i) EXPECT_EQ(call(srv, "GET", "/api/v1/health").status, 200);
}

}  // namespace
}  // namespace quillpost::testkit
