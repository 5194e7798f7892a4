// The relay under the server's control and the process's life: gates, the
// token, the lock, the parent, the wake channel, refusals before starting.
#include <signal.h>
#include <unistd.h>

#include "relay/lock.h"
#include "relay_world.h"
#include "util/timefmt.h"

namespace qp::relay_test {
namespace {

constexpr const char* kTo = "+15555550100";

TEST(RelayScenario, SendingPausedAndResumedByTheServer) {
  RelayWorld w;
  w.pair();
  auto relay = w.start();
  ASSERT_TRUE(RelayWorld::waitEvent(*relay, "synced"));
  w.settings({{"sendingEnabled", false}});
  w.nudge();
  ASSERT_TRUE(RelayWorld::waitEvent(*relay, "paused", [](const Json& e) { return e["reason"] == "server"; }));
  std::string id = w.queueText(kTo, "wait for it");
  std::this_thread::sleep_for(1500ms);
  EXPECT_EQ(w.messageStatus(id), "queued");
  w.settings({{"sendingEnabled", true}});
  w.nudge();
  ASSERT_TRUE(RelayWorld::waitEvent(*relay, "resumed"));
  ASSERT_TRUE(w.waitStatus(id, "delivered"));
  EXPECT_EQ(RelayWorld::stop(*relay), 0);
  auto events = eventsOf(relay->out());
  EXPECT_EQ(named(events, "paused").size(), 1u);
  EXPECT_EQ(named(events, "resumed").size(), 1u);
  EXPECT_EQ(keysOf(named(events, "resumed")[0]), "event,at");
  std::string l = relay->err();
  EXPECT_NE(l.find("Sending paused by the server"), std::string::npos);
  EXPECT_NE(l.find("Sending resumed by the server"), std::string::npos);
}

TEST(RelayScenario, UpdateRequiredStopsSendingUntilAcceptedAgain) {
  RelayWorld w;
  w.pair();
  auto relay = w.start();
  ASSERT_TRUE(RelayWorld::waitEvent(*relay, "synced"));
  w.settings({{"updateRequired", true}, {"updateUrl", "https://example.com/new"}});
  w.nudge();
  ASSERT_TRUE(RelayWorld::waitEvent(*relay, "update_required",
                                    [](const Json& e) { return e["updateUrl"] == "https://example.com/new"; }));
  ASSERT_TRUE(eventually([&] { return w.state().value("updateRequired", false); }));
  w.settings({{"updateRequired", false}});
  w.nudge();
  ASSERT_TRUE(RelayWorld::waitEvent(*relay, "resumed"));
  EXPECT_EQ(RelayWorld::stop(*relay), 0);
  std::string l = relay->err();
  EXPECT_NE(l.find("This relay version is too old; download the new one from https://example.com/new"),
            std::string::npos)
      << l;
  EXPECT_NE(l.find("This relay version is accepted again; sending resumes"), std::string::npos) << l;
  EXPECT_EQ(named(eventsOf(relay->out()), "update_required").size(), 1u);
}

TEST(RelayScenario, UpdateRequiredFromSavedSettingsNamesTheDashboard) {
  RelayWorld w;
  w.pair([](RelayConfig& c) { c.Config.MinAppVersion = "9.0"; });
  auto relay = w.start();
  ASSERT_TRUE(RelayWorld::waitEvent(*relay, "update_required", [](const Json& e) { return e["updateUrl"] == ""; }));
  EXPECT_EQ(RelayWorld::stop(*relay), 0);
  EXPECT_NE(relay->err().find("This relay version is too old; download the new one from the Quillpost dashboard "
                              "(Phones > Add phone > iPhone + Mac relay)"),
            std::string::npos);
}

TEST(RelayScenario, JobsInAnAnswerWhileSendingIsStoppedAreDropped) {
  RelayWorld w;
  w.pair();
  Json answer{{"jobs", Json::array({{{"id", "msg_x"}, {"to", kTo}, {"text", "t"}}})},
              {"config", {{"pollSeconds", 60}, {"maxBatch", 5}, {"sendingEnabled", false}}},
              {"device", {{"id", w.deviceId()}, {"name", "n"}, {"enabled", false}}},
              {"updateRequired", false}};
  w.server().fault({{"path", "/api/v1/device/sync"},
                    {"kind", "status"},
                    {"status", 200},
                    {"body", dumpCompact(answer)},
                    {"count", 1}});
  auto relay = w.start();
  ASSERT_TRUE(RelayWorld::waitLog(*relay, "not sending 1 job(s) while sending is stopped"));
  EXPECT_EQ(RelayWorld::stop(*relay), 0);
  EXPECT_NE(relay->err().find("this Mac is turned off in the dashboard; it gets no texts until you turn it back on"),
            std::string::npos);
  EXPECT_EQ(w.handovers(), 0u);
}

TEST(RelayScenario, FailedSyncsBackOffAndRetry) {
  RelayWorld w;
  w.pair();
  w.server().fault({{"path", "/api/v1/device/sync"}, {"kind", "status"}, {"status", 503}, {"count", 2}});
  auto relay = w.start();
  ASSERT_TRUE(RelayWorld::waitEvent(*relay, "synced"));
  EXPECT_EQ(RelayWorld::stop(*relay), 0);
  std::string l = relay->err();
  EXPECT_NE(l.find("sync failed: The server had a problem. Try again in a moment (HTTP 503); retrying in 300ms"),
            std::string::npos)
      << l;
  EXPECT_NE(l.find("; retrying in 600ms"), std::string::npos) << l;
  auto errors = named(eventsOf(relay->out()), "error");
  ASSERT_EQ(errors.size(), 2u);
  EXPECT_EQ(errors[0]["code"], "sync_failed");
}

// A rate-limited sync waits as long as the server asks (Retry-After), far longer
// than the test timings' back-off of 300 ms.
TEST(RelayScenario, RateLimitedSyncWaitsOutRetryAfter) {
  RelayWorld w;
  w.pair();
  w.server().fault({{"path", "/api/v1/device/sync"},
                    {"kind", "status"},
                    {"status", 429},
                    {"headers", {{"Retry-After", "2"}}},
                    {"error", {{"code", "rate_limited"}, {"message", "Slow down"}}},
                    {"count", 1}});
  auto relay = w.start();
  ASSERT_TRUE(RelayWorld::waitEvent(*relay, "synced"));
  EXPECT_EQ(RelayWorld::stop(*relay), 0);
  EXPECT_NE(relay->err().find("sync failed: Slow down (rate_limited, HTTP 429); retrying in 2s"), std::string::npos)
      << relay->err();
  // The request log's times: the retry came no sooner than asked.
  Json all = w.server().requests("/api/v1/device/sync");
  const Json& list = all["requests"];
  ASSERT_GE(list.size(), 2u);
  EXPECT_EQ(list[0]["status"], 429);
  auto first = parseRFC3339(list[0]["at"].get<std::string>());
  auto second = parseRFC3339(list[1]["at"].get<std::string>());
  ASSERT_TRUE(first && second);
  EXPECT_GE(*second - *first, std::chrono::milliseconds(1900));
  EXPECT_LT(*second - *first, std::chrono::seconds(10));
}

void expectRemoved(bool launchd) {
  RelayWorld w;
  w.pair();
  std::map<std::string, std::string> env;
  if (launchd) env["QUILLPOST_LAUNCHD"] = "1";
  auto relay = w.start({"--events", "json"}, env);
  ASSERT_TRUE(RelayWorld::waitEvent(*relay, "synced"));
  w.server().removeDevice(w.deviceId());
  auto r = relay->wait();
  EXPECT_EQ(r.exitCode, launchd ? 0 : 78);
  EXPECT_NE(r.err.find("the server no longer knows this Mac (it was removed in the dashboard). The token is "
                       "forgotten; pair again with: quillpost relay pair <CODE>"),
            std::string::npos)
      << r.err;
  EXPECT_NE(r.err.find("This Mac was removed from Quillpost. Pair it again: quillpost relay pair <CODE>"),
            std::string::npos);
  EXPECT_EQ(named(eventsOf(r.out), "unpaired").size(), 1u);
  auto cfg = parseJson(readText(w.relayJsonPath()));
  ASSERT_TRUE(cfg);
  EXPECT_EQ(jsonString(*cfg, "token"), "");
  EXPECT_EQ(jsonString((*cfg)["device"], "id"), w.deviceId());
  EXPECT_EQ(r.out.find(w.token()), std::string::npos);
  EXPECT_EQ(r.err.find(w.token()), std::string::npos);
}

TEST(RelayScenario, RemovedDeviceForgetsTheTokenInATerminal) { expectRemoved(false); }
TEST(RelayScenario, RemovedDeviceExitsZeroUnderTheLaunchAgent) { expectRemoved(true); }

TEST(RelayScenario, SecondRelayIsRefused) {
  RelayWorld w;
  w.pair();
  auto first = w.start();
  ASSERT_TRUE(RelayWorld::waitEvent(*first, "started"));
  EXPECT_TRUE(relayRunning(w.env()));
  auto second = w.start();
  auto r = second->wait();
  EXPECT_EQ(r.exitCode, 1);
  auto errors = named(eventsOf(r.out), "error");
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_EQ(errors[0]["code"], "relay_running");
  EXPECT_EQ(r.err,
            "error: another quillpost relay is already running on this Mac (the LaunchAgent?). Stop it first: "
            "quillpost relay uninstall\n");
  auto third = w.start({});
  auto t = third->wait();
  EXPECT_EQ(t.exitCode, 1);
  EXPECT_EQ(t.out, "");
  EXPECT_EQ(RelayWorld::stop(*first), 0);
  EXPECT_FALSE(relayRunning(w.env()));
}

TEST(RelayScenario, ChildStopsSoonAfterItsParentIsKilled) {
  RelayWorld w;
  w.pair();
  std::string logPath = w.configDir() + "/child.log";
  RunSpec call;
  call.program = "/bin/sh";
  call.args = {"-c", std::string("'") + relayBinary() + "' relay run --events json >/dev/null 2>'" + logPath +
                         "' & echo $! ; wait"};
  call.home = w.mac().home().string();
  for (const auto& [k, v] : w.mac().environment()) call.env[k] = v;
  call.env["QUILLPOST_CONFIG_DIR"] = w.configDir();
  call.timeout = 60s;
  Process shell(call);
  ASSERT_TRUE(shell.waitForOutput([](const std::string& out, const std::string&) { return !out.empty(); }, 10s));
  ASSERT_TRUE(eventually([&] { return readText(logPath).find("started for") != std::string::npos; }));
  auto killedAt = std::chrono::steady_clock::now();
  shell.signal(SIGKILL);
  shell.wait();
  ASSERT_TRUE(eventually([&] { return readText(logPath).find("relay stopped") != std::string::npos; }, 10s))
      << readText(logPath);
  EXPECT_LT(std::chrono::steady_clock::now() - killedAt, 5s);
  EXPECT_TRUE(eventually([&] { return !relayRunning(w.env()); }, 5s));
}

TEST(RelayScenario, StopDuringAHandOverLetsItFinish) {
  RelayWorld w;
  w.pair();
  ASSERT_TRUE(w.mac().setSend({{"mode", "hang"}, {"hangMs", 2000}}));
  auto relay = w.start();
  std::string id = w.queueText(kTo, "in flight");
  ASSERT_TRUE(eventually([&] { return w.handovers() == 1; }));
  auto stoppedAt = std::chrono::steady_clock::now();
  relay->signal(SIGTERM);
  std::this_thread::sleep_for(200ms);
  relay->signal(SIGINT);  // a second signal is absorbed, not fatal
  auto r = relay->wait();
  EXPECT_EQ(r.exitCode, 0);
  EXPECT_LT(std::chrono::steady_clock::now() - stoppedAt, 15s);
  EXPECT_EQ(w.state()["jobs"][id]["status"], "confirming");
  auto handed = r.err.find("job " + id + " handed to Messages (sms)");
  ASSERT_NE(handed, std::string::npos) << r.err;
  EXPECT_NE(r.err.find("relay stopped", handed), std::string::npos) << r.err;
}

TEST(RelayScenario, WakeNudgeSyncsAtOnce) {
  RelayWorld w;
  w.pair();
  auto relay = w.start();
  ASSERT_TRUE(RelayWorld::waitLog(*relay, "wake stream connected"));
  auto syncedNow = [&] { return named(eventsOf(relay->out()), "synced").size(); };
  ASSERT_TRUE(eventually([&] { return syncedNow() >= 1; }));
  std::this_thread::sleep_for(500ms);
  size_t before = syncedNow();
  w.nudge();
  ASSERT_TRUE(eventually([&] { return syncedNow() > before; }, 5s));
  // A queued text arrives through the nudge well before the 60 s poll.
  std::string id = w.queueText(kTo, "fast");
  ASSERT_TRUE(w.waitStatus(id, "delivered", 10s));
  // A dropped stream reconnects.
  w.server().dropWakeStreams();
  ASSERT_TRUE(RelayWorld::waitLog(*relay, "wake stream closed (")) << relay->err();
  EXPECT_NE(relay->err().find("); reconnecting in 200ms"), std::string::npos) << relay->err();
  ASSERT_TRUE(eventually([&] {
    auto l = relay->err();
    return l.find("wake stream connected", l.find("wake stream closed")) != std::string::npos;
  }));
  EXPECT_EQ(RelayWorld::stop(*relay), 0);
}

TEST(RelayScenario, WakeChannelMissingOrRefused) {
  {
    RelayWorld w;
    w.pair([](RelayConfig& c) { c.Wake = {}; });
    auto relay = w.start();
    ASSERT_TRUE(RelayWorld::waitLog(*relay, "no wake channel in relay.json; polling every 1m0s only"));
    EXPECT_EQ(RelayWorld::stop(*relay), 0);
  }
  {
    RelayWorld w;
    w.pair([](RelayConfig& c) { c.Wake.URL = "http://example.com/topic"; });
    auto relay = w.start();
    ASSERT_TRUE(RelayWorld::waitLog(*relay, "ignoring wake channel \"http://example.com/topic\": "));
    EXPECT_EQ(RelayWorld::stop(*relay), 0);
    EXPECT_NE(relay->err().find("; polling only"), std::string::npos);
  }
}

TEST(RelayScenario, NotPaired) {
  RelayWorld w;
  auto r = w.start()->wait();
  EXPECT_EQ(r.exitCode, 78);
  EXPECT_EQ(r.err, "This Mac is not paired. Run: quillpost relay pair <CODE>\n");
  auto events = eventsOf(r.out);
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(keysOf(events[0]), "event,at");
  EXPECT_EQ(events[0]["event"], "unpaired");
  auto agent = w.start({}, {{"QUILLPOST_LAUNCHD", "1"}})->wait();
  EXPECT_EQ(agent.exitCode, 0);
  EXPECT_EQ(agent.out, "");
}

TEST(RelayScenario, ArgumentErrors) {
  RelayWorld w;
  w.pair();
  struct Case {
    std::vector<std::string> args;
    std::string eventMessage;  // empty: no event stream
    std::string errStart;
  } cases[] = {
      {{"--events", "json", "--events", "xml"}, "--events takes json", ""},
      {{"--events=json", "extra"}, "unexpected \"extra\"", ""},
      {{"-events", "json", "--service", "fax"}, "--service is sms, imessage or auto", ""},
      {{"--events", "json", "--bogus"}, "flag provided but not defined: -bogus", ""},
      {{"--service", "fax"}, "", "error: --service is sms, imessage or auto\n"},
      {{"--events", "xml"}, "", "error: --events takes json\n\nUsage: quillpost relay run"},
      {{"stray"}, "", "error: unexpected \"stray\"\n\nUsage: quillpost relay run"},
  };
  for (const auto& c : cases) {
    auto r = w.start(c.args)->wait();
    EXPECT_EQ(r.exitCode, 64) << c.args[0];
    if (c.eventMessage.empty()) {
      EXPECT_EQ(r.out, "");
      EXPECT_TRUE(startsWith(r.err, c.errStart)) << r.err;
    } else {
      auto events = eventsOf(r.out);
      ASSERT_EQ(events.size(), 1u) << r.out;
      EXPECT_EQ(events[0]["code"], "usage");
      EXPECT_EQ(events[0]["message"], c.eventMessage);
      EXPECT_EQ(r.err, "");
    }
  }
  EXPECT_FALSE(std::filesystem::exists(w.statePath()));
}

TEST(RelayScenario, WriteFailuresAreLoggedAndTheRelayGoesOn) {
  RelayWorld w;
  w.pair();
  auto relay = w.start();
  ASSERT_TRUE(RelayWorld::waitEvent(*relay, "synced"));
  // A folder where the state file was: every atomic replacement now fails.
  // (relay.json taken away is another matter: it stops the relay, since the
  // file no longer holds its pairing.)
  std::filesystem::remove(w.statePath());
  std::filesystem::create_directories(w.statePath() + "/blocked");
  std::string id = w.queueText(kTo, "still works");
  ASSERT_TRUE(w.waitStatus(id, "delivered"));
  ASSERT_TRUE(RelayWorld::waitLog(*relay, "could not save relay state: "));
  std::string again = w.queueText(kTo, "and goes on");
  ASSERT_TRUE(w.waitStatus(again, "delivered"));
  EXPECT_EQ(RelayWorld::stop(*relay), 0);
}

TEST(RelayScenario, DamagedStateFileIsKeptAsideAndTheRelayStartsOver) {
  RelayWorld w;
  w.pair();
  // Not JSON, and JSON of the wrong shape that used to load as an empty state.
  // The first is cut inside a message body: the log names the place, never the text.
  for (std::string damaged : {std::string(R"({"jobs":{"j1":{"to":"+15555550100","text":"SECRET message body)"),
                              std::string("[]"), std::string(R"({"lastInboundRowId": 7, "jobs": []})")}) {
    { std::ofstream(w.statePath()) << damaged; }
    std::filesystem::permissions(w.statePath(),
                                 std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
    auto relay = w.start();
    ASSERT_TRUE(RelayWorld::waitEvent(*relay, "started")) << damaged << relay->err();
    EXPECT_EQ(RelayWorld::stop(*relay), 0) << damaged;
    EXPECT_TRUE(named(eventsOf(relay->out()), "error").empty()) << damaged;
    std::vector<std::string> aside;
    for (const auto& entry : std::filesystem::directory_iterator(w.configDir())) {
      std::string name = entry.path().filename().string();
      if (startsWith(name, "relay-state.json.damaged-")) aside.push_back(entry.path().string());
    }
    ASSERT_EQ(aside.size(), 1u) << damaged;
    EXPECT_EQ(readText(aside[0]), damaged);
    // The log says so before the relay starts, naming the file and where it went.
    std::string err = relay->err();
    auto said = err.find("; moved it aside to " + aside[0] + " and starting from an empty state\n");
    ASSERT_NE(said, std::string::npos) << err;
    std::string line = err.substr(err.rfind('\n', said) + 1, said - err.rfind('\n', said));
    EXPECT_NE(line.find(" " + w.statePath() + " is "), std::string::npos) << line;
    EXPECT_LT(said, err.find("Quillpost relay ")) << err;
    EXPECT_EQ((err + relay->out()).find("SECRET"), std::string::npos) << err;
    if (damaged.starts_with("{\"jobs")) {
      EXPECT_NE(line.find(" is not valid JSON: line "), std::string::npos) << line;
    }
    // Nothing damaged is left in its place: the state is fresh (or not yet saved).
    EXPECT_TRUE(!std::filesystem::exists(w.statePath()) || w.state().is_object()) << readText(w.statePath());
    std::filesystem::remove(aside[0]);
  }

  // A state file the relay may not read (here a link) still stops it: that is
  // not damage, and moving it would hide the cause.
  std::filesystem::remove(w.statePath());
  std::filesystem::create_symlink("/dev/null", w.statePath());
  auto r = w.start()->wait();
  EXPECT_EQ(r.exitCode, 1);
  auto errors = named(eventsOf(r.out), "error");
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_EQ(errors[0]["code"], "state");
  EXPECT_TRUE(std::filesystem::is_symlink(w.statePath()));

  { std::ofstream(w.relayJsonPath()) << "not json"; }
  auto c = w.start()->wait();
  EXPECT_EQ(c.exitCode, 1);
  auto cfgErrors = named(eventsOf(c.out), "error");
  ASSERT_EQ(cfgErrors.size(), 1u);
  EXPECT_EQ(cfgErrors[0]["code"], "config");
}

TEST(RelayScenario, MissingChatDBIsReportedAsUnreadable) {
  RelayWorld w;
  w.pair();
  auto relay = w.start({"--events", "json"}, {{"QUILLPOST_CHAT_DB", w.configDir() + "/nowhere/chat.db"}});
  ASSERT_TRUE(RelayWorld::waitEvent(*relay, "error", [](const Json& e) { return e["code"] == "chatdb_unreadable"; }));
  EXPECT_EQ(RelayWorld::stop(*relay), 0);
  EXPECT_NE(relay->err().find("cannot read chat.db (chat.db not found at "), std::string::npos) << relay->err();
}

}  // namespace
}  // namespace qp::relay_test
