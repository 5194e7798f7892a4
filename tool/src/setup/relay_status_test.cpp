#include "setup/relay_status.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <time.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "config/private_json.h"

namespace qp {
namespace {

namespace fs = std::filesystem;

class RelayStatusAt : public ::testing::Test {
 protected:
  void SetUp() override {
    if (const char* tz = getenv("TZ")) oldTZ_ = tz, hadTZ_ = true;
    setenv("TZ", "UTC", 1);
    tzset();
    dir_ = fs::path(::testing::TempDir()) / ("qp-status-" + std::to_string(getpid()));
    fs::remove_all(dir_);
    env_.Home = dir_.string();
    env_.ConfigDir = (dir_ / "cfg").string();
  }
  void TearDown() override {
    if (hadTZ_) setenv("TZ", oldTZ_.c_str(), 1);
    else unsetenv("TZ");
    tzset();
    fs::remove_all(dir_);
  }
  fs::path dir_;
  Env env_;
  std::string oldTZ_;
  bool hadTZ_ = false;
};

TEST_F(RelayStatusAt, CountsTheDayOfTheGivenInstantAndWritesNothing) {
  RelayConfig cfg;
  cfg.Server = "https://q.example";
  cfg.Token = "secret";
  cfg.Device = {"dev_1", "Mac relay"};
  ASSERT_TRUE(saveRelayConfig(env_, cfg));
  Json state = Json::parse(R"({
    "jobs": {
      "a": {"id": "a", "to": "+1", "status": "delivered", "at": "2026-05-04T23:59:59.999Z"},
      "b": {"id": "b", "to": "+1", "status": "failed", "at": "2026-05-05T00:00:00.000Z"},
      "c": {"id": "c", "to": "+1", "status": "sent", "at": "2026-05-05T08:00:00+02:00"},
      "d": {"id": "d", "to": "+1", "status": "sent", "at": "not a time"}
    },
    "lastSyncAt": "2026-05-05T00:00:01.000Z",
    "receivedDay": "2026-05-04",
    "receivedToday": 7
  })");
  ASSERT_TRUE(writePrivateJSON(env_.relayStatePath(), state));
  auto before = fs::last_write_time(env_.relayStatePath());

  auto justAfterMidnight = parseRFC3339("2026-05-05T00:00:30Z");
  auto st = readRelayStatus(env_, *justAfterMidnight);
  ASSERT_TRUE(st) << st.error().text();
  EXPECT_EQ(dumpCompact(toJson(*st)),
            R"({"paired":true,"server":"https://q.example","device":{"id":"dev_1","name":"Mac relay"},"lastSyncAt":"2026-05-05T00:00:01.000Z","today":{"sent":1,"failed":1,"received":0},"sendingEnabled":true,"updateRequired":false,"running":false})");

  auto dayBefore = parseRFC3339("2026-05-04T12:00:00Z");
  st = readRelayStatus(env_, *dayBefore);
  ASSERT_TRUE(st);
  EXPECT_EQ(st->Today.sent, 1);
  EXPECT_EQ(st->Today.failed, 0);
  EXPECT_EQ(st->Today.received, 7);
  EXPECT_EQ(fs::last_write_time(env_.relayStatePath()), before);
  EXPECT_FALSE(fs::exists(env_.relayLockPath()));
}

}  // namespace
}  // namespace qp
