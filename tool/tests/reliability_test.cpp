// Reliability under abuse: the relay killed at random moments, a server that
// fails a share of its answers, a wake channel that drops and babbles. Each
// run ends with one line of figures (trials, faults, jobs, duplicates, lost).
// QUILLPOST_SOAK_CYCLES / QUILLPOST_SOAK_SECONDS make them long (scripts/soak).
#include <signal.h>

#include <regex>
#include <set>

#include "reliability_world.h"
#include "util/timefmt.h"

namespace qp::reliability {
namespace {

using relay_test::eventsOf;
using relay_test::named;

size_t occurrences(const std::string& text, const std::string& what) {
  size_t n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

std::chrono::milliseconds between(std::mt19937& rng, int lowMs, int highMs) {
  return std::chrono::milliseconds(std::uniform_int_distribution<int>(lowMs, highMs)(rng));
}

// Texts queued so far: message id -> token.
using Queued = std::map<std::string, std::string>;

std::string queueOne(SoakWorld& w, Queued& queued, int& next, const std::string& what) {
  std::string token = fmt::format("soak-{}", next++);
  std::string id = w.queueText(what + " " + token + " end");
  if (!id.empty()) queued[id] = token;
  return id;
}

Json messagesById(SoakWorld& w) {
  Json all = w.server().messages();
  Json byId = Json::object();
  for (const auto& m : all["messages"]) byId[jsonString(m, "id")] = m;
  return byId;
}

int unfinished(SoakWorld& w, const Queued& queued) {
  Json byId = messagesById(w);
  int n = 0;
  for (const auto& [id, token] : queued) n += !byId.contains(id) || !finalStatus(jsonString(byId[id], "status"));
  return n;
}

bool allFinal(SoakWorld& w, const Queued& queued, const std::string& wanted = "") {
  Json byId = messagesById(w);
  for (const auto& [id, token] : queued) {
    std::string s = byId.contains(id) ? jsonString(byId[id], "status") : "";
    if (wanted.empty() ? !finalStatus(s) : s != wanted) return false;
  }
  return true;
}

// Applied results per (message, status) in the server's history.
std::map<std::pair<std::string, std::string>, int> appliedResults(const Json& message) {
  std::map<std::pair<std::string, std::string>, int> n;
  if (!message.contains("results")) return n;
  for (const auto& r : message["results"]) {
    if (r.value("applied", false)) ++n[{jsonString(message, "id"), jsonString(r, "status")}];
  }
  return n;
}

std::optional<std::chrono::milliseconds> parseDurationText(const std::string& text) {
  static const std::regex re(R"(^([0-9]+(?:\.[0-9]+)?)(ms|s)$)");
  std::smatch m;
  if (!std::regex_match(text, m, re)) return std::nullopt;
  double v = std::stod(m[1]);
  return std::chrono::milliseconds(static_cast<long long>(m[2] == "s" ? v * 1000 + 0.5 : v + 0.5));
}

// Checks the relay's own account of its back-off: each delay is the first one
// or double the one before (up to the cap). Returns the delays seen.
std::vector<std::chrono::milliseconds> backoffDelays(const std::string& log, std::string& wrong) {
  static const std::regex re(R"(sync failed: .*; retrying in ([0-9.]+m?s)\n)");
  std::vector<std::chrono::milliseconds> seen;
  for (auto it = std::sregex_iterator(log.begin(), log.end(), re); it != std::sregex_iterator(); ++it) {
    auto d = parseDurationText((*it)[1]);
    if (!d) {
      wrong += "unreadable delay " + std::string((*it)[1]) + "; ";
      continue;
    }
    if (!seen.empty() && *d != kBackoffStart && *d != std::min(seen.back() * 2, kBackoffMax)) {
      wrong += fmt::format("delay {}ms after {}ms; ", d->count(), seen.back().count());
    } else if (seen.empty() && *d != kBackoffStart) {
      wrong += fmt::format("first delay {}ms; ", d->count());
    }
    seen.push_back(*d);
  }
  return seen;
}

// The server's view of the same: after k failed syncs in a row the next sync
// comes no sooner than the k-th delay of the schedule. A connection dropped
// without a byte of answer is re-sent at once by the HTTP library itself (it
// cannot tell a dead kept-alive connection from a refused request); the relay
// never sees that failure, so it counts as a transport retry, not a sync.
// The server logs a request when it answers, so a slowed one arrived slowBy
// before its logged time: without that, a re-send that was itself slowed
// looks like a sync of its own and its dropped forerunner goes unexplained.
struct RetryCheck {
  int failed = 0;
  int early = 0;
  int transportRetries = 0;
  int slowedTransportRetries = 0;  // of those, re-sends the server then slowed
};

RetryCheck checkRetries(const Json& requests, std::chrono::milliseconds slowBy) {
  RetryCheck c;
  int streak = 0;
  // A plain time with a flag: GCC 12 warns falsely about an optional one at -O2.
  SysTime failedAt{};
  bool hasFailed = false;
  bool lastDropped = false;
  std::string lastBody;
  for (const auto& r : requests["requests"]) {
    auto at = parseRFC3339(jsonString(r, "at"));
    if (!at) continue;
    std::string fault = jsonString(r, "fault");
    SysTime arrived = fault == "delay" ? *at - slowBy : *at;
    bool sameBody = jsonMember(r, "body") != nullptr && jsonMember(r, "body")->dump() == lastBody;
    if (hasFailed && lastDropped && sameBody && arrived - failedAt < kBackoffStart) {
      ++c.transportRetries;
      c.slowedTransportRetries += fault == "delay";
      --streak;
    } else if (hasFailed) {
      auto expected =
          std::min(std::chrono::milliseconds(kBackoffStart.count() << std::min(streak - 1, 20)), kBackoffMax);
      if (arrived - failedAt + 20ms < expected) ++c.early;
    }
    lastDropped = fault == "drop";
    lastBody = jsonMember(r, "body") != nullptr ? jsonMember(r, "body")->dump() : std::string();
    bool failed = jsonInt(r, "status") != 200 || fault == "garbage" || fault == "huge" || lastDropped;
    if (failed) {
      ++c.failed;
      ++streak;
      failedAt = *at;
      hasFailed = true;
    } else {
      streak = 0;
      hasFailed = false;
    }
  }
  return c;
}

TEST(Reliability, KilledAtRandomMomentsNeverSendsTwiceNorLosesAJob) {
  const long cycles = soakCycles();
  std::mt19937 rng(soakSeed());
  // A short lease brings back jobs handed out to a relay that died before it
  // wrote them down.
  SoakWorld w(3);
  ASSERT_TRUE(w.ok());
  w.pair();
  ASSERT_TRUE(w.mac().setSend({{"mode", "delivered"}, {"delayMs", 400}}));

  Queued queued;
  int next = 0;
  int kills = 0, inHandover = 0, ctrlC = 0, ctrlCUnclean = 0;
  std::vector<std::string> fileProblems;
  for (long c = 0; c < cycles; ++c) {
    // New texts only while the backlog is small, so that every relay life has
    // work and the backlog never outgrows the last relay's time to settle it.
    if (unfinished(w, queued) < 4) {
      for (int k = std::uniform_int_distribution<int>(1, 3)(rng); k > 0; --k) queueOne(w, queued, next, "crash");
    }
    // A settings change makes the relay rewrite relay.json too, so kills also
    // land inside that save.
    if (c % 2 == 1) w.server().deviceSettings(w.deviceId(), Json{{"sendIntervalMs", (c / 2) % 2 ? 0 : 5}});
    auto relay = w.start(60s);
    // Every third trial is a terminal's Ctrl-C: SIGINT to the whole process
    // group, once the relay runs (before it has set up its signal handling a
    // Ctrl-C ends it like the kills of the other trials). The relay stops in
    // order and a hand-over under way finishes.
    bool ctrlCTrial = c % 3 == 2;
    if (ctrlCTrial) {
      EXPECT_TRUE(relay->waitForOutput(
          [](const std::string& out, const std::string&) {
            return out.find("\"event\":\"started\"") != std::string::npos;
          },
          30s));
    }
    std::this_thread::sleep_for(between(rng, 50, 2000));
    if (ctrlCTrial) {
      relay->signalGroup(SIGINT);
      auto r = relay->wait();
      ++ctrlC;
      if (r.exitCode != 0 || r.timedOut) {
        ++ctrlCUnclean;
        ADD_FAILURE() << "cycle " << c << ": Ctrl-C ended the relay with " << r.exitCode << "\n" << r.err;
      }
      w.keep(r);
    } else {
      relay->signal(SIGKILL);
      w.keep(relay->wait());
    }
    ++kills;
    // Jobs caught in the middle of a hand-over: the recovery path is exercised.
    if (auto st = parseJson(readText(w.configDir() + "/relay-state.json")); st && st->contains("jobs")) {
      for (const auto& [jid, job] : (*st)["jobs"].items()) inHandover += jsonString(job, "status") == "sending";
    }
    if (auto wrong = w.checkPrivateFiles(); !wrong.empty())
      fileProblems.push_back(fmt::format("cycle {}: {}", c, wrong));
  }

  // One last relay, left alone, settles everything.
  auto relay = w.start(300s);
  // Everything may be final already; the stop below must still find a relay
  // that has set up its signal handling.
  EXPECT_TRUE(relay->waitForOutput(
      [](const std::string& out, const std::string&) { return out.find("\"event\":\"started\"") != std::string::npos; },
      30s));
  bool settled = eventually([&] { return allFinal(w, queued); }, 120s);
  relay->signal(SIGTERM);
  auto last = relay->wait();
  w.keep(last);
  EXPECT_EQ(last.exitCode, 0) << last.err;
  if (auto wrong = w.checkPrivateFiles(); !wrong.empty()) fileProblems.push_back("after the last run: " + wrong);

  auto handed = handoversByToken(w.mac());
  Json byId = messagesById(w);
  int duplicates = 0, lost = 0, interrupted = 0, phantom = 0, badFailures = 0, resultRepeats = 0;
  for (const auto& [id, token] : queued) {
    const Json& m = byId[id];
    std::string status = jsonString(m, "status");
    int n = handed.contains(token) ? handed[token] : 0;
    if (n > 1) duplicates += n - 1;
    if (!finalStatus(status)) {
      ++lost;
      ADD_FAILURE() << id << " (" << token << ") ended " << status;
    } else if (status == "failed") {
      if (startsWith(jsonString(m, "error"), "RELAY_INTERRUPTED:")) {
        ++interrupted;
      } else {
        ++badFailures;
        ADD_FAILURE() << id << " failed: " << jsonString(m, "error");
      }
    } else if (n == 0) {
      ++phantom;  // reported sent, yet Messages never had it
      ADD_FAILURE() << id << " (" << token << ") is " << status << " without a hand-over";
    }
    // A result repeated after a kill (the server took it, the relay died before
    // noting that) is allowed; count it for the record.
    for (const auto& [key, count] : appliedResults(m)) resultRepeats += count - 1;
  }
  report(
      fmt::format("crash trials={} faults={} ctrlC={} jobs={} duplicates={} lost={} killedInHandover={} "
                  "interrupted={} phantom={} fileProblems={} leftoverTemp={} repeatedResults={} seed={}",
                  cycles, kills, ctrlC, queued.size(), duplicates, lost, inHandover, interrupted, phantom,
                  fileProblems.size(), w.leftoverTemporaries(), resultRepeats, soakSeed()));
  EXPECT_TRUE(settled);
  EXPECT_EQ(duplicates, 0);
  EXPECT_EQ(lost, 0);
  EXPECT_EQ(phantom, 0);
  EXPECT_EQ(badFailures, 0);
  EXPECT_EQ(ctrlCUnclean, 0);
  EXPECT_TRUE(fileProblems.empty()) << join(fileProblems, "\n");
  EXPECT_EQ(w.auditSecrets(), 0);
}

TEST(Reliability, ServerFaultsLoseNothingAndRepeatNothing) {
  const auto seconds = std::chrono::seconds(soakSeconds());
  std::mt19937 rng(soakSeed());
  // No lease: nothing may depend on the server handing a text out again.
  SoakWorld w(0);
  ASSERT_TRUE(w.ok());
  w.pair();
  auto relay = w.start(seconds + 300s);
  ASSERT_TRUE(relay->waitForOutput(
      [](const std::string&, const std::string& err) {
        return err.find("watching chat.db for incoming texts") != std::string::npos;
      },
      20s))
      << relay->err();

  // Only the relay's requests are spoiled; the test's own go through.
  constexpr auto kSlowBy = 700ms;
  Json armed = w.server().admin("POST", "/_admin/random-faults",
                                Json{{"rate", 0.3},
                                     {"kinds", Json::array({"status", "garbage", "drop", "slow"})},
                                     {"path", "/api/v1/device/"},
                                     {"slowMs", kSlowBy.count()},
                                     {"seed", soakSeed()}});
  ASSERT_EQ(w.server().lastStatus(), 200) << armed.dump();

  Queued queued;
  std::set<std::string> inbound;
  int next = 0, hugeArmed = 0;
  auto end = std::chrono::steady_clock::now() + seconds;
  for (int round = 0; std::chrono::steady_clock::now() < end; ++round) {
    queueOne(w, queued, next, "faults");
    std::string text = fmt::format("reply soak-{}", next++);
    ASSERT_TRUE(w.mac().insertIncoming({.from = "+15555550199", .text = text}));
    inbound.insert(text);
    // An oversized reply now and then (it is read up to the cap, then refused).
    if (round % 15 == 7) {
      w.server().fault({{"path", "/api/v1/device/sync"}, {"kind", "huge"}});
      ++hugeArmed;
    }
    std::this_thread::sleep_for(between(rng, 200, 800));
  }
  w.server().clearFaults();

  auto inboundDone = [&] {
    Json all = w.server().messages();
    std::set<std::string> got;
    for (const auto& m : all["messages"]) {
      if (jsonString(m, "direction") == "inbound") got.insert(jsonString(m, "text"));
    }
    return std::includes(got.begin(), got.end(), inbound.begin(), inbound.end());
  };
  bool settled = eventually([&] { return allFinal(w, queued, "delivered") && inboundDone(); }, 60s);
  std::string logBefore = relay->err();
  relay->signal(SIGTERM);
  auto r = relay->wait();
  w.keep(r);
  EXPECT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(logBefore.find("relay stopped"), std::string::npos) << "the relay stopped by itself";

  // Results: each (message, status) applied exactly once.
  Json byId = messagesById(w);
  int duplicates = 0, lost = 0;
  for (const auto& [id, token] : queued) {
    auto counts = appliedResults(byId[id]);
    for (const char* status : {"sent", "delivered"}) {
      int n = counts[{id, status}];
      if (n == 0) ++lost;
      if (n > 1) duplicates += n - 1;
    }
  }
  // Incoming texts: each carried by exactly one sync the server answered.
  Json syncs = w.server().requests("/api/v1/device/sync");
  std::map<std::string, int> carried;
  for (const auto& q : syncs["requests"]) {
    std::string fault = jsonString(q, "fault");
    if (jsonInt(q, "status") != 200 || fault == "garbage" || fault == "huge") continue;
    const Json* body = jsonMember(q, "body");
    if (body == nullptr || !body->contains("received") || !(*body)["received"].is_array()) continue;
    for (const auto& item : (*body)["received"]) ++carried[jsonString(item, "text")];
  }
  for (const auto& text : inbound) {
    int n = carried[text];
    if (n == 0) ++lost;
    if (n > 1) duplicates += n - 1;
  }
  RetryCheck retries = checkRetries(syncs, kSlowBy);
  std::map<std::string, int> byKind;
  for (const auto& q : syncs["requests"]) {
    if (std::string f = jsonString(q, "fault"); !f.empty()) ++byKind[f];
  }
  std::string kinds;
  for (const auto& [k, n] : byKind) kinds += fmt::format("{}{}:{}", kinds.empty() ? "" : ",", k, n);
  std::string scheduleWrong;
  auto delays = backoffDelays(r.err, scheduleWrong);
  auto handed = handoversByToken(w.mac());
  int sentTwice = 0;
  for (const auto& [token, n] : handed) sentTwice += n > 1 ? n - 1 : 0;

  // Every failed sync is either re-sent by the HTTP library or backed off by the relay.
  const int unmatched = retries.failed - retries.transportRetries - static_cast<int>(delays.size());

  report(
      fmt::format("faults trials={}s faults={} jobs={} duplicates={} lost={} received={} syncs={} kinds={} "
                  "backoffs={} earlyRetries={} transportRetries={} slowedTransportRetries={} unmatchedFailures={} "
                  "hugeArmed={} handedTwice={} seed={}",
                  seconds.count(), retries.failed, queued.size(), duplicates, lost, inbound.size(),
                  syncs["requests"].size(), kinds, delays.size(), retries.early, retries.transportRetries,
                  retries.slowedTransportRetries, unmatched, hugeArmed, sentTwice, soakSeed()));
  EXPECT_TRUE(settled);
  EXPECT_EQ(duplicates, 0);
  EXPECT_EQ(lost, 0);
  EXPECT_EQ(sentTwice, 0);
  EXPECT_GT(retries.failed, 0);
  EXPECT_EQ(retries.early, 0);
  EXPECT_EQ(unmatched, 0) << "failed syncs neither re-sent by the HTTP library nor backed off by the relay";
  EXPECT_TRUE(scheduleWrong.empty()) << scheduleWrong;
  EXPECT_EQ(w.auditSecrets(), 0);
}

TEST(Reliability, WakeStreamFaultsNeverStopTheRelay) {
  const auto seconds = std::chrono::seconds(wakeSeconds());
  std::mt19937 rng(soakSeed());
  SoakWorld w(0, 1);
  ASSERT_TRUE(w.ok());
  w.pair();
  auto relay = w.start(seconds + 300s);
  ASSERT_TRUE(relay_test::RelayWorld::waitLog(*relay, "wake stream connected")) << relay->err();

  const std::vector<std::string> noise = {
      "not json at all", "{\"event\":\"message\"", "[1,2,3]", "{\"event\":42}", "\x01\xff\xfe", "{}", "null"};
  Queued queued;
  int next = 0, drops = 0, raws = 0;
  auto end = std::chrono::steady_clock::now() + seconds;
  while (std::chrono::steady_clock::now() < end) {
    if (std::uniform_int_distribution<int>(0, 2)(rng) == 0) {
      w.server().dropWakeStreams();
      ++drops;
    } else {
      w.server().sendWakeRaw(noise[std::uniform_int_distribution<size_t>(0, noise.size() - 1)(rng)]);
      ++raws;
    }
    if (next % 2 == 0)
      queueOne(w, queued, next, "wake");
    else
      ++next;
    std::this_thread::sleep_for(between(rng, 200, 900));
  }

  // A stream that goes silent is given up and opened again (silence clock
  // shortened to 3 s); the server still sends "open", so each new connection
  // is logged.
  auto connections = [&] { return occurrences(relay->err(), "wake stream connected"); };
  size_t connectedBefore = connections();
  w.server().admin("POST", "/_admin/wake/settings", Json{{"keepalive", false}});
  bool silenceNoticed = eventually([&] { return connections() >= connectedBefore + 2; }, 20s);
  w.server().admin("POST", "/_admin/wake/settings", Json{{"keepalive", true}});

  // A wake channel that never opens leaves only the timer: syncs keep coming.
  w.server().admin("POST", "/_admin/wake/settings", Json{{"open", false}});
  w.server().dropWakeStreams();
  bool settled = eventually([&] { return allFinal(w, queued, "delivered"); }, 40s);
  std::this_thread::sleep_for(500ms);
  size_t before = w.server().requests("/api/v1/device/sync")["requests"].size();
  bool timerSyncs =
      eventually([&] { return w.server().requests("/api/v1/device/sync")["requests"].size() >= before + 2; }, 35s);
  w.server().admin("POST", "/_admin/wake/settings", Json{{"open", true}});

  std::string logBefore = relay->err();
  relay->signal(SIGTERM);
  auto r = relay->wait();
  w.keep(r);
  EXPECT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(logBefore.find("relay stopped"), std::string::npos) << "the relay stopped by itself";

  auto handed = handoversByToken(w.mac());
  int duplicates = 0, lost = 0;
  for (const auto& [id, token] : queued) {
    int n = handed.contains(token) ? handed[token] : 0;
    if (n > 1) duplicates += n - 1;
  }
  Json byId = messagesById(w);
  for (const auto& [id, token] : queued) lost += jsonString(byId[id], "status") != "delivered";
  size_t reconnects = occurrences(r.err, "wake stream connected") - 1;
  report(
      fmt::format("wake trials={}s faults={} jobs={} duplicates={} lost={} drops={} rawLines={} "
                  "reconnects={} silenceNoticed={} timerSyncs={} seed={}",
                  seconds.count(), drops + raws, queued.size(), duplicates, lost, drops, raws, reconnects,
                  silenceNoticed, timerSyncs, soakSeed()));
  EXPECT_TRUE(settled);
  EXPECT_EQ(duplicates, 0);
  EXPECT_EQ(lost, 0);
  EXPECT_TRUE(silenceNoticed) << r.err;
  EXPECT_TRUE(timerSyncs);
  for (const auto& e : eventsOf(r.out)) EXPECT_TRUE(e.is_object());
  EXPECT_EQ(w.auditSecrets(), 0);
}

// The commands a script and the application run, against a server that fails
// in every way it can: no output, error or event shows the key or the token.
TEST(Reliability, SecretsAppearInNoOutputLogEventOrError) {
  SoakWorld w(300);
  ASSERT_TRUE(w.ok());
  w.pair();
  std::string id = w.queueText("audit soak-1 end");
  ASSERT_FALSE(id.empty());

  auto run = [&](std::vector<std::string> args) {
    RunSpec call;
    call.args = std::move(args);
    call.home = w.mac().home().string();
    for (const auto& [k, v] : w.mac().environment()) call.env[k] = v;
    call.env["QUILLPOST_CONFIG_DIR"] = w.configDir();
    call.env["QUILLPOST_SERVER"] = w.server().url();
    call.env["QUILLPOST_API_KEY"] = w.apiKey();
    call.timeout = 60s;
    w.keep(scenario::run(call));
  };
  const std::vector<std::vector<std::string>> commands = {
      {"send", "--to", kTo, "--text", "audit"},
      {"messages"},
      {"status", id},
      {"devices"},
      {"wait", "--contact", kTo, "--timeout", "1"},
      {"relay", "status"},
      {"relay", "status", "--json"},
      {"relay", "doctor", "--json"},
  };
  const std::vector<Json> faults = {
      Json(),  // none
      Json{{"kind", "status"}, {"status", 500}},
      Json{{"kind", "status"}, {"status", 401}, {"error", {{"code", "unauthorized"}, {"message", "Bad key"}}}},
      Json{{"kind", "garbage"}},
      Json{{"kind", "drop"}},
  };
  int trials = 0, faulted = 0;
  for (const auto& fault : faults) {
    for (const auto& args : commands) {
      // Under faults, one command per kind of request is enough.
      if (!fault.is_null() && (args[0] == "devices" || args[0] == "status" || args.size() == 2)) continue;
      if (!fault.is_null()) {
        Json f = fault;
        f["path"] = "/api/";
        f["count"] = 10;
        w.server().fault(f);
      }
      run(args);
      w.server().clearFaults();
      ++trials;
      faulted += !fault.is_null();
    }
  }
  // The relay itself through the same faults, its event stream included.
  for (const auto& fault : faults) {
    if (fault.is_null()) continue;
    Json f = fault;
    f["path"] = "/api/v1/device/sync";
    f["count"] = 2;
    w.server().fault(f);
    auto relay = w.start(60s);
    (void)relay_test::RelayWorld::waitEvent(*relay, "synced", {}, 20s);
    relay->signal(SIGTERM);
    w.keep(relay->wait());
    ++trials;
    ++faulted;
  }
  int leaks = w.auditSecrets();
  report(fmt::format("secrets trials={} faults={} jobs=1 duplicates=0 lost=0 outputs={} bytes={} leaks={}", trials,
                     faulted, w.auditedOutputs(), w.auditedBytes(), leaks));
  EXPECT_EQ(leaks, 0);
}

}  // namespace
}  // namespace qp::reliability
