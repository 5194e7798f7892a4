// quillpost-server as a person runs it: settings from a file and flags, the admin token,
// the test switch, admin on the data file, the data file's mode and what survives a crash.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <cstdio>
#include <fstream>
#include <set>
#include <thread>

#include "file_text.h"
#include "temp_dir.h"
#include "test_http.h"

namespace quillpost::testkit {
namespace {

// The exit code stays -1 when the command could not be started or was ended by a signal, so it
// matches none of the codes the tests expect.
struct Ran {
  int exitCode = -1;
  std::string output;  // standard output and error together
};

// Runs the server binary through the shell and waits for it to end. The arguments are not quoted,
// so spaces separate them and paths must hold no shell characters. If the time limit strikes,
// timeout itself exits with 124, which no test accepts as a result.
Ran runServer(const std::string& args) {
  // Bounded: a start that should have failed ends after a few seconds.
  std::string cmd = "timeout 10 " + std::string(QUILLPOST_SERVER_BINARY) + " " + args + " 2>&1";
  Ran ran;
  FILE* p = popen(cmd.c_str(), "r");
  if (!p) return ran;
  char buf[4096];
  while (std::size_t n = std::fread(buf, 1, sizeof buf, p)) ran.output.append(buf, n);
  // Output is read to its end before this call. Closing earlier could break the pipe under a
  // process that is still writing.
  int status = pclose(p);
  ran.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return ran;
}

// With exceptions turned off, text that is not JSON gives a discarded value, on which contains()
// is false, so the caller's assertion fails with a message. Standard error is part of the text, so
// a stray warning also makes it unparsable.
Json jsonOf(const Ran& ran) { return Json::parse(ran.output, nullptr, false); }

// Keeps only the permission bits. A file that cannot be examined gives 0, which never equals the
// 0600 expected below, so a missing file fails the check.
unsigned modeOf(const std::string& path) {
  struct stat st{};
  if (::stat(path.c_str(), &st) != 0) return 0;
  return st.st_mode & 0777;
}

// The temporary stream is closed at the end of the statement, so the text is on disk before a
// server is started to read it.
void writeFile(const std::string& path, const std::string& text) { std::ofstream(path) << text; }

TEST(RunTest, AdminInterfaceAnswersOnlyTheToken) {
  DevServer srv;
  ASSERT_TRUE(srv.ok()) << srv.error();
  // The cases are no token, a wrong one, and the right one with a character added, which shows
  // that a matching beginning is not enough. All get 404 and not 401, so the interface looks as if
  // it did not exist.
  for (const std::string& bearer : {std::string(), std::string("wrong"), srv.adminToken() + "x"}) {
    EXPECT_EQ(call(srv, "GET", "/_admin/accounts", bearer).status, 404) << "bearer '" << bearer << "'";
    EXPECT_EQ(call(srv, "POST", "/_admin/api-keys", bearer, Json{{"name", "Eve"}}).status, 404);
  }
  EXPECT_EQ(call(srv, "GET", "/_admin/accounts", srv.adminToken()).status, 200);

  // Without a token file there is no token that opens it, even on loopback.
  DevServerOptions closed;
  closed.adminToken = false;
  DevServer shut(closed);
  ASSERT_TRUE(shut.ok()) << shut.error();
  EXPECT_EQ(call(shut, "GET", "/_admin/accounts").status, 404);
  EXPECT_EQ(call(shut, "GET", "/_admin/accounts", "Bearer").status, 404);
}

TEST(RunTest, NormalStartHasNoTestOnlyEndpoints) {
  DevServerOptions opts;
  opts.testMode = false;
  DevServer srv(opts);
  ASSERT_TRUE(srv.ok()) << srv.error();
  const std::vector<std::pair<std::string, std::string>> testOnly = {
      {"GET", "/_admin/faults"},         {"POST", "/_admin/faults"},
      {"DELETE", "/_admin/faults"},      {"POST", "/_admin/faults/clear"},
      {"POST", "/_admin/random-faults"}, {"GET", "/_admin/requests"},
      {"DELETE", "/_admin/requests"},    {"POST", "/_admin/requests/clear"},
      {"GET", "/_admin/wake"},           {"POST", "/_admin/wake/publish"},
      {"POST", "/_admin/wake/drop"},     {"POST", "/_admin/wake/raw"},
      {"POST", "/_admin/wake/settings"}, {"POST", "/_admin/inbound"},
      {"POST", "/_admin/release"},       {"POST", "/_admin/messages/msg_x/status"},
  };
  for (const auto& [method, path] : testOnly) {
    // The faults path gets a complete fault description, so its 404 cannot be blamed on an
    // incomplete body.
    Json body = path == "/_admin/faults" ? Json{{"path", "/api/v1/auth/me"}, {"kind", "drop"}} : Json::object();
    srv.admin(method, path, body);
    // lastStatus() belongs to the latest admin call, so it has to be read before the next one.
    EXPECT_EQ(srv.lastStatus(), 404) << method << " " << path;
  }
  // What an operator needs stays.
  std::string key = srv.createApiKey("Ada");
  ASSERT_FALSE(key.empty());
  EXPECT_FALSE(srv.createPairingCode().empty());
  srv.devices();
  EXPECT_EQ(srv.lastStatus(), 200);
  Reply health = call(srv, "GET", "/api/v1/health");
  EXPECT_EQ(health.body["ok"], true);
  // The "-dev" ending marks test mode. It is checked here for its absence and at the end of the
  // test for its presence.
  EXPECT_FALSE(health.body["version"].get<std::string>().ends_with("-dev")) << health.raw;

  // Nothing is logged without the switch: the same data file in test mode shows no request,
  // not even the text that was sent.
  ASSERT_EQ(call(srv, "POST", "/api/v1/messages", key, Json{{"to", "+15551234567"}, {"text", "private"}}).status, 201);
  // The first server has to stop before the second one opens the same directory.
  srv.stop();
  DevServerOptions again;
  again.dir = srv.dir();
  DevServer test(again);
  ASSERT_TRUE(test.ok()) << test.error();
  Json log = test.requests("/");
  // Fatal, because with no list the loop below would have nothing to check and would pass.
  ASSERT_TRUE(log.contains("requests")) << log.dump();
  for (const auto& r : log["requests"]) EXPECT_NE(r["path"], "/api/v1/messages") << r.dump();
  EXPECT_TRUE(call(test, "GET", "/api/v1/health").body["version"].get<std::string>().ends_with("-dev"));
}

TEST(RunTest, SettingsFileWithFlagsOverIt) {
  qp::testsupport::TempDir dir("qp-server-run");
  const std::string config = dir.path() + "/server.json";
  // The port in the file cannot be bound here; the fixture's --port after it wins.
  writeFile(config, R"({"listen": "127.0.0.1:1", "public_url": "https://texts.example.org/", "lease_seconds": 60})");
  DevServerOptions opts;
  opts.dir = dir.path();
  opts.extraArgs = {"--config", config};
  DevServer srv(opts);
  ASSERT_TRUE(srv.ok()) << srv.error();
  ASSERT_FALSE(srv.createApiKey("Ada").empty());
  Paired dev = pairDevice(srv);
  // The wake address is built from public_url, which only the file sets. Together with the
  // loopback address in the log this shows that flags replace single settings and leave the rest
  // of the file in force.
  EXPECT_TRUE(dev.wakeUrl.starts_with("https://texts.example.org/")) << dev.wakeUrl;
  EXPECT_NE(qp::testsupport::readText(srv.dir() + "/server.log").find("listening on http://127.0.0.1:"),
            std::string::npos);
}

TEST(RunTest, BadSettingsAreUsageErrors) {
  qp::testsupport::TempDir dir("qp-server-run");
  // Each case uses a settings file, flags or both. The last field is a fragment the output must
  // contain, so the message has to name the setting at fault.
  struct Case {
    std::string file;  // settings file text; empty: none
    std::string flags;
    std::string says;
  };
  const std::vector<Case> cases = {
      {R"({"listen_port": 8787})", "", "\"listen_port\""},
      {R"({"test_mode": "yes"})", "", "\"test_mode\""},
      {R"({"data": 5})", "", "\"data\""},
      {R"(["listen"])", "", "not a JSON object"},
      {"", "--listen nowhere", "--listen"},
      {"", "--listen ::1:80", "--listen"},
      {"", "--public-url texts.example.org", "--public-url"},
      {"", "--test-mode=yes", "--test-mode"},
      {"", "--bind 0.0.0.0", "--bind"},
      {"", "--tls-cert cert.pem", "--tls-cert and --tls-key go together"},
      {R"({"tls_key": "key.pem"})", "", "--tls-cert and --tls-key go together"},
      {"", "--trusted-proxies 10.0.0.0/33", "\"10.0.0.0/33\""},
      {"", "--trusted-proxies proxy.example.org", "\"proxy.example.org\""},
      {R"({"trusted_proxies": ["10.0.0.1", 7]})", "", "\"trusted_proxies\""},
  };
  for (const auto& c : cases) {
    std::string args = c.flags;
    if (!c.file.empty()) {
      // Each case that has a file overwrites the one before it.
      writeFile(dir.path() + "/bad.json", c.file);
      args += " --config " + dir.path() + "/bad.json";
    }
    Ran ran = runServer(args + " --port-file " + dir.path() + "/port");
    // Usage errors exit with 64, apart from the 1 that the next test expects when well-formed
    // settings cannot be put to use.
    EXPECT_EQ(ran.exitCode, 64) << args << ": " << ran.output;
    EXPECT_NE(ran.output.find(c.says), std::string::npos) << ran.output;
    EXPECT_NE(ran.output.find("Usage: quillpost-server"), std::string::npos) << ran.output;
  }
}

TEST(RunTest, UnreadableTlsFilesStopTheStart) {
  qp::testsupport::TempDir dir("qp-server-run");
  writeFile(dir.path() + "/key.pem", "not a key\n");
  // Port 0 lets the system choose a free port, so an occupied port cannot be the cause of the
  // failure. Both files are unusable, and the message must name the certificate.
  Ran ran = runServer("--port 0 --tls-cert " + dir.path() + "/missing.pem --tls-key " + dir.path() + "/key.pem");
  EXPECT_EQ(ran.exitCode, 1) << ran.output;
  EXPECT_NE(ran.output.find("cannot load the TLS certificate " + dir.path() + "/missing.pem"), std::string::npos)
      << ran.output;
}

TEST(RunTest, AdminOnTheDataFileWithoutAServer) {
  qp::testsupport::TempDir dir("qp-server-run");
  const std::string data = dir.path() + "/server.db";
  // The name has to match the data file that a DevServer uses in its directory, because a server
  // is started on this same file below.
  const std::string admin = "admin --data " + data + " ";
  // The directory is new, so this first command also has to create the data file.
  Json account = jsonOf(runServer(admin + "create-account Ada"));
  ASSERT_TRUE(account.contains("account")) << account.dump();
  const std::string id = std::to_string(account["account"]["id"].get<std::int64_t>());
  Json made = jsonOf(runServer(admin + "create-key --account " + id));
  ASSERT_TRUE(made.contains("key")) << made.dump();
  const std::string key = made["key"];
  EXPECT_FALSE(jsonOf(runServer(admin + "pair-code --account " + id)).value("code", "").empty());

  Ran listed = runServer(admin + "keys");
  // The raw output is searched before it is parsed, so a key in any field or message is noticed.
  EXPECT_EQ(listed.output.find(key), std::string::npos) << "the list shows a key";
  Json keys = jsonOf(listed);
  ASSERT_EQ(keys["keys"].size(), 1u) << listed.output;
  // Only the first eight characters are shown, enough to tell keys apart in a list.
  EXPECT_EQ(keys["keys"][0]["prefix"], key.substr(0, 8));
  EXPECT_TRUE(keys["keys"][0]["revokedAt"].is_null());
  // The file holds digests only.
  EXPECT_EQ(qp::testsupport::readText(data).find(key), std::string::npos);

  // A server on the same file takes the key; a revocation by id made beside it applies.
  DevServerOptions opts;
  opts.dir = dir.path();
  DevServer srv(opts);
  ASSERT_TRUE(srv.ok()) << srv.error();
  // The key has to work first, so that the later 401 is due to the revocation. This call also
  // gives the server a chance to remember the key, and a remembered answer would fail the check
  // after it.
  EXPECT_EQ(call(srv, "GET", "/api/v1/auth/me", key).body["user"]["name"], "Ada");
  const std::string keyId = std::to_string(keys["keys"][0]["id"].get<std::int64_t>());
  // This runs as a second process while the server has the file open.
  EXPECT_EQ(runServer(admin + "revoke-key --id " + keyId).exitCode, 0);
  EXPECT_EQ(call(srv, "GET", "/api/v1/auth/me", key).status, 401);

  // The same through the server with its token, and not without.
  EXPECT_EQ(
      runServer("admin --url " + srv.url() + " --admin-token-file " + srv.adminTokenPath() + " accounts").exitCode, 0);
  Ran refused = runServer("admin --url " + srv.url() + " accounts");
  EXPECT_EQ(refused.exitCode, 1) << refused.output;
  EXPECT_NE(refused.output.find("admin token"), std::string::npos) << refused.output;
}

TEST(RunTest, DataAndTokenFilesAreTheOwnersOnly) {
  qp::testsupport::TempDir dir("qp-server-run");
  DevServerOptions opts;
  opts.dir = dir.path();
  // A token file that does not exist yet is made with a random token.
  opts.extraArgs = {"--admin-token-file", dir.path() + "/made.token"};
  DevServer srv(opts);
  ASSERT_TRUE(srv.ok()) << srv.error();
  std::string key = srv.createApiKey("Ada");  // the fixture's token no longer opens it
  EXPECT_TRUE(key.empty());
  std::string made = qp::testsupport::readText(dir.path() + "/made.token");
  ASSERT_TRUE(made.starts_with("qpa_")) << made;
  // Drops the newline that ends the file, which must not become part of the bearer header. The
  // check above guarantees that the string is not empty.
  made.pop_back();
  EXPECT_EQ(call(srv, "POST", "/_admin/api-keys", made, Json{{"name", "Ada"}}).status, 200);
  // The last two are the side files SQLite keeps beside a database in WAL mode. Recent writes are
  // in the -wal file, so it needs the same mode as the database, and the check is made while the
  // server is still running and holds them open.
  for (const std::string file : {"/made.token", "/server.db", "/server.db-wal", "/server.db-shm"})
    EXPECT_EQ(modeOf(dir.path() + file), 0600u) << file;
}

// Every text the server answered 201 for is there after a SIGKILL and a restart.
TEST(RunTest, AcknowledgedTextsSurviveKill9) {
  DevServer srv;
  ASSERT_TRUE(srv.ok()) << srv.error();
  std::string key = srv.createApiKey("Ada");
  ASSERT_FALSE(pairDevice(srv).token.empty());
  // Guards the set of ids, which the four senders fill while the waiting loop reads its size.
  std::mutex mu;
  std::set<std::string> acknowledged;
  std::vector<std::thread> senders;
  for (int t = 0; t < 4; ++t) {
    senders.emplace_back([&, t] {
      for (int i = 0; i < 15; ++i) {
        // Each thread has its own range of a hundred numbers, so no two texts share a recipient:
        // thread 2 with i = 3 gives 1203 and so +15550001203.
        Json body{{"to", "+1555000" + std::to_string(1000 + t * 100 + i)}, {"text", "kept " + std::to_string(i)}};
        Reply r = call(srv, "POST", "/api/v1/messages", key, body);
        // Once the server is killed the remaining requests fail, which is expected. Only texts
        // answered with 201 carry a promise to be checked.
        if (r.status != 201) continue;
        std::lock_guard lock(mu);
        for (const auto& m : r.body["messages"]) acknowledged.insert(m["id"].get<std::string>());
      }
    });
  }
  // Killed while the last senders may still be in flight.
  DevServer::waitUntil(
      [&] {
        std::lock_guard lock(mu);
        // Four threads send 15 texts each, 60 in all, so up to 20 are still to come when the kill
        // is triggered.
        return acknowledged.size() >= 40;
      },
      std::chrono::seconds(30));
  srv.kill();
  // After the joins no thread touches the set any more, so it is read below without the lock.
  for (auto& s : senders) s.join();
  ASSERT_GE(acknowledged.size(), 40u);
  ASSERT_TRUE(srv.restart()) << srv.error();
  Json all = srv.messages();
  std::set<std::string> kept;
  for (const auto& m : all["messages"]) kept.insert(m["id"].get<std::string>());
  // Checked in one direction only: a text may have been stored just before the kill without its
  // reply arriving, so the server may hold more than was acknowledged.
  for (const auto& id : acknowledged) EXPECT_TRUE(kept.count(id)) << id << " was acknowledged and lost";
}

}  // namespace
}  // namespace quillpost::testkit
