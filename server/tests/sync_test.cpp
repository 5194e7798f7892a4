/*
 * Drives the device sync exchange over HTTP against a running DevServer. A text is queued through
 * the messages endpoint with an API key, taken as a job by a paired device that polls with its own
 * token, and settled by the results that device posts back. One sync call carries reports up and
 * jobs down, so the order of the calls in a test is the scenario itself. Outcomes are read from
 * the sender's side as message status and from the server's side as message history and request
 * log. The fixture's key and pairing are shared by the helpers; the lease test builds its own
 * server because it needs another option.
 */
#include <gtest/gtest.h>

#include "test_http.h"

namespace quillpost::testkit {
namespace {

using namespace std::chrono_literals;

class SyncTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(setUpServer()); }
  // Stops at a server that did not start, before anything is asked of it. pairDevice reports a
  // refused pairing as an empty token, so that is checked here and not left to surface in a later
  // sync.
  bool setUpServer() {
    if (!srv.ok()) return false;
    key = srv.createApiKey("Ada");
    dev = pairDevice(srv);
    return !key.empty() && !dev.token.empty();
  }
  // Gives an empty string on any status but 201, so a test that depends on the id should assert on
  // it. The inner braces around the number make it a one-element JSON array.
  std::string sendOne(const std::string& to = "+15551234567", const std::string& text = "hello") {
    Reply r = call(srv, "POST", "/api/v1/messages", key, Json{{"to", {to}}, {"text", text}});
    return r.status == 201 ? r.body["messages"][0]["id"].get<std::string>() : std::string();
  }
  // Arguments left out travel as JSON null, because syncBody writes both keys regardless. Only the
  // body comes back; the HTTP status is not visible to the caller.
  Json sync(int want, const Json& results = nullptr, const Json& received = nullptr) {
    return call(srv, "POST", "/api/v1/device/sync", dev.token, syncBody(want, results, received)).body;
  }
  std::string statusOf(const std::string& id) {
    return call(srv, "GET", "/api/v1/messages/" + id, key).body["message"]["status"];
  }

  DevServer srv;
  std::string key;
  Paired dev;
};

TEST_F(SyncTest, JobIsHandedOutOnceAndResultsApply) {
  std::string id = sendOne();
  ASSERT_FALSE(id.empty());
  EXPECT_EQ(statusOf(id), "queued");

  // Asking for 0 jobs must leave the queued text alone, so that the next sync still finds it.
  Json idle = sync(0);
  EXPECT_EQ(idle["jobs"].size(), 0u);
  EXPECT_EQ(idle["device"]["id"], dev.deviceId);
  EXPECT_EQ(idle["device"]["enabled"], true);
  EXPECT_EQ(idle["updateRequired"], false);
  EXPECT_TRUE(idle.contains("serverTime"));

  Json first = sync(10);
  ASSERT_EQ(first["jobs"].size(), 1u);
  EXPECT_EQ(first["jobs"][0]["id"], id);
  EXPECT_EQ(first["jobs"][0]["to"], "+15551234567");
  EXPECT_EQ(first["jobs"][0]["text"], "hello");
  EXPECT_EQ(first["jobs"][0]["attempt"], 1);
  EXPECT_EQ(statusOf(id), "dispatched");
  // Handed out and not yet answered: not handed out again.
  EXPECT_EQ(sync(10)["jobs"].size(), 0u);

  // The result brings its own time, and sentAt must repeat it to the millisecond: the server keeps
  // the device's time and not the moment of the report.
  Json acked = sync(10, Json::array({Json{{"id", id}, {"status", "sent"}, {"at", "2026-01-02T03:04:05.678Z"}}}));
  EXPECT_EQ(acked["acked"]["results"], 1);
  Json msg = call(srv, "GET", "/api/v1/messages/" + id, key).body["message"];
  EXPECT_EQ(msg["status"], "sent");
  EXPECT_EQ(msg["sentAt"], "2026-01-02T03:04:05.678Z");

  sync(0, Json::array({Json{{"id", id}, {"status", "delivered"}}}));
  // A late "failed" never undoes a delivery.
  sync(0, Json::array({Json{{"id", id}, {"status", "failed"}, {"error", "late"}}}));
  msg = call(srv, "GET", "/api/v1/messages/" + id, key).body["message"];
  EXPECT_EQ(msg["status"], "delivered");
  EXPECT_FALSE(msg.contains("error"));

  // The history holds the sent, delivered and late failed results, so index 2 is the one that was
  // recorded without being applied. handOuts stays 1 although jobs were asked for again after the
  // first hand-out.
  Json history = srv.message(id)["message"];
  EXPECT_EQ(history["handOuts"], 1);
  ASSERT_EQ(history["results"].size(), 3u);
  EXPECT_EQ(history["results"][0]["status"], "sent");
  EXPECT_EQ(history["results"][2]["applied"], false);

  // The request log shows what the relay reported, request by request.
  int carryingSent = 0;
  // Syncs without results sent null there, and looping over a JSON null runs zero times, so they
  // need no special case.
  Json logged = srv.requests("/api/v1/device/sync")["requests"];
  for (auto& r : logged) {
    EXPECT_EQ(r["authOk"], true);
    for (auto& res : r["body"]["results"])
      if (res["id"] == id && res["status"] == "sent") ++carryingSent;
  }
  EXPECT_EQ(carryingSent, 1);
}

TEST_F(SyncTest, FailedResultKeepsItsReason) {
  std::string id = sendOne();
  // Takes the job first, so that the failure is reported for a text that was really handed out.
  sync(1);
  sync(0, Json::array({Json{{"id", id}, {"status", "failed"}, {"error", "AUTOMATION_DENIED: no permission"}}}));
  Json msg = call(srv, "GET", "/api/v1/messages/" + id, key).body["message"];
  EXPECT_EQ(msg["status"], "failed");
  EXPECT_EQ(msg["error"], "AUTOMATION_DENIED: no permission");
  EXPECT_TRUE(msg.contains("failedAt"));
}

TEST_F(SyncTest, WantLimitsJobsOldestFirst) {
  std::vector<std::string> ids;
  for (int i = 0; i < 5; ++i) ids.push_back(sendOne("+1555000000" + std::to_string(i)));
  // Five texts wait and this takes the first two; as those are not handed out twice, a later want
  // of 10 gets 5 - 2 = 3.
  Json a = sync(2);
  ASSERT_EQ(a["jobs"].size(), 2u);
  EXPECT_EQ(a["jobs"][0]["id"], ids[0]);
  EXPECT_EQ(a["jobs"][1]["id"], ids[1]);
  EXPECT_EQ(sync(10)["jobs"].size(), 3u);
}

TEST_F(SyncTest, RequeueHandsOutAgainWithNextAttempt) {
  std::string id = sendOne();
  ASSERT_EQ(sync(1)["jobs"].size(), 1u);
  // Puts the unanswered job back at once, without waiting for a lease. The attempt number then
  // goes from 1 to 2 and the history counts both hand-outs.
  EXPECT_EQ(srv.requeue()["requeued"], 1);
  Json again = sync(1);
  ASSERT_EQ(again["jobs"].size(), 1u);
  EXPECT_EQ(again["jobs"][0]["attempt"], 2);
  EXPECT_EQ(srv.message(id)["message"]["handOuts"], 2);
}

TEST(SyncLeaseTest, UnansweredJobReturnsAfterTheLease) {
  DevServerOptions opts;
  opts.leaseSeconds = 1;
  DevServer srv(opts);
  ASSERT_TRUE(srv.ok()) << srv.error();
  std::string key = srv.createApiKey();
  Paired dev = pairDevice(srv);
  call(srv, "POST", "/api/v1/messages", key, Json{{"to", {"+15551234567"}}, {"text", "x"}});
  ASSERT_EQ(call(srv, "POST", "/api/v1/device/sync", dev.token, syncBody(1)).body["jobs"].size(), 1u);
  // Nobody answers the first hand-out, so polls come back empty until the 1 second lease has run
  // out. The poll that sees the job also takes it again.
  EXPECT_TRUE(DevServer::waitUntil(
      [&] { return call(srv, "POST", "/api/v1/device/sync", dev.token, syncBody(1)).body["jobs"].size() == 1; },
      10s));
}

TEST_F(SyncTest, ReceivedTextsBecomeInboundMessagesOnce) {
  // localId is the device's own name for the text. The same array is sent twice below, and the
  // list must still hold one message.
  Json received = Json::array({Json{{"from", "+15557654321"}, {"text", "YES"},
                                    {"receivedAt", "2026-03-04T05:06:07.000Z"}, {"localId", "mac-42"}}});
  EXPECT_EQ(sync(0, nullptr, received)["acked"]["received"], 1);
  sync(0, nullptr, received);  // reported again after a lost answer

  // The plus sign is written as %2B, since a bare plus in a query string is commonly read as a
  // space.
  Reply list = call(srv, "GET", "/api/v1/messages?contact=%2B15557654321&direction=inbound", key);
  ASSERT_EQ(list.status, 200);
  ASSERT_EQ(list.body["messages"].size(), 1u);
  Json m = list.body["messages"][0];
  EXPECT_TRUE(m["id"].get<std::string>().starts_with("msg_"));
  EXPECT_EQ(m["status"], "received");
  EXPECT_EQ(m["text"], "YES");
  EXPECT_EQ(m["receivedAt"], "2026-03-04T05:06:07.000Z");
  EXPECT_EQ(m["deviceId"], dev.deviceId);
}

TEST_F(SyncTest, ServerSwitchesStopJobs) {
  std::string id = sendOne();
  // configKey names the config entry that shows the switch; null marks the case that shows up in
  // the device object instead.
  struct Case {
    const char* name;
    Json settings;
    const char* configKey;
    bool updateRequired;
  } cases[] = {
      {"paused", Json{{"sendingEnabled", false}}, "sendingEnabled", false},
      {"too old", Json{{"minAppVersion", "2.0.0"}, {"updateUrl", "https://example.invalid/new"}}, "minAppVersion", true},
      {"turned off", Json{{"enabled", false}}, nullptr, false},
  };
  for (auto& c : cases) {
    ASSERT_EQ(srv.deviceSettings(dev.deviceId, c.settings).contains("device"), true) << c.name;
    Json r = sync(10);
    EXPECT_EQ(r["jobs"].size(), 0u) << c.name;
    EXPECT_EQ(r["updateRequired"], c.updateRequired) << c.name;
    if (c.configKey) {
      EXPECT_TRUE(r["config"].contains(c.configKey)) << c.name;
    } else {
      EXPECT_EQ(r["device"]["enabled"], false) << c.name;
    }
    // Undoes the switches before the next case. Null takes sendingEnabled out of the config
    // altogether, which the check after the loop relies on.
    srv.deviceSettings(dev.deviceId, Json{{"sendingEnabled", nullptr}, {"minAppVersion", ""}, {"enabled", true}});
  }
  Json r = sync(10);
  EXPECT_FALSE(r["config"].contains("sendingEnabled"));
  ASSERT_EQ(r["jobs"].size(), 1u);
  EXPECT_EQ(r["jobs"][0]["id"], id);
}

TEST_F(SyncTest, SettingsTravelAsGivenEvenOutOfRange) {
  srv.deviceSettings(dev.deviceId, Json{{"pollSeconds", 5}, {"maxBatch", 0}, {"sendIntervalMs", -1},
                                        {"receiveEnabled", false}, {"sendingEnabled", true}});
  Json c = sync(0)["config"];
  // Compares the whole object, so an added, dropped or corrected value fails. Values out of range
  // pass through, but the misspelt key below is refused.
  EXPECT_EQ(c, Json::parse(R"({"pollSeconds":5,"sendIntervalMs":-1,"maxBatch":0,"receiveEnabled":false,"sendingEnabled":true})"));
  EXPECT_EQ(srv.deviceSettings(dev.deviceId, Json{{"pollSecs", 5}})["error"]["code"], "invalid_request");
}

TEST_F(SyncTest, ScheduledTextWaitsForItsTime) {
  auto when = std::chrono::system_clock::now() + 1500ms;
  std::time_t t = std::chrono::system_clock::to_time_t(when);
  char buf[32];
  std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%S", std::gmtime(&t));
  // strftime writes whole seconds only, so the milliseconds are added apart: a time ending in
  // 01.750 gives "01" in buf and 750 here.
  int ms = static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(when.time_since_epoch()).count() % 1000);
  char at[48];
  std::snprintf(at, sizeof at, "%s.%03dZ", buf, ms);

  Reply r = call(srv, "POST", "/api/v1/messages", key, Json{{"scheduledAt", at}, {"text", "later"}, {"to", {"+15551234567"}}});
  ASSERT_EQ(r.status, 201) << r.raw;
  EXPECT_EQ(r.body["messages"][0]["status"], "scheduled");
  EXPECT_EQ(r.body["messages"][0]["scheduledAt"], at);
  // Has to run within the 1500 ms, as a sync after that time would get the job.
  EXPECT_EQ(sync(5)["jobs"].size(), 0u);
  EXPECT_TRUE(DevServer::waitUntil([&] { return sync(5)["jobs"].size() == 1; }, 10s));
}

}  // namespace
}  // namespace quillpost::testkit
