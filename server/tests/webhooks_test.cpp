// Webhooks end to end: the real server delivers to a receiver in Node that verifies each
// signature with the official Standard Webhooks library and handles each webhook-id once;
// the receiver fails, stalls and recovers, and the server is killed on the way. Then the
// refused destinations, the endpoint that turns itself off, and the pieces underneath.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <map>
#include <sstream>
#include <thread>

#include "file_text.h"
#include "spawn_child.h"
#include "temp_dir.h"
#include "test_http.h"
#include "webhook_address.h"
#include "webhook_sign.h"
#include "webhook_types.h"

namespace quillpost::testkit {
namespace {

using namespace std::chrono_literals;

// Searches from left to right and gives the first executable match, or an empty string when
// nothing matches or PATH is unset. Empty PATH entries are skipped.
std::string findOnPath(const std::string& name) {
  const char* path = std::getenv("PATH");
  std::istringstream dirs(path != nullptr ? path : "");
  for (std::string dir; std::getline(dirs, dir, ':');)
    if (!dir.empty() && ::access((dir + "/" + name).c_str(), X_OK) == 0) return dir + "/" + name;
  return {};
}

// The Node receiver (tests/npm/webhook_receiver.mjs), stopped with the object.
class Receiver {
 public:
  // A constructor cannot return failure, so a receiver that did not start, or did not name its
  // port within 10 seconds, is left with port_ at 0 and ok() answers false. Tests assert on ok()
  // before using url().
  explicit Receiver(const std::string& dir) {
    const std::string out = dir + "/receiver.out";
    auto pid = qp::testsupport::spawnChild(findOnPath("node"), {std::string(QP_NPM_DIR) + "/webhook_receiver.mjs"},
                                           qp::testsupport::ChildOutput{out});
    if (!pid) return;
    pid_ = *pid;
    DevServer::waitUntil(
        [&] {
          // The child's output file holds its port as JSON. It may be empty or half written when
          // read; parsing then gives a discarded value without throwing, and the next poll tries
          // again.
          auto first = Json::parse(qp::testsupport::readText(out), nullptr, false, true);
          if (first.is_object() && first.contains("port")) port_ = first["port"].get<int>();
          return port_ > 0;
        },
        10s);
  }
  ~Receiver() {
    // A receiver that was never spawned keeps pid_ at -1, and kill() with -1 would signal every
    // process this user may signal.
    if (pid_ <= 0) return;
    ::kill(pid_, SIGTERM);
    // Leaves the child up to 40 x 50 ms = 2 s to go after SIGTERM. waitpid with WNOHANG gives 0
    // while it still runs, so the loop ends early once it has exited.
    for (int i = 0; i < 40 && ::waitpid(pid_, nullptr, WNOHANG) == 0; ++i) std::this_thread::sleep_for(50ms);
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
  }
  bool ok() const { return port_ > 0; }
  // The host can be swapped so that a test reaches the same receiver by a name instead of an
  // address.
  std::string url(const std::string& host = "127.0.0.1") const {
    return "http://" + host + ":" + std::to_string(port_) + "/hook";
  }
  Json control(const Json& body) { return request("POST", "/control", body); }
  Json state() { return request("GET", "/state", nullptr); }

 private:
  // Each call opens its own connection. No answer gives a JSON null and an unreadable one a
  // discarded value; for a GET the body is ignored.
  Json request(const std::string& method, const std::string& path, const Json& body) {
    httplib::Client cli("127.0.0.1", port_);
    cli.set_connection_timeout(5);
    cli.set_read_timeout(5);
    auto r = method == "GET" ? cli.Get(path) : cli.Post(path, body.dump(), "application/json");
    return r ? Json::parse(r->body, nullptr, false) : Json();
  }
  pid_t pid_ = -1;
  int port_ = 0;
};

// `quillpost-server admin ...`: its exit code and its JSON answer.
std::pair<int, Json> adminCli(const std::string& args) {
  // The line goes through a shell, so args is split at blanks and must come already quoted where
  // that matters. timeout ends a command that hangs for 20 seconds. Error output is merged in, so
  // plain text printed there makes the answer unparsable instead of getting lost.
  std::string cmd = "timeout 20 " + std::string(QUILLPOST_SERVER_BINARY) + " admin " + args + " 2>&1";
  std::string out;
  FILE* p = ::popen(cmd.c_str(), "r");
  if (p == nullptr) return {-1, Json()};
  char buf[4096];
  while (std::size_t n = std::fread(buf, 1, sizeof buf, p)) out.append(buf, n);
  // pclose gives a wait status and not an exit code: an exit code of 1 arrives as 256 on Linux.
  // The pair's -1 stands for a command that could not be started or did not exit normally.
  const int status = ::pclose(p);
  return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, Json::parse(out, nullptr, false)};
}

// Ends in a blank because callers append the subcommand directly. These options go through the
// running server; one test passes --data instead and works on the data file.
std::string overHttp(const DevServer& srv) {
  return "--url " + srv.url() + " --admin-token-file " + srv.adminTokenPath() + " ";
}

// How many times the receiver handled an event of this type about this object.
int handled(const Json& state, const std::string& type, const std::string& dataId) {
  int n = 0;
  for (const auto& p : state["processed"])
    if (p["type"] == type && p["dataId"] == dataId) ++n;
  return n;
}

// The receiver needs both the node program and its installed package, so finding node alone is not
// enough.
bool nodeReady() {
  return !findOnPath("node").empty() &&
         std::filesystem::exists(std::string(QP_NPM_DIR) + "/node_modules/standardwebhooks");
}

// A macro and not a function, because GTEST_SKIP returns from the function it stands in: inside a
// helper it would leave only the helper and the test would run on.
#define SKIP_WITHOUT_NODE()                                                                        \
  if (!nodeReady())                                                                                \
  GTEST_SKIP() << "Node.js or the standardwebhooks package is missing: run `npm ci` in tests/npm " \
                  "(scripts/setup does)"

// Shrinks the waits so that failures and retries fit in a test: an attempt is given up after 400
// ms and retries follow at steps of 100 to 250 ms. The schedule is long so that an event outlives
// the phases in which the receiver misbehaves. The caller's flags are added at the end.
std::vector<std::string> fastWebhooks(std::vector<std::string> more) {
  std::vector<std::string> args = {"--webhook-timeout-ms", "400", "--webhook-retry-schedule",
                                   "100ms,150ms,200ms,250ms,250ms,250ms,250ms,250ms,250ms,250ms,250ms,250ms,250ms,"
                                   "250ms,250ms,250ms,250ms,250ms,250ms,250ms,250ms,250ms,250ms,250ms,250ms"};
  args.insert(args.end(), more.begin(), more.end());
  return args;
}

TEST(Webhooks, EveryEventArrivesOnceThroughFailuresStallsAndKill9) {
  SKIP_WITHOUT_NODE();
  qp::testsupport::TempDir tmp("qp-webhooks");
  Receiver receiver(tmp.path());
  ASSERT_TRUE(receiver.ok());
  DevServerOptions opts;
  // The receiver listens on plain http at a loopback address, which takes both allow switches. The
  // limit of 1000 failures keeps the endpoint on through the failing phase, and one second of
  // silence is enough for the device to count as offline.
  opts.extraArgs = fastWebhooks({"--webhook-allow-http-loopback", "--webhook-allow-private", "--webhook-disable-after",
                                 "1000", "--webhook-offline-seconds", "1"});
  DevServer srv(opts);
  ASSERT_TRUE(srv.ok()) << srv.error();
  const std::string key = srv.createApiKey("Ada");
  const Paired dev = pairDevice(srv);
  ASSERT_FALSE(dev.token.empty());
  ASSERT_EQ(call(srv, "POST", "/api/v1/device/sync", dev.token, syncBody(0)).status, 200);

  auto [code, created] = adminCli(overHttp(srv) + "webhooks create " + receiver.url());
  ASSERT_EQ(code, 0) << created.dump();
  const std::string secret = created["secret"];
  const std::string endpoint = created["endpoint"]["id"];
  ASSERT_TRUE(secret.starts_with("whsec_"));
  // Handed over before the first text is sent, because the receiver needs it to check the
  // signatures and the test ends by expecting no bad ones.
  receiver.control(Json{{"secret", secret}});

  // Queued, then sent, delivered and failed, and a reply, while the receiver answers.
  std::multimap<std::string, std::string> expected;
  Reply sent = call(srv, "POST", "/api/v1/messages", key,
                    Json{{"to", Json::array({"+15550001001", "+15550001002", "+15550001003"})}, {"text", "hello"}});
  ASSERT_EQ(sent.status, 201) << sent.raw;
  std::vector<std::string> ids;
  // Each of the three recipients becomes a message with its own id, and so its own queued event.
  for (const auto& m : sent.body["messages"]) ids.push_back(m["id"]);
  for (const auto& id : ids) expected.emplace("message.queued", id);
  Reply jobs = call(srv, "POST", "/api/v1/device/sync", dev.token, syncBody(10));
  ASSERT_EQ(jobs.body["jobs"].size(), 3u) << jobs.raw;
  // One sync reports three different outcomes and a reply, so it should cause four events. The
  // second text goes straight to delivered, and no sent event is expected for it.
  Json results = Json::array({Json{{"id", ids[0]}, {"status", "sent"}}, Json{{"id", ids[1]}, {"status", "delivered"}},
                              Json{{"id", ids[2]}, {"status", "failed"}, {"error", "not delivered"}}});
  Json received = Json::array({Json{{"from", "+15550002000"}, {"text", "a reply"}, {"localId", "r1"}}});
  ASSERT_EQ(call(srv, "POST", "/api/v1/device/sync", dev.token, syncBody(0, results, received)).status, 200);
  expected.emplace("message.sent", ids[0]);
  expected.emplace("message.delivered", ids[1]);
  expected.emplace("message.failed", ids[2]);
  // The server gives the inbound message its id, so it is looked up in the message list before it
  // can be expected.
  Json all = srv.messages();
  for (const auto& m : all["messages"])
    if (m["direction"] == "inbound") expected.emplace("message.received", m["id"]);

  // The receiver fails; texts queued now are pending when the server is killed.
  receiver.control(Json{{"mode", "fail"}});
  Reply more = call(srv, "POST", "/api/v1/messages", key,
                    Json{{"to", Json::array({"+15550001004", "+15550001005"})}, {"text", "during trouble"}});
  ASSERT_EQ(more.status, 201);
  std::vector<std::string> pendingIds;
  for (const auto& m : more.body["messages"]) pendingIds.push_back(m["id"]);
  for (const auto& id : pendingIds) expected.emplace("message.queued", id);
  // Read after the receiver began to fail, so the four further attempts waited for below are
  // failing ones and the kill comes in the middle of the trouble.
  const int attemptsBefore = receiver.state()["attempts"];
  ASSERT_TRUE(DevServer::waitUntil([&] { return receiver.state()["attempts"].get<int>() >= attemptsBefore + 4; }, 10s));
  // After the kill, what is still undelivered can only come from what the server had already
  // stored.
  srv.kill();
  ASSERT_TRUE(srv.restart()) << srv.error();

  // After the restart the receiver handles but never answers: the server retries what
  // was handled, and the receiver's dedup takes the repeats.
  receiver.control(Json{{"mode", "stall"}});
  ASSERT_TRUE(DevServer::waitUntil(
      [&] {
        // The receiver counts these as handled although the server got no answer, which is the
        // state that forces a repeat.
        Json s = receiver.state();
        return handled(s, "message.queued", pendingIds[0]) && handled(s, "message.queued", pendingIds[1]);
      },
      15s));
  // Longer than the 400 ms time-out, so an attempt handled just now has run out before the
  // receiver starts answering again.
  std::this_thread::sleep_for(500ms);
  receiver.control(Json{{"mode", "ok"}});

  // The device has not checked in for over a second: offline; a check-in: online.
  ASSERT_TRUE(DevServer::waitUntil([&] { return handled(receiver.state(), "device.offline", dev.deviceId) > 0; }, 15s));
  ASSERT_EQ(call(srv, "POST", "/api/v1/device/sync", dev.token, syncBody(0)).status, 200);
  ASSERT_TRUE(DevServer::waitUntil([&] { return handled(receiver.state(), "device.online", dev.deviceId) > 0; }, 10s));

  // Lives outside the lambda so that the failure message and the checks below see the same
  // snapshot that ended the wait.
  Json state;
  ASSERT_TRUE(DevServer::waitUntil(
      [&] {
        state = receiver.state();
        for (const auto& [type, id] : expected)
          if (handled(state, type, id) == 0) return false;
        return true;
      },
      15s))
      << state.dump(1);
  // The wait only proved that each event was handled at least once; this rules out a second time.
  // Repeats are counted apart, under duplicates.
  for (const auto& [type, id] : expected) EXPECT_EQ(handled(state, type, id), 1) << type << " " << id;
  EXPECT_EQ(state["badSignatures"], 0);
  EXPECT_GE(state["duplicates"].get<int>(), 1) << "the stalled answers should have brought repeats";

  // The delivery log names what went wrong and never the secret.
  auto [logCode, log] = adminCli(overHttp(srv) + "webhooks log " + endpoint + " --limit 1000");
  ASSERT_EQ(logCode, 0);
  // Gathered over the whole log, since the same event can appear first as retrying and later as
  // delivered. Both kinds of trouble must show: the http_status errors of the failing phase and
  // the timeouts of the stalled one.
  std::set<std::string> outcomes, errors;
  for (const auto& e : log["log"]) {
    outcomes.insert(e["outcome"].get<std::string>());
    if (e.contains("error")) errors.insert(e["error"].get<std::string>());
  }
  EXPECT_TRUE(outcomes.count("delivered") && outcomes.count("retrying")) << log.dump(1);
  EXPECT_TRUE(errors.count("http_status") && errors.count("timeout")) << log.dump(1);
  auto [listCode, list] = adminCli(overHttp(srv) + "webhooks list");
  EXPECT_EQ(listCode, 0);
  // Looks for the prefix, so a listing that shows any secret fails, not only this one. The
  // server's own log is searched for the exact secret.
  EXPECT_EQ(list.dump().find("whsec_"), std::string::npos);
  EXPECT_EQ(log.dump().find("whsec_"), std::string::npos);
  EXPECT_EQ(qp::testsupport::readText(srv.dir() + "/server.log").find(secret), std::string::npos);
}

TEST(Webhooks, EndpointTurnsOffAfterARunOfFailuresAndTheAdminTurnsItOn) {
  SKIP_WITHOUT_NODE();
  qp::testsupport::TempDir tmp("qp-webhooks");
  Receiver receiver(tmp.path());
  ASSERT_TRUE(receiver.ok());
  DevServerOptions opts;
  // With a limit of 3, the endpoint goes off after the first attempt and the retries 100 ms and
  // 150 ms later.
  opts.extraArgs =
      fastWebhooks({"--webhook-allow-http-loopback", "--webhook-allow-private", "--webhook-disable-after", "3"});
  DevServer srv(opts);
  ASSERT_TRUE(srv.ok()) << srv.error();
  srv.createApiKey("Ada");
  // The endpoint asks only for message.received, yet the test event below must still reach it.
  Json created = srv.admin("POST", "/_admin/webhooks",
                           Json{{"url", receiver.url()}, {"events", Json::array({"message.received"})}});
  ASSERT_EQ(srv.lastStatus(), 201) << created.dump();
  const std::string endpoint = created["endpoint"]["id"];
  receiver.control(Json{{"secret", created["secret"]}, {"mode", "fail"}});

  // Queued on the data file, without the server: its worker picks the test event up.
  auto [testCode, test] = adminCli("--data " + srv.dataPath() + " webhooks test " + endpoint);
  ASSERT_EQ(testCode, 0) << test.dump();
  Json ep;
  // The endpoint is read again on each poll and kept in ep, so the checks that follow describe the
  // moment it was found off.
  ASSERT_TRUE(DevServer::waitUntil(
      [&] {
        ep = srv.admin("GET", "/_admin/webhooks")["endpoints"][0];
        return ep["enabled"] == false;
      },
      10s));
  EXPECT_EQ(ep["disabledReason"], "failures");
  EXPECT_EQ(ep["failures"], 3);
  // The event is kept and not dropped, which is why turning the endpoint on again is enough to
  // deliver it.
  EXPECT_EQ(ep["pending"], 1);
  // The step after the third failure is 200 ms, so a fourth attempt would have shown up within
  // these 300 ms.
  std::this_thread::sleep_for(300ms);
  EXPECT_EQ(receiver.state()["attempts"], 3) << "an endpoint that is off gets nothing";

  // The receiver recovers before the endpoint is turned on, so the waiting event does not start a
  // new run of failures.
  receiver.control(Json{{"mode", "ok"}});
  auto [onCode, on] = adminCli(overHttp(srv) + "webhooks enable " + endpoint);
  ASSERT_EQ(onCode, 0) << on.dump();
  ASSERT_TRUE(DevServer::waitUntil([&] { return handled(receiver.state(), "webhook.test", endpoint) == 1; }, 10s));
  // Polled because the receiver handles the event before the server has read its answer and
  // settled the delivery.
  ASSERT_TRUE(
      DevServer::waitUntil([&] { return srv.admin("GET", "/_admin/webhooks")["endpoints"][0]["pending"] == 0; }, 5s));
  EXPECT_EQ(srv.admin("GET", "/_admin/webhooks")["endpoints"][0]["failures"], 0);
}

// Where a delivery may go and how its answer is judged; the refused ones are stopped
// before the request is sent.
TEST(Webhooks, DestinationsAndAnswersAreJudged) {
  SKIP_WITHOUT_NODE();
  qp::testsupport::TempDir tmp("qp-webhooks");
  Receiver receiver(tmp.path());
  ASSERT_TRUE(receiver.ok());
  // The flags for the cases that are meant to reach the receiver; the others leave out one switch
  // each.
  const std::vector<std::string> open = {"--webhook-allow-http-loopback", "--webhook-allow-private"};
  // An httpStatus of 0 stands for no answer. requestsSeen counts what arrived at the receiver, so
  // 0 shows that the delivery was stopped before a request was made.
  struct Case {
    const char* name;
    std::vector<std::string> flags;
    std::string host;
    const char* mode;
    const char* outcome;
    const char* error;  // "" none
    int httpStatus;
    int requestsSeen;
  };
  const Case cases[] = {
      {"http:// needs the loopback switch",
       {"--webhook-allow-private"},
       "127.0.0.1",
       "ok",
       "retrying",
       "insecure_url",
       0,
       0},
      {"loopback needs allow-private",
       {"--webhook-allow-http-loopback"},
       "127.0.0.1",
       "ok",
       "retrying",
       "address_refused",
       0,
       0},
      {"a name is judged by the address reached",
       {"--webhook-allow-http-loopback"},
       "localhost",
       "ok",
       "retrying",
       "address_refused",
       0,
       0},
      {"redirects are not followed", open, "127.0.0.1", "redirect", "retrying", "redirect", 302, 1},
      {"an answer is read only up to its cap", open, "127.0.0.1", "endless", "delivered", "", 200, 1},
  };
  // The flags are read at start, so each case gets its own server. The receiver is shared, which
  // is why its attempts are compared as a difference.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    DevServerOptions opts;
    opts.extraArgs = fastWebhooks(c.flags);
    // A first retry ten minutes away leaves one attempt to look at. The time-out of 5000 ms is set
    // well above the 2000 ms checked below, so an endless answer that finishes in time was ended
    // by the cap and not by the time-out.
    opts.extraArgs.insert(opts.extraArgs.end(), {"--webhook-retry-schedule", "10m", "--webhook-timeout-ms", "5000"});
    DevServer srv(opts);
    ASSERT_TRUE(srv.ok()) << srv.error();
    srv.createApiKey("Ada");
    Json created = srv.admin("POST", "/_admin/webhooks", Json{{"url", receiver.url(c.host)}});
    ASSERT_EQ(srv.lastStatus(), 201) << created.dump();
    const std::string endpoint = created["endpoint"]["id"];
    receiver.control(Json{{"secret", created["secret"]}, {"mode", c.mode}});
    // Must be read before the test event is queued, or that event's request could already be
    // counted in it.
    const int before = receiver.state()["attempts"];
    srv.admin("POST", "/_admin/webhooks/" + endpoint + "/test");
    Json entry;
    // Waits on the server's log and not on the receiver, because a refused delivery never gets
    // there.
    ASSERT_TRUE(DevServer::waitUntil(
        [&] {
          Json log = srv.admin("GET", "/_admin/webhooks/" + endpoint + "/log");
          if (log["log"].empty()) return false;
          entry = log["log"][0];
          return true;
        },
        10s));
    EXPECT_EQ(entry["outcome"], c.outcome) << entry.dump();
    // The defaults cover entries without an error or without a status, and match the empty and
    // zero values in the table.
    EXPECT_EQ(entry.value("error", ""), c.error) << entry.dump();
    EXPECT_EQ(entry.value("httpStatus", 0), c.httpStatus) << entry.dump();
    EXPECT_LT(entry["durationMs"].get<int>(), 2000) << entry.dump();
    EXPECT_EQ(receiver.state()["attempts"].get<int>() - before, c.requestsSeen);
  }
}

// A stop does not wait out a delivery's time-out.
TEST(Webhooks, StopEndsADeliveryInFlight) {
  SKIP_WITHOUT_NODE();
  qp::testsupport::TempDir tmp("qp-webhooks");
  Receiver receiver(tmp.path());
  ASSERT_TRUE(receiver.ok());
  DevServerOptions opts;
  // With a minute to wait and a receiver that never answers, only the stop can end the delivery
  // within the test.
  opts.extraArgs = {"--webhook-allow-http-loopback", "--webhook-allow-private", "--webhook-timeout-ms", "60000"};
  DevServer srv(opts);
  ASSERT_TRUE(srv.ok()) << srv.error();
  srv.createApiKey("Ada");
  Json created = srv.admin("POST", "/_admin/webhooks", Json{{"url", receiver.url()}});
  const std::string endpoint = created["endpoint"]["id"];
  receiver.control(Json{{"secret", created["secret"]}, {"mode", "stall"}});
  srv.admin("POST", "/_admin/webhooks/" + endpoint + "/test");
  // The stop is timed only once the request has reached the receiver; before that, no delivery
  // might be in flight.
  ASSERT_TRUE(DevServer::waitUntil([&] { return receiver.state()["attempts"] == 1; }, 10s));
  const auto started = std::chrono::steady_clock::now();
  srv.stop();
  EXPECT_LT(std::chrono::steady_clock::now() - started, 3s);
}

TEST(Webhooks, SignatureMatchesTheStandardsOwnExample) {
  // The example of the Standard Webhooks libraries' own tests.
  auto sig = server::webhookSignature("whsec_MfKQ9r8GKYqrTwjUPD8ILPZIo2LaLaSw", "msg_p5jXN8AQM9LWM0D4loKWxJek",
                                      1614265330, R"({"test": 2432232314})");
  // Checked before the value is read. The next two secrets must give no signature at all: one
  // lacks the whsec_ prefix and the other is not valid base64 after it.
  ASSERT_TRUE(sig);
  EXPECT_EQ(*sig, "v1,g0hM9SsE+OTPJTGt/tmIKtSyZlE3uFJELVlNIOLJ1OE=");
  EXPECT_FALSE(server::webhookSignature("MfKQ9r8GKYqrTwjUPD8ILPZIo2LaLaSw", "msg_1", 1, "{}"));
  EXPECT_FALSE(server::webhookSignature("whsec_not*base64", "msg_1", 1, "{}"));
  const std::string secret = server::newWebhookSecret();
  ASSERT_TRUE(secret.starts_with("whsec_"));
  // Skips the six characters of "whsec_"; what remains must decode to 32 bytes. A failed decode
  // gives an empty string and so a size of 0.
  EXPECT_EQ(server::base64Decode(secret.substr(6)).value_or("").size(), 32u);
  // Lengths 1, 2 and 3 cover two padding signs, one and none. The last text starts with a zero
  // byte, so its length is given; without it the string would be empty.
  for (const std::string& bytes : {std::string("a"), std::string("ab"), std::string("abc"), std::string("\0\xff", 2)})
    EXPECT_EQ(server::base64Decode(server::base64Encode(bytes)), bytes);
}

TEST(Webhooks, AddressesAreClassified) {
  using server::AddressClass;
  const std::pair<const char*, AddressClass> cases[] = {
      {"93.184.216.34", AddressClass::kPublic},
      {"2606:4700::1111", AddressClass::kPublic},
      {"127.0.0.1", AddressClass::kLoopback},
      {"127.9.9.9", AddressClass::kLoopback},
      {"::1", AddressClass::kLoopback},
      {"::ffff:127.0.0.1", AddressClass::kLoopback},
      {"10.1.2.3", AddressClass::kPrivate},
      {"172.16.0.1", AddressClass::kPrivate},
      {"172.32.0.1", AddressClass::kPublic},
      {"192.168.1.1", AddressClass::kPrivate},
      {"169.254.169.254", AddressClass::kPrivate},
      {"100.64.0.1", AddressClass::kPrivate},
      {"0.0.0.0", AddressClass::kPrivate},
      {"224.0.0.1", AddressClass::kPrivate},
      {"fe80::1%eth0", AddressClass::kPrivate},
      {"fd00::1", AddressClass::kPrivate},
      {"::", AddressClass::kPrivate},
      {"::ffff:10.0.0.1", AddressClass::kPrivate},
      {"64:ff9b::a00:1", AddressClass::kPrivate},
      {"example.com", AddressClass::kInvalid},
      {"", AddressClass::kInvalid},
  };
  for (const auto& [ip, want] : cases) EXPECT_EQ(server::classifyAddress(ip), want) << ip;
}

TEST(Webhooks, RetryScheduleReadsUnits) {
  // Results are milliseconds in the order given, so 5m is 5 x 60 x 1000 = 300000. A number without
  // a unit counts as seconds: 7 gives 7000.
  EXPECT_EQ(server::parseRetrySchedule("5s,5m,2h,250ms,7"),
            (std::vector<std::int64_t>{5000, 300000, 7200000, 250, 7000}));
  // An unknown unit, a missing number, a sign or a fraction is refused. One empty item between two
  // good ones refuses the whole list instead of being skipped.
  for (const char* bad : {"", "5x", "s", "5s,,5s", "-5s", "1.5s"}) EXPECT_FALSE(server::parseRetrySchedule(bad)) << bad;
}

}  // namespace
}  // namespace quillpost::testkit
