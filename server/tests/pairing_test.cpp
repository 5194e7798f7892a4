/*
 * Follows a device through its life: a pairing code from the admin side is exchanged for a device
 * token, the token is used to sync, and unpairing or removal ends it. The fixture creates an
 * account key but pairs nothing, so each test decides how many devices exist. Results are mostly
 * read back through the account's device and message lists, to show that both sides agree. Order
 * matters within a test, since a code is used up by pairing and a token stops working once its
 * device is gone.
 */
#include <gtest/gtest.h>

#include "test_http.h"

namespace quillpost::testkit {
namespace {

class PairingTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(srv.ok()) << srv.error();
    key = srv.createApiKey("Ada");
    ASSERT_FALSE(key.empty());
  }
  DevServer srv;
  std::string key;
};

TEST_F(PairingTest, CodeBecomesDeviceTokenAndWakeChannel) {
  std::string code = srv.createPairingCode();
  ASSERT_EQ(code.size(), 6u);
  // The alphabet leaves out I, L, O, 0 and 1, which are easily confused when read from a screen.
  EXPECT_EQ(code.find_first_not_of("ABCDEFGHJKMNPQRSTUVWXYZ23456789"), std::string::npos);

  // No bearer is sent: the device has no token yet, and the code alone entitles it to one.
  Reply r = call(srv, "POST", "/api/v1/device/pair", "",
                 Json{{"code", code}, {"platform", "mac"}, {"mode", "relay"}, {"name", "Ada's Mac relay"},
                      {"os", "macOS 14.5"}, {"appVersion", "1.0.0"},
                      {"capabilities", Json{{"deliveryReports", false}, {"receive", true}, {"send", true}}}});
  ASSERT_EQ(r.status, 200) << r.raw;
  EXPECT_TRUE(r.body["device"]["id"].get<std::string>().starts_with("dev_"));
  EXPECT_EQ(r.body["device"]["name"], "Ada's Mac relay");
  EXPECT_EQ(r.body["device"]["isDefault"], true);
  EXPECT_EQ(r.body["wake"]["type"], "ntfy");
  EXPECT_TRUE(r.body["wake"]["url"].get<std::string>().starts_with(srv.url() + "/"));
  EXPECT_EQ(r.body["config"]["pollSeconds"], 60);
  // The field must be absent altogether; a value of false would fail too.
  EXPECT_FALSE(r.body["config"].contains("sendingEnabled"));
  std::string token = r.body["token"];

  // A code is good for one pairing only.
  Reply again = call(srv, "POST", "/api/v1/device/pair", "", Json{{"code", code}});
  EXPECT_EQ(again.status, 400);
  EXPECT_EQ(again.body["error"]["code"], "invalid_code");

  Reply devices = call(srv, "GET", "/api/v1/devices", key);
  ASSERT_EQ(devices.status, 200);
  ASSERT_EQ(devices.body["devices"].size(), 1u);
  EXPECT_EQ(devices.body["devices"][0]["queued"], 0);
  // Pairing does not count as being seen. The field appears only after the first sync, checked
  // below.
  EXPECT_FALSE(devices.body["devices"][0].contains("lastSeenAt"));

  ASSERT_EQ(call(srv, "POST", "/api/v1/device/sync", token, syncBody(0)).status, 200);
  devices = call(srv, "GET", "/api/v1/devices", key);
  EXPECT_TRUE(devices.body["devices"][0].contains("lastSeenAt"));
  EXPECT_EQ(devices.body["devices"][0]["online"], true);

  // The device ends its own pairing with its own token, which stops working at once, and the
  // device leaves the account's list.
  ASSERT_EQ(call(srv, "POST", "/api/v1/device/unpair", token).status, 200);
  Reply gone = call(srv, "POST", "/api/v1/device/sync", token, syncBody(0));
  EXPECT_EQ(gone.status, 401);
  EXPECT_EQ(gone.body["error"]["code"], "unauthorized");
  EXPECT_EQ(call(srv, "GET", "/api/v1/devices", key).body["devices"].size(), 0u);
}

TEST_F(PairingTest, CodeIsReadLikeTheToolWritesIt) {
  std::string code = srv.createPairingCode();
  // A code ABCDEF becomes "ABC-DEF" and then "abc-def", and must still pair, so the server ignores
  // case and the hyphen.
  std::string typed = code.substr(0, 3) + "-" + code.substr(3);
  // The cast to unsigned char is needed because std::tolower is undefined for negative char
  // values.
  for (auto& c : typed) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  EXPECT_EQ(call(srv, "POST", "/api/v1/device/pair", "", Json{{"code", typed}}).status, 200);
}

TEST_F(PairingTest, RefusedCodes) {
  // Passing 0 gives a code that has already run out by the time it is used. It gets 410, which
  // tells it apart from a code that was never issued.
  std::string expired = srv.createPairingCode(0);
  struct Case {
    std::string code;
    int status;
    const char* errorCode;
  } cases[] = {{"ZZZZZZ", 400, "invalid_code"}, {"", 400, "invalid_code"}, {expired, 410, "code_expired"}};
  for (auto& c : cases) {
    Reply r = call(srv, "POST", "/api/v1/device/pair", "", Json{{"code", c.code}});
    EXPECT_EQ(r.status, c.status) << c.code;
    EXPECT_EQ(r.body["error"]["code"], c.errorCode) << c.code;
    EXPECT_FALSE(r.body["error"]["message"].get<std::string>().empty());
  }
}

TEST_F(PairingTest, RemovedDeviceLosesTokenAndItsQueuedTextsFail) {
  Paired dev = pairDevice(srv);
  ASSERT_FALSE(dev.token.empty());
  Reply sent = call(srv, "POST", "/api/v1/messages", key, Json{{"to", {"+15551234567"}}, {"text", "hi"}});
  ASSERT_EQ(sent.status, 201);
  std::string id = sent.body["messages"][0]["id"];

  // The text is still queued for this device, which can no longer fetch it, so removal has to
  // settle it as failed instead of leaving it waiting.
  srv.removeDevice(dev.deviceId);
  EXPECT_EQ(call(srv, "POST", "/api/v1/device/sync", dev.token, syncBody(5)).status, 401);
  Reply status = call(srv, "GET", "/api/v1/messages/" + id, key);
  EXPECT_EQ(status.body["message"]["status"], "failed");
  EXPECT_TRUE(status.body["message"].contains("failedAt"));
  EXPECT_EQ(call(srv, "POST", "/api/v1/device/unpair", dev.token).status, 401);
}

TEST_F(PairingTest, SecondDeviceIsNotDefaultUntilTheFirstGoes) {
  Paired first = pairDevice(srv, "One");
  Paired second = pairDevice(srv, "Two");
  // The admin list is expected in pairing order, so index 0 is the first device.
  Json devices = srv.devices()["devices"];
  ASSERT_EQ(devices.size(), 2u);
  EXPECT_EQ(devices[0]["isDefault"], true);
  EXPECT_EQ(devices[1]["isDefault"], false);
  // The default role passes to the remaining device without any further call.
  srv.removeDevice(first.deviceId);
  Reply list = call(srv, "GET", "/api/v1/devices", key);
  ASSERT_EQ(list.body["devices"].size(), 1u);
  EXPECT_EQ(list.body["devices"][0]["id"], second.deviceId);
  EXPECT_EQ(list.body["devices"][0]["isDefault"], true);
}

}  // namespace
}  // namespace quillpost::testkit
