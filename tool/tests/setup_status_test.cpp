// relay status: local files only, the lock probe, the JSON object and the lines for people.

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include "setup_world.h"

namespace qp::setup_test {
namespace {

class Status : public SetupWorld {
 protected:
  Json statusJson() {
    RunResult r = q({"relay", "status", "--json"});
    EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
    EXPECT_EQ(r.out.find('\n'), r.out.size() - 1) << "one line";
    return parsed(r.out);
  }
  void editRelayJson(const std::function<void(Json&)>& change) {
    Json j = parsed(readText(relayJson()));
    change(j);
    writeText(relayJson(), dumpIndented(j));
    fs::permissions(relayJson(), fs::perms::owner_read | fs::perms::owner_write);
  }
  std::string deviceJson(const Json& saved) {
    return R"j("device":{"id":")j" + saved["device"]["id"].get<std::string>() + R"j(","name":")j" +
           saved["device"]["name"].get<std::string>() + R"j("})j";
  }
};

TEST_F(Status, NoSettingsAtAll) {
  RunResult r = q({"relay", "status", "--json"});
  EXPECT_EQ(r.exitCode, 0);
  EXPECT_EQ(r.out,
            R"j({"paired":false,"server":"https://api.quillpost.app","today":{"sent":0,"failed":0,"received":0},"sendingEnabled":true,"updateRequired":false,"running":false})j"
            "\n");
  r = q({"relay", "status", "--json"}, {{"QUILLPOST_SERVER", "q.example.com/"}});
  EXPECT_EQ(parsed(r.out)["server"], "https://q.example.com");
  r = q({"relay", "status"});
  EXPECT_EQ(r.out,
            "Not paired (server https://api.quillpost.app). Pair with: quillpost relay pair <CODE>\n"
            "Relay:     not running\n");
  EXPECT_FALSE(fs::exists(configDir() / "relay.lock")) << "the probe never creates the lock file";
  EXPECT_FALSE(fs::exists(statePath()));
}

TEST_F(Status, PairedThenUnpaired) {
  Json saved = pair();
  RunResult r = q({"relay", "status", "--json"});
  EXPECT_EQ(r.out, R"j({"paired":true,"server":")j" + server().url() + R"j(",)j" + deviceJson(saved) +
                       R"j(,"today":{"sent":0,"failed":0,"received":0},"sendingEnabled":true,"updateRequired":false,"running":false})j"
                       "\n");
  r = q({"relay", "status"});
  EXPECT_EQ(r.out, "Paired as \"" + saved["device"]["name"].get<std::string>() + "\" (" +
                       saved["device"]["id"].get<std::string>() + ") on " + server().url() +
                       "\nRelay:     not running\nLast sync: never\nToday:     0 sent, 0 failed, 0 received\n"
                       "Sending:   on\n");
  EXPECT_TRUE(server().requests("/api/v1/device/sync")["requests"].empty()) << "no network";

  ASSERT_EQ(q({"relay", "unpair"}).exitCode, 0);
  r = q({"relay", "status", "--json"});
  EXPECT_EQ(r.out, R"j({"paired":false,"server":")j" + server().url() +
                       R"j(","today":{"sent":0,"failed":0,"received":0},"sendingEnabled":true,"updateRequired":false,"running":false})j"
                       "\n");
}

TEST_F(Status, TheStateFilesSyncAndTodaysCounts) {
  Json saved = pair();
  // Counting is by local calendar day; should the day turn during the run, run again.
  for (int attempt = 0; attempt < 2; ++attempt) {
    SysTime now = nowTime();
    std::string day = formatLocal(now, "%Y-%m-%d");
    std::string at = iso(now);
    std::string old = iso(now - std::chrono::hours(72));
    Json state = {
        {"lastInboundRowId", 10},
        {"inboundStarted", true},
        {"jobs",
         {{"m1", {{"id", "m1"}, {"to", "+1"}, {"status", "sent"}, {"at", at}}},
          {"m2", {{"id", "m2"}, {"to", "+1"}, {"status", "delivered"}, {"at", at}}},
          {"m3", {{"id", "m3"}, {"to", "+1"}, {"status", "failed"}, {"at", at}}},
          {"m4", {{"id", "m4"}, {"to", "+1"}, {"status", "sent"}, {"at", old}}},
          {"m5", {{"id", "m5"}, {"to", "+1"}, {"status", "sending"}, {"at", at}}}}},
        {"pendingResults", nullptr},
        {"pendingReceived", nullptr},
        {"lastSyncAt", "2026-03-01T10:00:00.250Z"},
        {"receivedDay", day},
        {"receivedToday", 4},
    };
    writeText(statePath(), dumpIndented(state) + "\n");
    fs::permissions(statePath(), fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
    std::string before = readText(statePath());
    Json got = statusJson();
    if (formatLocal(nowTime(), "%Y-%m-%d") != day) continue;
    EXPECT_EQ(dumpCompact(got), R"j({"paired":true,"server":")j" + server().url() + R"j(",)j" + deviceJson(saved) +
                                    R"j(,"lastSyncAt":"2026-03-01T10:00:00.250Z","today":{"sent":2,"failed":1,"received":4},"sendingEnabled":true,"updateRequired":false,"running":false})j");
    EXPECT_EQ(readText(statePath()), before) << "status never writes the state file";
    EXPECT_EQ(modeOf(statePath()), 0600u) << "a state file others could read is made private";
    RunResult r = q({"relay", "status"});
    EXPECT_NE(r.out.find("\nToday:     2 sent, 1 failed, 4 received\n"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("\nLast sync: 2026-03-01 "), std::string::npos) << r.out;
    break;
  }
}

TEST_F(Status, PausedAndUpdateRequired) {
  pair();
  editRelayJson([](Json& j) { j["config"]["sendingEnabled"] = false; });
  Json got = statusJson();
  EXPECT_EQ(got["sendingEnabled"], false);
  EXPECT_NE(q({"relay", "status"}).out.find("\nSending:   paused by the server\n"), std::string::npos);

  editRelayJson([](Json& j) {
    j["config"].erase("sendingEnabled");
    j["config"]["minAppVersion"] = "1.0.10";
    j["config"]["updateUrl"] = "https://q.example/dl";
  });
  got = statusJson();
  EXPECT_EQ(got["sendingEnabled"], true);
  EXPECT_EQ(got["updateRequired"], true);
  EXPECT_EQ(got["updateUrl"], "https://q.example/dl");
  EXPECT_TRUE(endsWith(q({"relay", "status"}).out, "\nVersion:   " QP_PROJECT_VERSION
                                                   " is too old; download the new one from https://q.example/dl\n"));

  // The server's flag in the state file alone is enough.
  editRelayJson([](Json& j) {
    j["config"]["minAppVersion"] = QP_PROJECT_VERSION;
    j["config"].erase("updateUrl");
  });
  writeText(statePath(), R"j({"jobs":{},"updateRequired":true})j");
  got = statusJson();
  EXPECT_EQ(got["updateRequired"], true);
  EXPECT_FALSE(got.contains("updateUrl"));
  EXPECT_TRUE(endsWith(q({"relay", "status"}).out, "\nVersion:   " QP_PROJECT_VERSION
                                                   " is too old; download the new one from the Quillpost dashboard\n"));
}

TEST_F(Status, RunningWhileTheLockIsHeldAndNotAfterItsHolderDies) {
  pair();
  std::string lock = (configDir() / "relay.lock").string();
  {
    int fd = ::open(lock.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::flock(fd, LOCK_EX | LOCK_NB), 0);
    EXPECT_EQ(statusJson()["running"], true);
    EXPECT_NE(q({"relay", "status"}).out.find("\nRelay:     running\n"), std::string::npos);
    ::close(fd);
  }
  EXPECT_EQ(statusJson()["running"], false);

  // A holder killed outright (a crash) leaves the file but not the lock.
  int ready[2];
  ASSERT_EQ(::pipe(ready), 0);
  pid_t holder = ::fork();
  ASSERT_GE(holder, 0);
  if (holder == 0) {
    int fd = ::open(lock.c_str(), O_RDWR);
    if (fd < 0 || ::flock(fd, LOCK_EX) != 0) ::_exit(1);
    (void)!::write(ready[1], "x", 1);
    for (;;) ::pause();
  }
  ::close(ready[1]);
  char byte = 0;
  ASSERT_EQ(::read(ready[0], &byte, 1), 1);
  ::close(ready[0]);
  EXPECT_EQ(statusJson()["running"], true);
  ::kill(holder, SIGKILL);
  int status = 0;
  ASSERT_EQ(::waitpid(holder, &status, 0), holder);
  EXPECT_EQ(statusJson()["running"], false);
  EXPECT_TRUE(fs::exists(lock));
}

TEST_F(Status, ADamagedFileOrAStrayArgumentFails) {
  pair();
  writeText(statePath(), "{not json");
  RunResult r = q({"relay", "status", "--json"});
  EXPECT_EQ(r.exitCode, 1);
  Json out = parsed(r.out);
  EXPECT_EQ(out["ok"], false);
  EXPECT_EQ(out["error"]["code"], "config");
  EXPECT_NE(out["error"]["message"].get<std::string>().find(statePath().string()), std::string::npos) << r.out;
  r = q({"relay", "status"});
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_TRUE(startsWith(r.err, "error: " + statePath().string() + " is not valid JSON")) << r.err;

  r = q({"relay", "status", "extra"});
  EXPECT_EQ(r.exitCode, 64);
  EXPECT_TRUE(startsWith(r.err, "error: unexpected \"extra\"\n\nUsage: quillpost relay status [--json]\n")) << r.err;
  r = q({"relay", "status", "extra", "--json"});
  EXPECT_EQ(r.exitCode, 64);
  EXPECT_EQ(r.out, R"j({"ok":false,"error":{"code":"usage","message":"unexpected \"extra\""}})j" "\n");
}

}  // namespace
}  // namespace qp::setup_test
