/*
 * Checks the server across a restart, in its files on disk, through its command line and through
 * injected incoming texts. Each test starts a DevServer in a temporary folder of its own, so no
 * test depends on data left by another.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <sstream>

#include "test_http.h"

namespace quillpost::testkit {
namespace {

TEST(AdminTest, StateSurvivesARestart) {
  DevServer srv;
  ASSERT_TRUE(srv.ok()) << srv.error();
  std::string key = srv.createApiKey("Ada");
  Paired dev = pairDevice(srv);
  std::string id = call(srv, "POST", "/api/v1/messages", key, Json{{"to", {"+15551234567"}}, {"text", "kept"}})
                       .body["messages"][0]["id"];
  ASSERT_TRUE(srv.restart()) << srv.error();
  EXPECT_EQ(call(srv, "GET", "/api/v1/messages/" + id, key).body["message"]["text"], "kept");
  Json r = call(srv, "POST", "/api/v1/device/sync", dev.token, syncBody(1)).body;
  // The text was queued before the restart and not fetched since, so exactly this job must arrive,
  // for a device token that is older than the restart too.
  ASSERT_EQ(r["jobs"].size(), 1u);
  EXPECT_EQ(r["jobs"][0]["id"], id);
  // The wake address handed out at pairing still leads to this server.
  EXPECT_TRUE(dev.wakeUrl.starts_with(srv.url() + "/"));
}

TEST(AdminTest, SecretsAreNotKeptInClear) {
  DevServer srv;
  ASSERT_TRUE(srv.ok()) << srv.error();
  std::string key = srv.createApiKey("Ada");
  Paired dev = pairDevice(srv);
  // Uses the key once, so a copy stored on use would be found as well.
  call(srv, "GET", "/api/v1/devices", key);
  srv.stop();
  std::ifstream in(srv.dataPath(), std::ios::binary);
  std::stringstream all;
  all << in.rdbuf();
  // Recent writes may still sit in SQLite's write-ahead log. If that file is absent, nothing is
  // added and the text read so far stays.
  std::ifstream wal(srv.dataPath() + "-wal", std::ios::binary);
  all << wal.rdbuf();
  EXPECT_EQ(all.str().find(key), std::string::npos);
  EXPECT_EQ(all.str().find(dev.token), std::string::npos);
}

TEST(AdminTest, CommandLineFrontPrintsJson) {
  DevServer srv;
  ASSERT_TRUE(srv.ok()) << srv.error();
  std::string out = srv.dir() + "/cli.out";
  std::string cmd = std::string(QUILLPOST_SERVER_BINARY) + " admin --url " + srv.url() + " --admin-token-file " + srv.adminTokenPath() +
                    " create-key Grace > " + out;
  ASSERT_EQ(std::system(cmd.c_str()), 0);
  std::ifstream in(out);
  Json j = Json::parse(in, nullptr, false);
  ASSERT_TRUE(j.is_object());
  EXPECT_EQ(j["user"]["name"], "Grace");
  EXPECT_EQ(call(srv, "GET", "/api/v1/auth/me", j["key"]).body["user"]["name"], "Grace");

  cmd = std::string(QUILLPOST_SERVER_BINARY) + " admin --url " + srv.url() + " --admin-token-file " + srv.adminTokenPath() +
        " device-off dev_missing > " + out;
  // An unknown device must show in the exit status, which scripts rely on, and not just in the
  // printed text.
  EXPECT_NE(std::system(cmd.c_str()), 0);
}

TEST(AdminTest, InjectedInboundIsVisibleToTheAccount) {
  DevServer srv;
  ASSERT_TRUE(srv.ok()) << srv.error();
  std::string key = srv.createApiKey("Ada");
  Json m = srv.injectInbound("", "+15557654321", "YES")["message"];
  EXPECT_EQ(m["direction"], "inbound");
  // The plus sign is escaped because a bare "+" in a query is commonly read as a space.
  Reply list = call(srv, "GET", "/api/v1/messages?direction=inbound&contact=%2B15557654321", key);
  ASSERT_EQ(list.body["messages"].size(), 1u);
  EXPECT_EQ(list.body["messages"][0]["id"], m["id"]);
}

}  // namespace
}  // namespace quillpost::testkit
