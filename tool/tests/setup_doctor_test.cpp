// relay doctor on a simulated Mac against the stand-in server.

#include <unistd.h>

#include "setup_world.h"

namespace qp::setup_test {
namespace {

class Doctor : public SetupWorld {
 protected:
  void SetUp() override {
    SetupWorld::SetUp();
    if (HasFatalFailure()) return;
    // Text Message Forwarding works: an SMS arrived a minute ago.
    macsim::IncomingText sms;
    sms.from = "+15555550123";
    sms.text = "hello";
    ASSERT_TRUE(sim().insertIncoming(sms));
  }

  RunResult doctorRun(bool json, std::map<std::string, std::string> env = {}, std::string program = {},
                      std::vector<std::string> prefix = {}) {
    std::vector<std::string> args{"relay", "doctor"};
    if (json) args.emplace_back("--json");
    if (!prefix.empty()) {
      // Run through a wrapper (setpriv) that then starts the binary.
      std::vector<std::string> all = prefix;
      all.push_back(program.empty() ? std::string(QP_BINARY) : program);
      all.insert(all.end(), args.begin(), args.end());
      std::string wrapper = all.front();
      all.erase(all.begin());
      return q(all, env, wrapper);
    }
    return q(args, env, program);
  }

  Json checks(const RunResult& r) {
    EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
    Json j = parsed(r.out);
    EXPECT_EQ(r.out.find('\n'), r.out.size() - 1) << "one line";
    EXPECT_EQ(j.size(), 2u);
    EXPECT_EQ(j["checks"].size(), 13u) << r.out;
    return j;
  }

  static Json byId(const Json& report, const std::string& id) {
    for (const auto& c : report["checks"]) {
      if (c["id"] == id) return c;
    }
    ADD_FAILURE() << "no check " << id;
    return Json();
  }

  std::string sqliteVersionWord() {
    ProcessSpec call;
    call.program = sim().path("/usr/bin/sqlite3").string();
    call.args = {"--version"};
    auto r = runProcess(qp::StopToken{}, call);
    std::string out = r ? trim(r->out) : "";
    return out.substr(0, out.find(' '));
  }

  std::string realBinary() const { return fs::canonical(QP_BINARY).string(); }
  std::string fdaFix(const std::string& exe) const {
    return "System Settings > Privacy & Security > Full Disk Access: turn on your terminal app (when you run "
           "quillpost by hand) and add " +
           exe + " (for the LaunchAgent; press + and Cmd-Shift-G to type the path). Then run doctor again.";
  }

  // Without Full Disk Access, macOS refuses to open chat.db. Here that is a
  // file without read permission and a process that cannot override it.
  std::vector<std::string> withoutFullDiskAccess() {
    fs::permissions(sim().chatDB(), fs::perms::none);
    if (geteuid() != 0) return {};
    if (!fs::exists("/usr/bin/setpriv")) return {"skip"};
    return {"/usr/bin/setpriv", "--bounding-set", "-dac_override,-dac_read_search"};
  }
};

TEST_F(Doctor, AHealthyPairedMac) {
  Json saved = pair();
  std::string name = saved["device"]["name"], id = saved["device"]["id"];
  RunResult r = doctorRun(true);
  Json report = checks(r);
  std::string url = server().url();
  std::string serverDetail = byId(report, "server")["detail"];
  serverDetail = serverDetail.substr(0, serverDetail.find("; "));  // the health answer alone
  ASSERT_TRUE(startsWith(serverDetail, url + " answers (version ")) << serverDetail;
  std::string chatdb = sim().chatDB().string();
  auto rows = sim().messages();
  ASSERT_TRUE(rows);
  std::string expected =
      R"j({"checks":[)j"
      R"j({"id":"macos","status":"ok","title":"macOS","detail":"macOS 14.5 (23F79)"},)j"
      R"j({"id":"messages","status":"ok","title":"Messages app","detail":"Messages.app is at /System/Applications/Messages.app"},)j"
      R"j({"id":"sqlite3","status":"ok","title":"sqlite3","detail":"sqlite3 )j" + sqliteVersionWord() + R"j("},)j"
      R"j({"id":"chatdb","status":"ok","title":"Messages database (chat.db)","detail":"readable ()j" + chatdb + ", " +
      std::to_string(rows->back().rowid) + R"j( messages so far)"},)j"
      R"j({"id":"applescript","status":"ok","title":"Messages script","detail":"the Messages send script compiles (osacompile; nothing was run)"},)j"
      R"j({"id":"automation","status":"info","title":"Permission to control Messages","detail":"not checked: checking would need to talk to Messages","fix":"The first text the relay sends asks whether quillpost may control Messages: click OK. If you clicked Don't Allow, turn it on in System Settings > Privacy & Security > Automation."},)j"
      R"j({"id":"forwarding","status":"ok","title":"Text Message Forwarding","detail":"1 SMS and RCS in Messages on this Mac in the last 30 days"},)j"
      R"j({"id":"pairing","status":"ok","title":"Pairing","detail":"paired as \")j" + name + R"j(\" ()j" + id + ") on " + url +
      R"j(, file mode 0600; valid for \")j" + name + R"j(\" (one check-in was made)"},)j"
      R"j({"id":"server","status":"ok","title":"Server","detail":")j" + serverDetail +
      R"j(; ntfy topic saved; texts wake the relay within seconds"},)j"
      R"j({"id":"version","status":"ok","title":"Version","detail":")j" QP_PROJECT_VERSION R"j("},)j"
      R"j({"id":"sending","status":"ok","title":"Sending","detail":"enabled by the server"},)j"
      R"j({"id":"relay","status":"info","title":"Relay","detail":"no relay is running right now","fix":"Start it with: quillpost relay install (or relay run to watch it)"},)j"
      R"j({"id":"launchagent","status":"info","title":"LaunchAgent","detail":"not installed; the relay runs only while `quillpost relay run` is open","fix":"To start it at login: quillpost relay install"})j"
      R"j(],"problems":0})j";
  EXPECT_EQ(r.out, expected + "\n");
  EXPECT_EQ(server().requests("/api/v1/device/sync")["requests"].size(), 1u) << "one ordinary check-in";
  EXPECT_TRUE(sim().handovers().empty()) << "the doctor never sends";

  r = doctorRun(false);
  EXPECT_EQ(r.exitCode, 0) << r.out;
  EXPECT_TRUE(startsWith(r.out, "Quillpost relay doctor (quillpost " QP_PROJECT_VERSION
                                ")\n\n  ok    macOS                    macOS 14.5 (23F79)\n"))
      << r.out;
  EXPECT_TRUE(endsWith(r.out, "\n\nEverything checks out.\n")) << r.out;
  EXPECT_NE(
      r.out.find(
          "\n  info  Relay                    no relay is running right now\n"
          "                                 Fix: Start it with: quillpost relay install (or relay run to watch it)\n"),
      std::string::npos)
      << r.out;
}

TEST_F(Doctor, WithoutFullDiskAccess) {
  pair();
  auto prefix = withoutFullDiskAccess();
  if (!prefix.empty() && prefix.front() == "skip") GTEST_SKIP() << "cannot take read access away from root here";
  RunResult r = doctorRun(true, {}, {}, prefix);
  Json report = checks(r);
  std::string chatdb = sim().chatDB().string();
  EXPECT_EQ(dumpCompact(byId(report, "chatdb")),
            R"j({"id":"chatdb","status":"fail","title":"Messages database (chat.db)","detail":"macOS does not let quillpost read )j" +
                chatdb +
                R"j( (Full Disk Access is off). Without it incoming texts are not forwarded and sends are not confirmed.","fix":")j" +
                fdaFix(realBinary()) + R"j("})j");
  EXPECT_EQ(dumpCompact(byId(report, "forwarding")),
            R"j({"id":"forwarding","status":"info","title":"Text Message Forwarding","detail":"can't tell: chat.db is not readable, so there is no way to see whether SMS reach this Mac","fix":"Fix the chat.db check first."})j");
  EXPECT_EQ(report["problems"], 1);

  r = doctorRun(false, {}, {}, prefix);
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_TRUE(endsWith(r.out, "\n\n1 problem to fix. Fix them and run `quillpost relay doctor` again.\n")) << r.out;
}

// The stand-in refuses chat.db as macOS does, either at the open or at the
// first statement; sqlite3 itself (its version) needs no grant.
TEST_F(Doctor, RefusedChatDBButAWorkingSqlite3) {
  pair();
  std::string chatdb = sim().chatDB().string();
  for (const char* refusal : {"open", "read"}) {
    SCOPED_TRACE(refusal);
    ASSERT_TRUE(sim().editScenario({{"fullDiskAccess", false}, {"chatDBRefusal", refusal}}));
    Json report = checks(doctorRun(true));
    EXPECT_EQ(
        dumpCompact(byId(report, "sqlite3")),
        R"j({"id":"sqlite3","status":"ok","title":"sqlite3","detail":"sqlite3 )j" + sqliteVersionWord() + R"j("})j");
    EXPECT_EQ(
        dumpCompact(byId(report, "chatdb")),
        R"j({"id":"chatdb","status":"fail","title":"Messages database (chat.db)","detail":"macOS does not let quillpost read )j" +
            chatdb +
            R"j( (Full Disk Access is off). Without it incoming texts are not forwarded and sends are not confirmed.","fix":")j" +
            fdaFix(realBinary()) + R"j("})j");
    EXPECT_EQ(report["problems"], 1);
  }
}

// A grant for the terminal lets the doctor read chat.db; the LaunchAgent's
// binary needs its own, and the doctor says so by its exact path.
TEST_F(Doctor, ATerminalsGrantDoesNotCoverTheLaunchAgent) {
  pair();
  ASSERT_TRUE(sim().editScenario(
      {{"grants", {{"terminal", {{"fullDiskAccess", true}}}, {"launchAgent", {{"fullDiskAccess", false}}}}}}));
  std::map<std::string, std::string> terminal{{"TERM_PROGRAM", "Apple_Terminal"}};
  RunResult r = doctorRun(false, terminal);
  EXPECT_EQ(r.out.find("LaunchAgent access"), std::string::npos) << "no LaunchAgent, nothing to say\n" << r.out;

  ASSERT_EQ(q({"relay", "install"}).exitCode, 0);
  r = doctorRun(false, terminal);
  EXPECT_EQ(r.exitCode, 0) << r.out;
  std::string log = (home() / "Library/Logs/Quillpost/relay.log").string();
  EXPECT_NE(r.out.find("\n  ok    chat.db                  readable (" + sim().chatDB().string() + ", " +
                       std::to_string(sim().messages()->back().rowid) +
                       " messages so far)\n"
                       "  info  LaunchAgent access       not checked: this run has the Full Disk Access of Terminal; "
                       "the LaunchAgent runs " +
                       realBinary() +
                       ", which needs its own\n"
                       "                                 Fix: System Settings > Privacy & Security > Full Disk Access: "
                       "add " +
                       realBinary() +
                       " (press + and Cmd-Shift-G to type the path). The relay's log says when it is "
                       "refused: " +
                       log + "\n"),
            std::string::npos)
      << r.out;

  Json chatdb = byId(checks(doctorRun(true)), "chatdb");
  EXPECT_EQ(chatdb["status"], "ok");
  EXPECT_TRUE(endsWith(chatdb["detail"].get<std::string>(),
                       " messages so far); not checked: this run has the Full Disk Access of your terminal app; the "
                       "LaunchAgent runs " +
                           realBinary() + ", which needs its own"))
      << chatdb;

  // The path is the one the installed job runs, whichever binary asks.
  std::string elsewhere = binaryAt(home() / "bin" / "Tom & <Jerry's>" / "quillpost");
  ASSERT_EQ(q({"relay", "install"}, {}, elsewhere).exitCode, 0);
  chatdb = byId(checks(doctorRun(true)), "chatdb");
  EXPECT_TRUE(endsWith(chatdb["detail"].get<std::string>(),
                       "; the LaunchAgent runs " + fs::canonical(elsewhere).string() + ", which needs its own"))
      << chatdb;
}

TEST_F(Doctor, UnpairedWithTheServerReachable) {
  RunResult r = doctorRun(true, {{"QUILLPOST_SERVER", server().url()}});
  Json report = checks(r);
  std::string relayJsonPath = relayJson().string();
  EXPECT_EQ(dumpCompact(byId(report, "pairing")),
            R"j({"id":"pairing","status":"fail","title":"Pairing","detail":"this Mac is not paired ()j" + relayJsonPath +
                R"j( is missing)","fix":"In the dashboard: Phones > Add phone > iPhone + Mac relay, then run: quillpost relay pair <CODE>"})j");
  EXPECT_EQ(byId(report, "server")["status"], "ok");
  for (const char* id : {"version", "sending"}) {
    EXPECT_EQ(dumpCompact(byId(report, id)),
              std::string(R"j({"id":")j") + id + R"j(","status":"info","title":")j" + (id[0] == 'v' ? "Version" : "Sending") +
                  R"j(","detail":"not checked: this Mac is not paired with a working token"})j");
  }
  EXPECT_EQ(report["problems"], 1);
  EXPECT_TRUE(server().requests("/api/v1/device/sync")["requests"].empty());

  r = doctorRun(false, {{"QUILLPOST_SERVER", server().url()}});
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_EQ(r.out.find("Device token"), std::string::npos);
  EXPECT_EQ(r.out.find("  Version "), std::string::npos);
}

TEST_F(Doctor, ARejectedToken) {
  Json saved = pair();
  server().removeDevice(saved["device"]["id"]);
  Json report = checks(doctorRun(true));
  Json pairing = byId(report, "pairing");
  EXPECT_EQ(pairing["status"], "fail");
  EXPECT_TRUE(endsWith(pairing["detail"].get<std::string>(),
                       ", file mode 0600; the server does not accept this Mac's token: it was removed in the dashboard"))
      << pairing;
  EXPECT_EQ(pairing["fix"], "Pair again: quillpost relay pair <CODE> --force");
  EXPECT_EQ(byId(report, "version")["detail"], "not checked: this Mac is not paired with a working token");
  EXPECT_EQ(byId(report, "sending")["detail"], "not checked: this Mac is not paired with a working token");
}

TEST_F(Doctor, TheServerUnreachable) {
  pair();
  std::string url = server().url();
  server().stop();
  Json report = checks(doctorRun(true));
  Json s = byId(report, "server");
  EXPECT_EQ(s["status"], "fail");
  EXPECT_TRUE(startsWith(s["detail"].get<std::string>(), url + " is not reachable: could not reach " + url + ": "))
      << s;
  EXPECT_EQ(s["fix"], "Check the internet connection and the server address (relay pair --server).");
  EXPECT_EQ(byId(report, "pairing")["status"], "ok");
  EXPECT_EQ(byId(report, "version")["detail"], "not checked: the server is not reachable");
  EXPECT_EQ(byId(report, "sending")["detail"], "not checked: the server is not reachable");
  EXPECT_EQ(report["problems"], 1);
}

TEST_F(Doctor, PausedTurnedOffAndTooOld) {
  Json saved = pair();
  std::string id = saved["device"]["id"];
  server().deviceSettings(id, {{"sendingEnabled", false}, {"minAppVersion", "2.0"}});
  server().turnOffDevice(id);
  Json report = checks(doctorRun(true));
  Json pairing = byId(report, "pairing");
  EXPECT_EQ(pairing["status"], "warn");
  EXPECT_TRUE(endsWith(pairing["detail"].get<std::string>(), " is turned off in the dashboard, so it gets no texts"));
  EXPECT_EQ(pairing["fix"], "Turn it on in the dashboard: Devices.");
  EXPECT_EQ(
      dumpCompact(byId(report, "version")),
      R"j({"id":"version","status":"fail","title":"Version","detail":"this relay ()j" QP_PROJECT_VERSION
      R"j() is too old; the server needs 2.0 or later and sends it nothing","fix":"Download the new one from the Quillpost dashboard (Phones > Add phone > iPhone + Mac relay), replace the binary, then run: quillpost relay install"})j");
  EXPECT_EQ(
      dumpCompact(byId(report, "sending")),
      R"j({"id":"sending","status":"warn","title":"Sending","detail":"paused by the server: no texts go out from any phone until it is turned back on","fix":"Nothing to do on this Mac; the relay resumes on its own."})j");
}

TEST_F(Doctor, BothLaunchAgents) {
  pair();
  ASSERT_EQ(q({"relay", "install"}).exitCode, 0);
  writeText(legacyPlist(), "<plist/>");
  Json agent = byId(checks(doctorRun(true)), "launchagent");
  EXPECT_EQ(dumpCompact(agent),
            R"j({"id":"launchagent","status":"warn","title":"LaunchAgent","detail":"the Ferrylink LaunchAgent (app.ferrylink.relay) is still installed and may run a second relay; installed and loaded (state running), logs in )j" +
                (home() / "Library/Logs/Quillpost/relay.log").string() +
                R"j(","fix":"Run: quillpost relay install (it replaces the old one), or quillpost relay uninstall"})j");

  // Another home: launchd is not asked.
  fs::path other = fs::path(tmp_.path()) / "elsewhere";
  writeText(other / "Library/LaunchAgents/app.quillpost.relay.plist", "<plist/>");
  agent = byId(checks(doctorRun(true, {{"QUILLPOST_HOME", other.string()}})), "launchagent");
  EXPECT_EQ(agent["detail"], "installed at " + (other / "Library/LaunchAgents/app.quillpost.relay.plist").string() +
                                 " (--home is set, launchd not asked)");
}

TEST_F(Doctor, FromInsideAnApplicationBundleTheFixNamesTheApp) {
  pair();
  std::string exe = binaryAt(fs::path(tmp_.path()) / "Applications/Quillpost.app/Contents/Helpers/quillpost");
  writeText(sim().chatDB(), "this is not a database");
  Json chatdb = byId(checks(doctorRun(true, {}, exe)), "chatdb");
  EXPECT_EQ(chatdb["status"], "fail");
  EXPECT_TRUE(startsWith(chatdb["detail"].get<std::string>(), "could not read " + sim().chatDB().string() + ": "))
      << chatdb;
  EXPECT_EQ(chatdb["fix"], "System Settings > Privacy & Security > Full Disk Access: turn on Quillpost. Then check again.");

  // From a terminal the fix names the terminal and the binary.
  chatdb = byId(checks(doctorRun(true, {{"TERM_PROGRAM", "Apple_Terminal"}})), "chatdb");
  EXPECT_NE(chatdb["fix"].get<std::string>().find("turn on Terminal (when you run quillpost by hand) and add " +
                                                  realBinary() + " (for the LaunchAgent"),
            std::string::npos)
      << chatdb;
}

TEST_F(Doctor, AQuarantinedBinaryIsToldOnlyToPeople) {
  pair();
  ASSERT_TRUE(sim().editScenario({{"quarantined", true}}));
  RunResult human = doctorRun(false);
  EXPECT_EQ(human.exitCode, 0) << human.out;
  std::string exe = realBinary();
  EXPECT_NE(human.out.find("\n  warn  Quarantine               " + exe +
                           " still carries the download quarantine flag\n"
                           "                                 Fix: Run: xattr -d com.apple.quarantine " +
                           exe + "\n"),
            std::string::npos)
      << human.out;
  EXPECT_TRUE(endsWith(human.out, "\n\nReady, with 1 warning.\n")) << human.out;
  RunResult json = doctorRun(true);
  EXPECT_EQ(json.out.find("uarantine"), std::string::npos);
  EXPECT_EQ(parsed(json.out)["problems"], 0);
}

TEST_F(Doctor, TwoFailuresStillExitZeroWithJson) {
  std::map<std::string, std::string> nowhere{{"QUILLPOST_SERVER", "http://127.0.0.1:1"}};
  Json report = checks(doctorRun(true, nowhere));
  EXPECT_EQ(byId(report, "pairing")["status"], "fail");
  EXPECT_EQ(byId(report, "server")["status"], "fail");
  EXPECT_EQ(byId(report, "version")["detail"], "not checked: this Mac is not paired with a working token");
  EXPECT_EQ(report["problems"], 2);
  RunResult r = doctorRun(false, nowhere);
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_TRUE(endsWith(r.out, "\n\n2 problems to fix. Fix them and run `quillpost relay doctor` again.\n")) << r.out;

  ASSERT_TRUE(sim().setMessagesApp(macsim::MessagesApp::none));
  Json messages = byId(checks(doctorRun(true, nowhere)), "messages");
  EXPECT_EQ(dumpCompact(messages),
            R"j({"id":"messages","status":"fail","title":"Messages app","detail":"Messages.app was not found","fix":"Messages ships with macOS; reinstall macOS or restore it."})j");
}

}  // namespace
}  // namespace qp::setup_test
