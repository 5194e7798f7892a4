/*
 * Drives a real server over HTTP and checks statuses, error codes and JSON bodies of the message,
 * device and account endpoints. GoogleTest builds a new fixture for every test, so each one starts
 * with its own server, one API key and one paired device, and can rely on exact message counts.
 * Requests under test go through call(), mostly with the fixture's key, while methods on srv
 * inject inbound texts, delays and status changes and read results from the admin side. Steps
 * within a test build on each other: an extra send early on changes the counts and list orders
 * expected later.
 */
#include <gtest/gtest.h>

#include <set>
#include <thread>

#include "test_http.h"

namespace quillpost::testkit {
namespace {

class MessagesTest : public ::testing::Test {
 protected:
  // A fatal failure here makes GoogleTest skip the test body, so tests may use the key and the
  // device without checking them again.
  void SetUp() override {
    ASSERT_TRUE(srv.ok()) << srv.error();
    key = srv.createApiKey("Ada");
    dev = pairDevice(srv);
    ASSERT_FALSE(dev.token.empty());
  }
  // Both helpers use the fixture's key. Tests that need another account, no credentials or extra
  // headers use call() directly.
  Reply get(const std::string& path) { return call(srv, "GET", path, key); }
  Reply send(const Json& body) { return call(srv, "POST", "/api/v1/messages", key, body); }

  DevServer srv;
  std::string key;
  Paired dev;
};

TEST_F(MessagesTest, SendReplyHasOneMessagePerRecipient) {
  Reply r = send(Json{{"text", "Your table is ready"}, {"to", {"+15551234567", "+15557654321"}}});
  ASSERT_EQ(r.status, 201) << r.raw;
  EXPECT_TRUE(r.body["batchId"].get<std::string>().starts_with("bat_"));
  // Fatal, because the index 1 used after the loop needs both entries.
  ASSERT_EQ(r.body["messages"].size(), 2u);
  for (auto& m : r.body["messages"]) {
    EXPECT_TRUE(m["id"].get<std::string>().starts_with("msg_"));
    EXPECT_EQ(m["direction"], "outbound");
    EXPECT_EQ(m["status"], "queued");
    EXPECT_EQ(m["deviceId"], dev.deviceId);
    EXPECT_EQ(m["batchId"], r.body["batchId"]);
    // RFC 3339, UTC, three fractional digits.
    std::string created = m["createdAt"];
    // A value such as 2030-01-01T00:00:00.000Z has 24 characters: ten of date, the T, eight of
    // time, the dot at index 19, three digits and the Z. The length check is fatal because
    // indexing a shorter string could read past its end.
    ASSERT_EQ(created.size(), 24u);
    EXPECT_EQ(created[19], '.');
    EXPECT_EQ(created.back(), 'Z');
  }
  // Messages come back in the order of the "to" list, so a caller can match them by position.
  EXPECT_EQ(r.body["messages"][1]["contact"], "+15557654321");
}

TEST_F(MessagesTest, IdempotencyKeyQueuesOnceAndReturnsTheFirstReply) {
  // The API key is a parameter because the same idempotency key is also tried from a second
  // account below.
  auto sendWithKey = [&](const std::string& k, const Json& body, const std::string& apiKey) {
    return call(srv, "POST", "/api/v1/messages", apiKey, body, {{"Idempotency-Key", k}});
  };
  Json body{{"text", "Your table is ready"}, {"to", {"+15551234567", "+15557654321"}}};
  Reply first = sendWithKey("k-1", body, key);
  ASSERT_EQ(first.status, 201) << first.raw;
  Reply again = sendWithKey("k-1", body, key);
  EXPECT_EQ(again.status, 201) << again.raw;
  // The whole body is compared, so message ids and batchId must be those of the first reply and
  // not of a new batch.
  EXPECT_EQ(again.body, first.body);
  EXPECT_EQ(srv.messages()["messages"].size(), 2u);  // nothing queued the second time

  // The same key with a different body is an error, not a replay. It queues nothing either, which
  // the final count of 5 confirms.
  Reply other = sendWithKey("k-1", Json{{"text", "Something else"}, {"to", {"+15551234567"}}}, key);
  EXPECT_EQ(other.status, 422) << other.raw;
  EXPECT_EQ(other.body["error"]["code"], "idempotency_key_reused");

  // Keys belong to one account: another account's same key queues its own texts.
  std::string otherKey = srv.createApiKey("Bea");
  Reply theirs = sendWithKey("k-1", body, otherKey);
  EXPECT_EQ(theirs.status, 201) << theirs.raw;
  EXPECT_NE(theirs.body["batchId"], first.body["batchId"]);

  // A refused request claims nothing: the same key then serves a good one.
  Reply refused = sendWithKey("k-2", Json{{"text", "x"}, {"to", {"call me"}}}, key);
  EXPECT_EQ(refused.status, 400);
  Reply fixed = sendWithKey("k-2", Json{{"text", "x"}, {"to", {"+15551234567"}}}, key);
  EXPECT_EQ(fixed.status, 201) << fixed.raw;

  // A space, a letter outside ASCII (two bytes in UTF-8) and a key of 256 characters are each
  // refused. The body is valid, so only the key can cause the 400.
  for (const std::string& bad : std::vector<std::string>{"has space", "caf\xC3\xA9", std::string(256, 'k')}) {
    Reply r = sendWithKey(bad, body, key);
    EXPECT_EQ(r.status, 400) << bad;
    EXPECT_EQ(r.body["error"]["code"], "invalid_idempotency_key") << bad;
  }
  EXPECT_EQ(srv.messages()["messages"].size(), 5u);  // 2 + Bea's 2 + the fixed one
}

TEST_F(MessagesTest, IdempotencyKeyOfARunningRequestIsInProgress) {
  // The delay keeps the first request open for about 1500 ms. The second one leaves 400 ms after
  // the thread starts, so the first has had time to claim the key and still has about 1100 ms to
  // run. Keep the pause well below the delay when changing either.
  srv.fault(Json{{"path", "/api/v1/messages"}, {"method", "POST"}, {"kind", "delay"}, {"delayMs", 1500}});
  Json body{{"text", "Slow one"}, {"to", {"+15551234567"}}};
  Reply first;
  std::thread slow([&] { first = call(srv, "POST", "/api/v1/messages", key, body, {{"Idempotency-Key", "k-slow"}}); });
  std::this_thread::sleep_for(std::chrono::milliseconds(400));
  Reply meanwhile = call(srv, "POST", "/api/v1/messages", key, body, {{"Idempotency-Key", "k-slow"}});
  // The thread writes to first, so it must be joined before first is read below.
  slow.join();
  EXPECT_EQ(meanwhile.status, 409) << meanwhile.raw;
  EXPECT_EQ(meanwhile.body["error"]["code"], "idempotency_in_progress");
  EXPECT_EQ(first.status, 201) << first.raw;
  // Once the slow request has finished, the key turns from "in progress" into a replay of its
  // reply, and the store still holds one text.
  Reply after = call(srv, "POST", "/api/v1/messages", key, body, {{"Idempotency-Key", "k-slow"}});
  EXPECT_EQ(after.status, 201);
  EXPECT_EQ(after.body, first.body);
  EXPECT_EQ(srv.messages()["messages"].size(), 1u);
}

TEST_F(MessagesTest, RefusedRequests) {
  // Each row breaks one rule, so the expected code shows which check answered. The name only
  // labels failures. The direction row shows that filter values are case-sensitive: "Inbound" is
  // refused here, while FiltersAndCursor uses "inbound" with success.
  struct Case {
    const char* name;
    std::string method, path;
    Json body;
    int status;
    const char* code;
  } cases[] = {
      {"no recipient", "POST", "/api/v1/messages", Json{{"to", Json::array()}, {"text", "x"}}, 400, "missing_recipient"},
      {"blank text", "POST", "/api/v1/messages", Json{{"to", {"+15551234567"}}, {"text", "  \n"}}, 400, "missing_text"},
      {"long text", "POST", "/api/v1/messages", Json{{"to", {"+15551234567"}}, {"text", std::string(1601, 'a')}}, 400, "text_too_long"},
      {"bad number", "POST", "/api/v1/messages", Json{{"to", {"call me"}}, {"text", "x"}}, 400, "invalid_number"},
      {"bad time", "POST", "/api/v1/messages", Json{{"to", {"+15551234567"}}, {"text", "x"}, {"scheduledAt", "tomorrow"}}, 400, "invalid_request"},
      {"far time", "POST", "/api/v1/messages", Json{{"to", {"+15551234567"}}, {"text", "x"}, {"scheduledAt", "2999-01-01T00:00:00Z"}}, 400, "schedule_too_far"},
      {"other device", "POST", "/api/v1/messages", Json{{"to", {"+15551234567"}}, {"text", "x"}, {"deviceId", "dev_nope"}}, 400, "unknown_device"},
      {"limit 0", "GET", "/api/v1/messages?limit=0", nullptr, 400, "invalid_request"},
      {"limit 101", "GET", "/api/v1/messages?limit=101", nullptr, 400, "invalid_request"},
      {"direction", "GET", "/api/v1/messages?direction=Inbound", nullptr, 400, "invalid_request"},
      {"since", "GET", "/api/v1/messages?since=yesterday", nullptr, 400, "invalid_request"},
      {"cursor", "GET", "/api/v1/messages?cursor=abc", nullptr, 400, "invalid_cursor"},
      {"unknown id", "GET", "/api/v1/messages/msg_nope", nullptr, 404, "not_found"},
      {"unknown path", "GET", "/api/v1/nothing", nullptr, 404, "not_found"},
      {"wrong method", "POST", "/api/v1/devices", Json::object(), 405, "method_not_allowed"},
  };
  for (auto& c : cases) {
    Reply r = call(srv, c.method, c.path, key, c.body);
    EXPECT_EQ(r.status, c.status) << c.name << ": " << r.raw;
    EXPECT_EQ(r.body["error"]["code"], c.code) << c.name;
    EXPECT_FALSE(r.body["error"]["message"].get<std::string>().empty()) << c.name;
  }
  // call() is given a Json value for its body, which cannot hold malformed text, so this request
  // goes through httplib directly.
  httplib::Client cli("127.0.0.1", srv.port());
  auto notJson = cli.Post("/api/v1/messages", {{"Authorization", "Bearer " + key}}, "{not json", "application/json");
  // The result is empty when no response arrived, and it must not be dereferenced then.
  ASSERT_TRUE(notJson);
  EXPECT_EQ(notJson->status, 400);
  EXPECT_NE(notJson->body.find("invalid_json"), std::string::npos);
}

TEST_F(MessagesTest, CredentialsAreChecked) {
  // Compared as a whole, so any additional field in the reply fails the test.
  EXPECT_EQ(get("/api/v1/auth/me").body, Json::parse(R"({"user":{"name":"Ada"}})"));
  Reply none = call(srv, "GET", "/api/v1/messages");
  EXPECT_EQ(none.status, 401);
  EXPECT_EQ(none.body["error"]["code"], "unauthorized");
  EXPECT_EQ(call(srv, "GET", "/api/v1/auth/me", "qpk_wrong").status, 401);
  // A device token is not an API key, and the reverse.
  EXPECT_EQ(call(srv, "GET", "/api/v1/devices", dev.token).status, 401);
  EXPECT_EQ(call(srv, "POST", "/api/v1/device/sync", key, syncBody(0)).status, 401);
  // Another account sees none of this account's texts.
  std::string id = send(Json{{"to", {"+15551234567"}}, {"text", "x"}}).body["messages"][0]["id"];
  std::string other = srv.createApiKey("Bob");
  // The answer is 404, as for an id that does not exist, so another account cannot learn from the
  // status that the id is in use.
  EXPECT_EQ(call(srv, "GET", "/api/v1/messages/" + id, other).status, 404);
  EXPECT_EQ(call(srv, "GET", "/api/v1/messages", other).body["messages"].size(), 0u);
  // The key was accepted just above, so the 401 that follows can only come from the revocation.
  EXPECT_EQ(srv.admin("POST", "/_admin/api-keys/revoke", Json{{"key", other}})["ok"], true);
  EXPECT_EQ(call(srv, "GET", "/api/v1/auth/me", other).status, 401);

  // The refused calls above supply the log entries. One with authOk false is enough.
  bool anyUnauthorisedLogged = false;
  Json logged = srv.requests("/api/v1/")["requests"];
  for (auto& r : logged)
    if (r["authOk"] == false) anyUnauthorisedLogged = true;
  EXPECT_TRUE(anyUnauthorisedLogged);
}

TEST_F(MessagesTest, FiltersAndCursor) {
  // The texts are sent one at a time so that their creation order is known: a1 is the oldest of
  // the outbound ones.
  send(Json{{"to", {"+15550000001"}}, {"text", "a1"}});
  send(Json{{"to", {"+15550000002"}}, {"text", "b1"}});
  send(Json{{"to", {"+15550000001"}}, {"text", "a2"}});
  // The explicit times put one inbound text ahead of everything sent now and the other behind it,
  // although both are injected mid-way. The list must therefore sort by time and not by insertion.
  // The second is not tied to the fixture's device, so the deviceId row expects only "reply a".
  srv.injectInbound(dev.deviceId, "+15550000001", "reply a", "2030-01-01T00:00:00.000Z");
  srv.injectInbound("", "+15550000003", "hello from c", "2020-01-01T00:00:00.000Z");
  std::string failedId = send(Json{{"to", {"+15550000002"}}, {"text", "b2"}}).body["messages"][0]["id"];
  srv.setMessageStatus(failedId, "failed", "NOT_DELIVERED");

  // A plus sign must be written %2B, since a bare one in a query means a space. The row with %20
  // spells the same number as "+1 555 000 0001" and must find the same texts, so the filter
  // compares numbers without their spacing.
  struct Case {
    std::string query;
    std::vector<std::string> texts;  // newest first
  } cases[] = {
      {"", {"reply a", "b2", "a2", "b1", "a1", "hello from c"}},
      {"contact=%2B15550000001", {"reply a", "a2", "a1"}},
      {"contact=%2B1%20555%20000%200001", {"reply a", "a2", "a1"}},
      {"direction=inbound", {"reply a", "hello from c"}},
      {"direction=outbound&contact=%2B15550000002", {"b2", "b1"}},
      {"status=failed", {"b2"}},
      {"status=received&since=2025-01-01T00:00:00Z", {"reply a"}},
      {"deviceId=" + dev.deviceId + "&direction=inbound", {"reply a"}},
      {"since=2031-01-01T00:00:00.000Z", {}},
  };
  for (auto& c : cases) {
    Reply r = get("/api/v1/messages?" + c.query);
    ASSERT_EQ(r.status, 200) << c.query << r.raw;
    std::vector<std::string> texts;
    for (auto& m : r.body["messages"]) texts.push_back(m["text"]);
    EXPECT_EQ(texts, c.texts) << c.query;
    // Six texts at most fit into one default page, so no row may offer another.
    EXPECT_TRUE(r.body["nextCursor"].is_null()) << c.query;
  }

  // Pages of two walk the whole list once, newest first, and end with a null cursor.
  std::vector<std::string> walked;
  std::string cursor;
  // Six texts at two a page take three requests. The bound of ten only keeps a cursor that never
  // becomes null from looping forever.
  for (int page = 0; page < 10; ++page) {
    // The cursor goes into the URL unescaped, so the server has to issue cursors made of URL-safe
    // characters.
    Reply r = get("/api/v1/messages?limit=2" + (cursor.empty() ? "" : "&cursor=" + cursor));
    ASSERT_EQ(r.status, 200) << r.raw;
    for (auto& m : r.body["messages"]) walked.push_back(m["text"]);
    if (r.body["nextCursor"].is_null()) break;
    cursor = r.body["nextCursor"];
  }
  // The unfiltered row's list is reused, so a text skipped or repeated at a page boundary fails
  // here.
  EXPECT_EQ(walked, cases[0].texts);
}

TEST_F(MessagesTest, DevicesShowQueueAndState) {
  // No deviceId is given, so both texts go to the only paired device, and they stay queued because
  // nothing syncs it.
  send(Json{{"to", {"+15550000001", "+15550000002"}}, {"text", "x"}});
  Json d = get("/api/v1/devices").body["devices"][0];
  EXPECT_EQ(d["queued"], 2);
  EXPECT_EQ(d["platform"], "mac");
  EXPECT_EQ(d["mode"], "relay");
  EXPECT_EQ(d["enabled"], true);
  // Turning a device off keeps it in the list with enabled false, unlike removal.
  srv.turnOffDevice(dev.deviceId);
  EXPECT_EQ(get("/api/v1/devices").body["devices"][0]["enabled"], false);
}

}  // namespace
}  // namespace quillpost::testkit
