// relay pair and relay unpair against the stand-in server on a simulated Mac.

#include <unistd.h>

#include "mac/computer_name.h"
#include "setup_world.h"
#include "sim_root.h"

namespace qp::setup_test {
namespace {

using Pairing = SetupWorld;

Json lastPairRequestBody(quillpost::testkit::DevServer& srv) {
  Json log = srv.requests("/api/v1/device/pair");
  EXPECT_FALSE(log["requests"].empty());
  return log["requests"].empty() ? Json() : log["requests"].back()["body"];
}

TEST_F(Pairing, ByCodeSendsTheMacsDetailsAndSavesRelayJsonWhole) {
  std::string code = server().createPairingCode();
  ASSERT_EQ(code.size(), 6u);
  writeText(statePath(), R"j({"lastInboundRowId": 99, "jobs": {}})j");
  std::string typed = code.substr(0, 3) + "-" + code.substr(3);
  for (char& c : typed) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));

  RunResult r = q({"relay", "pair", typed, "--server", server().url()});
  ASSERT_EQ(r.exitCode, 0) << r.out << r.err;

  Json saved = parsed(readText(relayJson()));
  std::string id = saved["device"]["id"];
  EXPECT_EQ(r.out, "Paired as \"Frankie's MacBook Pro relay\" (" + id + ") on " + server().url() +
                       ".\nNext: quillpost relay doctor, then quillpost relay install\n");
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(
      dumpCompact(lastPairRequestBody(server())),
      R"j({"code":")j" + code +
          R"j(","platform":"mac","mode":"relay","name":"Frankie's MacBook Pro relay","model":"MacBookPro18,3","os":"macOS 14.5 (23F79)","appVersion":")j" QP_PROJECT_VERSION
          R"j(","capabilities":{"deliveryReports":false,"receive":true,"send":true}})j");

  EXPECT_EQ(saved["server"], server().url());
  EXPECT_FALSE(trim(saved["token"].get<std::string>()).empty());
  EXPECT_EQ(saved["device"]["name"], "Frankie's MacBook Pro relay");
  EXPECT_EQ(saved["wake"]["type"], "ntfy");
  EXPECT_TRUE(startsWith(saved["wake"]["url"].get<std::string>(), server().url())) << saved["wake"];
  const Json& cfg = saved["config"];
  EXPECT_GE(cfg["pollSeconds"].get<int>(), 10);
  EXPECT_GE(cfg["maxBatch"].get<int>(), 1);
  EXPECT_LE(cfg["maxBatch"].get<int>(), 50);
  EXPECT_TRUE(parseRFC3339(saved["pairedAt"].get<std::string>()).has_value());
  EXPECT_TRUE(endsWith(saved["pairedAt"].get<std::string>(), "Z"));
  EXPECT_EQ(saved["pairedAt"].get<std::string>().size(), 20u) << "seconds precision";
  EXPECT_EQ(modeOf(relayJson()), 0600u);
  EXPECT_FALSE(fs::exists(statePath())) << "a new pairing starts without the old state";
}

TEST_F(Pairing, ByLinkTakesTheLinksServerUnlessServerIsGiven) {
  std::string code = server().createPairingCode();
  RunResult r = q({"relay", "pair", "QUILLPOST-MAC://pair?code=" + code + "&server=" + server().url(), "--json"});
  ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
  Json saved = parsed(readText(relayJson()));
  EXPECT_EQ(r.out, R"j({"ok":true,"device":{"id":")j" + saved["device"]["id"].get<std::string>() +
                       R"j(","name":"Frankie's MacBook Pro relay"}})j" + "\n");
  EXPECT_EQ(saved["server"], server().url());

  // --server wins over the link's server (which points nowhere here).
  code = server().createPairingCode();
  r = q({"relay", "pair", "quillpost://pair?server=http://127.0.0.1:1&code=" + code, "--server", server().url(),
         "--force", "--json"});
  ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
  EXPECT_EQ(parsed(readText(relayJson()))["server"], server().url());
}

TEST_F(Pairing, AlreadyPairedIsRefusedUnlessForced) {
  Json first = pair();
  std::string name = first["device"]["name"], id = first["device"]["id"];
  std::string code = server().createPairingCode();

  RunResult r = q({"relay", "pair", code, "--json"});
  EXPECT_EQ(r.exitCode, 64);
  EXPECT_EQ(r.out, R"j({"ok":false,"error":{"code":"already_paired","message":"this Mac is already paired as \")j" +
                       name + R"j(\" ()j" + id + R"j(); unpair it first"}})j" + "\n");
  r = q({"relay", "pair", code});
  EXPECT_EQ(r.exitCode, 64);
  EXPECT_EQ(r.err, "error: this Mac is already paired as \"" + name + "\" (" + id +
                       "). Run `quillpost relay unpair` first, or pass --force.\n");
  EXPECT_EQ(parsed(readText(relayJson())), first) << "a refusal changes nothing";

  // With --force, and no server named: the saved server is used.
  r = q({"relay", "pair", code, "--force", "--json"});
  ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
  Json second = parsed(readText(relayJson()));
  rememberToken(first["token"]);
  EXPECT_NE(second["token"], first["token"]);
  EXPECT_NE(second["device"]["id"], first["device"]["id"]);
  EXPECT_EQ(second["server"], server().url());
}

TEST_F(Pairing, ABlankTokenIsRefusedWithoutWritingRelayJson) {
  server().fault({{"path", "/api/v1/device/pair"},
                  {"kind", "garbage"},
                  {"body", R"j({"device":{"id":"dev_1","name":"x"},"token":"   ","wake":{"type":"ntfy","url":""}})j"}});
  RunResult r = q({"relay", "pair", "K7Q4M2", "--server", server().url(), "--json"});
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_EQ(r.out, R"j({"ok":false,"error":{"code":"internal","message":"the server did not return a device token"}})j"
                   "\n");
  EXPECT_FALSE(fs::exists(relayJson()));
}

TEST_F(Pairing, RefusalsAndTheirExitCodes) {
  struct Case {
    std::vector<std::string> args;
    int code;
    std::string out;
    std::string err;
  };
  std::string url = server().url();
  for (const Case& c : std::vector<Case>{
           {{"relay", "pair", "--json"}, 64, R"j({"ok":false,"error":{"code":"usage","message":"give the pairing code"}})j" "\n", ""},
           {{"relay", "pair", "K7Q4M0", "--json"}, 64,
            R"j({"ok":false,"error":{"code":"invalid_code","message":"\"K7Q4M0\" is not a pairing code. Codes have 6 characters, like K7Q4M2"}})j" "\n", ""},
           {{"relay", "pair", "K7Q4M"}, 64, "", "error: \"K7Q4M\" is not a pairing code. Codes have 6 characters, like K7Q4M2\n"},
           {{"relay", "pair", "quillpost://pair?server=x"}, 64, "",
            "error: \"\" is not a pairing code. Codes have 6 characters, like K7Q4M2\n"},
           {{"relay", "pair", "K7Q4M2", "--server", "ftp://x.example", "--json"}, 64,
            R"j({"ok":false,"error":{"code":"bad_server","message":"\"ftp://x.example\" must start with https://"}})j" "\n", ""},
           {{"relay", "pair", "K7Q4M2", "--server", "ftp://x.example"}, 1, "",
            "error: \"ftp://x.example\" must start with https://\n"},
       }) {
    RunResult r = q(c.args);
    EXPECT_EQ(r.exitCode, c.code) << c.args.back() << r.out << r.err;
    EXPECT_EQ(r.out, c.out) << c.args.back();
    if (!c.err.empty()) {
      EXPECT_EQ(r.err, c.err) << c.args.back();
    }
  }
  EXPECT_TRUE(server().requests("/api/v1/device/pair")["requests"].empty()) << "nothing reached the server";

  // A code the server does not know: only its message for people.
  RunResult r = q({"relay", "pair", "K7Q4M2", "--server", url});
  EXPECT_EQ(r.exitCode, 1);
  ASSERT_TRUE(startsWith(r.err, "error: ")) << r.err;
  EXPECT_EQ(r.err.find("HTTP"), std::string::npos) << r.err;
  r = q({"relay", "pair", "K7Q4M2", "--server", url, "--json"});
  EXPECT_EQ(r.exitCode, 1);
  Json out = parsed(r.out);
  EXPECT_TRUE(out["error"]["code"] == "invalid_code" || out["error"]["code"] == "code_expired") << r.out;
  EXPECT_FALSE(fs::exists(relayJson()));
}

TEST_F(Pairing, ALongMacNameIsCutToSixtyCharacters) {
  std::string seventy;
  for (int i = 0; i < 35; ++i) seventy += "é";  // two bytes each
  for (int i = 0; i < 35; ++i) seventy += "m";
  ASSERT_TRUE(sim().editScenario({{"computerName", seventy}}));
  Json saved = pair();
  std::string name = lastPairRequestBody(server())["name"];
  EXPECT_EQ(name, seventy.substr(0, 35 * 2 + 25));
  EXPECT_EQ(saved["device"]["name"], name);
}

TEST_F(Pairing, TheMacsNameArrivesIntactOrFallsBackToTheHostName) {
  char host[256] = {};
  ASSERT_EQ(gethostname(host, sizeof host - 1), 0);
  // Macs name themselves "Name’s Mac", with a curly apostrophe; an unset
  // name (scutil says so on standard error) gives the host name.
  std::string curly = trim(macsim::readDataFile("scutil-get-ComputerName-curly-apostrophe-modeled.txt"));
  ASSERT_EQ(curly, "user’s Mac");
  struct Case {
    std::string computerName;
    std::string expected;
  } cases[] = {{curly, curly + " relay"}, {"", hostNameWithoutLocal(host) + " relay"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.expected);
    fs::remove(relayJson());
    ASSERT_TRUE(sim().editScenario({{"computerName", c.computerName}}));
    RunResult r = q({"relay", "pair", server().createPairingCode(), "--server", server().url(), "--json"});
    ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
    EXPECT_NE(r.out.find("\"name\":\"" + c.expected + "\""), std::string::npos) << r.out;
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(lastPairRequestBody(server())["name"], c.expected);
    EXPECT_EQ(parsed(readText(relayJson()))["device"]["name"], c.expected);
  }
}

TEST_F(Pairing, UnpairCountsA401AsDoneAndKeepsTheRest) {
  Json before = pair();
  rememberToken(before["token"]);
  writeText(statePath(), R"j({"lastInboundRowId": 5})j");
  server().removeDevice(before["device"]["id"]);

  RunResult r = q({"relay", "unpair", "--json"});
  EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
  EXPECT_EQ(r.out, "{\"ok\":true}\n");
  Json after = parsed(readText(relayJson()));
  Json expected = before;
  expected["token"] = "";
  EXPECT_EQ(after, expected);
  EXPECT_FALSE(fs::exists(statePath()));

  r = q({"relay", "unpair", "--json"});
  EXPECT_EQ(r.exitCode, 0);
  EXPECT_EQ(r.out, "{\"ok\":true}\n") << "not paired is fine too";
  r = q({"relay", "unpair"});
  EXPECT_EQ(r.out, "This Mac is not paired.\n");
}

TEST_F(Pairing, UnpairForPeopleMentionsAnInstalledAgentAndAServerErrorChangesNothing) {
  Json before = pair();
  server().fault({{"path", "/api/v1/device/unpair"}, {"kind", "status"}, {"status", 503}});
  RunResult r = q({"relay", "unpair"});
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_EQ(r.err, "error: could not unpair: The server had a problem. Try again in a moment (HTTP 503)\n");
  EXPECT_EQ(parsed(readText(relayJson())), before);

  writeText(agentPlist(), "<plist/>");
  r = q({"relay", "unpair"});
  EXPECT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(r.out, "Removed \"" + before["device"]["name"].get<std::string>() +
                       "\" from Quillpost. The LaunchAgent is still installed; remove it with: quillpost relay "
                       "uninstall\n");
  Json log = server().requests("/api/v1/device/unpair");
  ASSERT_FALSE(log["requests"].empty());
  EXPECT_EQ(log["requests"].back()["status"], 200) << log;
}

}  // namespace
}  // namespace qp::setup_test
