// relay install and relay uninstall on a simulated Mac with its launchctl
// stand-in (which remembers loaded jobs) and a plutil that really reads the file.

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <thread>

#include "setup_world.h"
#include "util/fd.h"

namespace qp::setup_test {
namespace {

class Agent : public SetupWorld {
 protected:
  std::string job(const char* label = "app.quillpost.relay") const {
    return "gui/" + std::to_string(getuid()) + "/" + label;
  }
  // The jobs launchd has, without those booted out and still being torn down.
  Json loaded() const {
    if (!fs::exists(launchdRecord())) return Json::object();
    Json jobs = parsed(readText(launchdRecord()));
    for (auto it = jobs.begin(); it != jobs.end();) {
      if (it->is_object() && it->contains("tearingDownUntil")) {
        it = jobs.erase(it);
      } else {
        ++it;
      }
    }
    return jobs;
  }
  std::string logPath() const { return (home() / "Library/Logs/Quillpost/relay.log").string(); }
  std::string fdaLine(const std::string& exe) const {
    return "Grant Full Disk Access to " + exe + " (System Settings > Privacy & Security > Full Disk Access).\n";
  }
  // The property list as a strict reader sees it.
  Json plistAsRead() {
    std::string error;
    auto j = readPlistWithPython(agentPlist(), &error);
    if (!j) return Json();  // no Python here; plutil's verdict stands alone
    EXPECT_TRUE(error.empty()) << "not a well-formed property list: " << error;
    return *j;
  }
  void expectPlutilAccepts() {
    scenario::RunSpec call;
    call.program = sim().path("/usr/bin/plutil").string();
    call.args = {"-lint", agentPlist().string()};
    for (const auto& [k, v] : sim().environment()) call.env[k] = v;
    RunResult r = scenario::run(call);
    EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
    EXPECT_EQ(r.out, agentPlist().string() + ": OK\n");
  }
  std::string realBinary() const { return fs::canonical(QP_BINARY).string(); }
  // The build may live in a temporary folder (CI clones anywhere): then the
  // install rightly warns about the binary's own place.
  std::string pathWarning(std::string exe = {}) const {
    if (exe.empty()) exe = realBinary();
    for (const char* place : {"/Downloads/", "/private/var/folders/", "/AppTranslocation/", "/tmp/"}) {
      if (exe.find(place) != std::string::npos) {
        return "warning: quillpost is in " + fs::path(exe).parent_path().string() +
               ". Move it to /usr/local/bin or ~/bin first, or the LaunchAgent breaks when that folder is cleaned.\n";
      }
    }
    return "";
  }
};

TEST_F(Agent, InstallWritesAValidJobAndLoadsItInTheRealHome) {
  pair();
  RunResult r = q({"relay", "install"});
  ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
  EXPECT_EQ(r.out, "Installed " + agentPlist().string() + "\nLogs: " + logPath() +
                       "\nThe relay is running and starts at every login.\n" + fdaLine(realBinary()));
  EXPECT_EQ(r.err, pathWarning());
  expectPlutilAccepts();
  Json plist = plistAsRead();
  if (!plist.is_null()) {
    EXPECT_EQ(
        dumpCompact(plist),
        R"j({"Label":"app.quillpost.relay","ProgramArguments":[")j" + realBinary() +
            R"j(","relay","run"],"EnvironmentVariables":{"PATH":"/usr/bin:/bin:/usr/sbin:/sbin","QUILLPOST_LAUNCHD":"1"},"RunAtLoad":true,"KeepAlive":{"SuccessfulExit":false},"ThrottleInterval":10,"StandardOutPath":")j" +
            logPath() + R"j(","StandardErrorPath":")j" + logPath() + R"j("})j");
  }
  EXPECT_EQ(modeOf(agentPlist()), 0644u);
  EXPECT_EQ(modeOf(home() / "Library/Logs/Quillpost"), 0700u);
  EXPECT_EQ(modeOf(home() / "Library/LaunchAgents"), 0755u);
  EXPECT_FALSE(fs::exists(agentPlist().string() + ".tmp"));
  Json jobs = loaded();
  ASSERT_TRUE(jobs.contains(job())) << jobs;
  EXPECT_EQ(jobs[job()]["program"], Json::array({realBinary(), "relay", "run"}));

  // Installing again replaces the loaded job (bootout, then bootstrap once
  // launchd has torn the old one down) and carries the service.
  ASSERT_TRUE(sim().editScenario({{"launchd", {{"teardownMs", 1000}}}}));
  r = q({"relay", "install", "--service", "AUTO"});
  ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
  EXPECT_EQ(loaded()[job()]["program"], Json::array({realBinary(), "relay", "run", "--service", "auto"}));
}

TEST_F(Agent, AnotherHomeWritesTheFileButLeavesLaunchdAlone) {
  fs::path other = fs::path(tmp_.path()) / "other-home";
  fs::create_directories(other / "Library/Application Support/Quillpost");
  pair();
  fs::copy_file(relayJson(), other / "Library/Application Support/Quillpost/relay.json");
  fs::permissions(other / "Library/Application Support/Quillpost/relay.json",
                  fs::perms::owner_read | fs::perms::owner_write);
  std::string otherPlist = (other / "Library/LaunchAgents/app.quillpost.relay.plist").string();

  RunResult r = q({"--home", other.string(), "relay", "install"});
  ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
  EXPECT_EQ(r.out, "Installed " + otherPlist + "\nLogs: " + (other / "Library/Logs/Quillpost/relay.log").string() +
                       "\n--home is set, so launchctl was not called. Load it with: launchctl bootstrap gui/" +
                       std::to_string(getuid()) + " " + otherPlist + "\n" + fdaLine(realBinary()));
  EXPECT_TRUE(fs::exists(otherPlist));
  EXPECT_FALSE(loaded().contains(job()));

  r = q({"--home", other.string(), "relay", "uninstall"});
  EXPECT_EQ(r.exitCode, 0);
  EXPECT_EQ(r.out, "Removed " + otherPlist + "\n--home is set, so launchctl was not called.\n");
  EXPECT_FALSE(fs::exists(otherPlist));
}

TEST_F(Agent, InstallBeforePairingExits78AndWritesNothing) {
  RunResult r = q({"relay", "install"});
  EXPECT_EQ(r.exitCode, 78);
  EXPECT_EQ(r.err, "error: pair this Mac first: quillpost relay pair <CODE>\n");
  EXPECT_FALSE(fs::exists(agentPlist()));
  EXPECT_FALSE(fs::exists(home() / "Library/Logs/Quillpost"));

  r = q({"relay", "install", "--service", "fax"});
  EXPECT_EQ(r.exitCode, 64);
  EXPECT_EQ(r.err, "error: --service is sms, imessage or auto\n");
  r = q({"relay", "install", "now"});
  EXPECT_EQ(r.exitCode, 64);
  EXPECT_TRUE(startsWith(r.err, "error: unexpected \"now\"\n\nUsage: quillpost relay install")) << r.err;
}

TEST_F(Agent, TheFormerProductsAgentIsRemoved) {
  pair();
  writeText(legacyPlist(),
            "<?xml version=\"1.0\"?><plist version=\"1.0\"><dict><key>Label</key>"
            "<string>app.ferrylink.relay</string></dict></plist>\n");
  scenario::RunSpec call;
  call.program = sim().path("/bin/launchctl").string();
  call.args = {"bootstrap", "gui/" + std::to_string(getuid()), legacyPlist().string()};
  for (const auto& [k, v] : sim().environment()) call.env[k] = v;
  ASSERT_EQ(scenario::run(call).exitCode, 0);
  ASSERT_TRUE(loaded().contains(job("app.ferrylink.relay")));

  RunResult r = q({"relay", "install"});
  ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
  EXPECT_TRUE(startsWith(r.out, "Removed the old Ferrylink LaunchAgent (app.ferrylink.relay).\nInstalled ")) << r.out;
  EXPECT_FALSE(fs::exists(legacyPlist()));
  EXPECT_FALSE(loaded().contains(job("app.ferrylink.relay")));
  EXPECT_TRUE(loaded().contains(job()));

  // Only the former product's agent left: uninstall says just that.
  r = q({"relay", "uninstall"});
  EXPECT_EQ(r.out, "Removed " + agentPlist().string() + "\n");
  writeText(legacyPlist(), "<plist/>");
  r = q({"relay", "uninstall"});
  EXPECT_EQ(r.exitCode, 0);
  EXPECT_EQ(r.out, "Removed the old Ferrylink LaunchAgent (app.ferrylink.relay).\n");
  r = q({"relay", "uninstall"});
  EXPECT_EQ(r.out, "The relay LaunchAgent is not installed.\n");
  EXPECT_FALSE(loaded().contains(job()));
}

TEST_F(Agent, FragileFoldersAreWarnedAboutAndMarkupInThePathIsEscaped) {
  pair();
  std::string exe = binaryAt(fs::path(tmp_.path()) / "Downloads" / "Tom & <Jerry's> \"bin\"" / "quillpost");
  std::string folder = fs::path(exe).parent_path().string();
  RunResult r = q({"relay", "install"}, {}, exe);
  ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
  std::string warning = "warning: quillpost is in " + folder +
                        ". Move it to /usr/local/bin or ~/bin first, or the LaunchAgent breaks when that folder is "
                        "cleaned.\n";
  // Said once, even where the path holds two fragile places (/tmp/ and /Downloads/).
  EXPECT_EQ(r.err, warning);
  EXPECT_TRUE(endsWith(r.out, fdaLine(exe))) << r.out;

  std::string text = readText(agentPlist());
  EXPECT_NE(text.find("Tom &amp; &lt;Jerry&#39;s&gt; &#34;bin&#34;"), std::string::npos) << text;
  expectPlutilAccepts();
  Json plist = plistAsRead();
  if (!plist.is_null()) {
    EXPECT_EQ(plist["ProgramArguments"][0], exe);
  }
  EXPECT_EQ(loaded()[job()]["program"][0], exe);
}

// Homebrew keeps each version in its own Cellar folder and removes the old
// one at `brew upgrade`: the job runs opt/'s link, which follows the upgrade.
TEST_F(Agent, AHomebrewInstallRecordsTheLinkThatOutlivesAnUpgrade) {
  pair();
  fs::path prefix = fs::path(tmp_.path()) / "homebrew";
  std::string cellarBinary = binaryAt(prefix / "Cellar/quillpost/1.3.0/bin/quillpost");
  fs::create_directories(prefix / "opt");
  fs::create_directory_symlink("../Cellar/quillpost/1.3.0", prefix / "opt/quillpost");
  fs::create_directories(prefix / "bin");
  fs::create_symlink("../Cellar/quillpost/1.3.0/bin/quillpost", prefix / "bin/quillpost");
  std::string stable = (prefix / "opt/quillpost/bin/quillpost").string();

  // Run as a user runs it, through the bin/ link on their PATH.
  RunResult r = q({"relay", "install"}, {}, (prefix / "bin/quillpost").string());
  ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
  EXPECT_EQ(r.err, pathWarning(cellarBinary));
  // The grant is for the file itself.
  EXPECT_TRUE(endsWith(r.out, fdaLine(cellarBinary))) << r.out;
  expectPlutilAccepts();
  Json plist = plistAsRead();
  if (!plist.is_null()) {
    EXPECT_EQ(plist["ProgramArguments"][0], stable);
  }
  EXPECT_EQ(loaded()[job()]["program"][0], stable);

  // The upgrade: a new version folder, opt/ moved to it, the old one gone.
  // The recorded program still starts.
  binaryAt(prefix / "Cellar/quillpost/1.4.0/bin/quillpost");
  fs::remove(prefix / "opt/quillpost");
  fs::create_directory_symlink("../Cellar/quillpost/1.4.0", prefix / "opt/quillpost");
  fs::remove_all(prefix / "Cellar/quillpost/1.3.0");
  scenario::RunSpec call;
  call.program = loaded()[job()]["program"][0];
  call.args = {"--version"};
  for (const auto& [k, v] : sim().environment()) call.env[k] = v;
  r = scenario::run(call);
  EXPECT_EQ(r.exitCode, 0) << r.err;
  EXPECT_TRUE(startsWith(r.out, "quillpost ")) << r.out;

  // A version that opt/ does not lead to is recorded as it is.
  std::string older = binaryAt(prefix / "Cellar/quillpost/1.2.0/bin/quillpost");
  r = q({"relay", "install"}, {}, older);
  ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
  EXPECT_EQ(loaded()[job()]["program"][0], older);
}

// macOS guards ~/Documents and ~/Desktop per program: a LaunchAgent cannot
// start a binary kept there until that binary has a grant.
TEST_F(Agent, ProtectedHomeFoldersAreWarnedAbout) {
  pair();
  for (const char* folder : {"Documents", "Desktop"}) {
    SCOPED_TRACE(folder);
    std::string exe = binaryAt(home() / folder / "tools" / "quillpost");
    RunResult r = q({"relay", "install"}, {}, exe);
    ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
    EXPECT_EQ(r.err, pathWarning(exe) + "warning: quillpost is in " + fs::path(exe).parent_path().string() +
                         ", which macOS protects: the LaunchAgent cannot read it there without a grant. Move it to "
                         "/usr/local/bin or ~/bin first.\n");
    EXPECT_TRUE(endsWith(r.out, fdaLine(exe))) << r.out;
  }
  // Elsewhere in the home, and a folder of that name outside it, are fine.
  for (const fs::path& where : {home() / "bin" / "quillpost", fs::path(tmp_.path()) / "Documents" / "quillpost"}) {
    RunResult r = q({"relay", "install"}, {}, binaryAt(where));
    ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
    EXPECT_EQ(r.err.find("macOS protects"), std::string::npos) << r.err;
  }
}

// The relay that launchd starts is refused chat.db while the terminal is
// not: its log names the exact binary that needs the grant.
TEST_F(Agent, ARefusedLaunchAgentRelayNamesItsBinaryInItsLog) {
  pair();
  ASSERT_EQ(q({"relay", "install"}).exitCode, 0);
  std::string program = loaded()[job()]["program"][0];
  ASSERT_TRUE(sim().editScenario(
      {{"grants", {{"terminal", {{"fullDiskAccess", true}}}, {program, {{"fullDiskAccess", false}}}}}}));
  // Started as launchd starts the job: its program, its label in XPC_SERVICE_NAME
  // and the job's environment.
  scenario::RunSpec call;
  call.program = program;
  call.args = {"relay", "run"};
  for (const auto& [k, v] : sim().environment()) call.env[k] = v;
  call.env["XPC_SERVICE_NAME"] = "app.quillpost.relay";
  call.env["QUILLPOST_LAUNCHD"] = "1";
  call.timeout = std::chrono::seconds(60);
  scenario::Process agent(call);
  ASSERT_TRUE(agent.started());
  std::string line = "macOS asks Full Disk Access for the program the LaunchAgent runs, " + program +
                     ": turn it on in System Settings > Privacy & Security > Full Disk Access (a terminal's grant "
                     "does not count for it).";
  bool said = agent.waitForOutput(
      [&](const std::string& out, const std::string& err) { return (out + err).find(line) != std::string::npos; },
      std::chrono::seconds(20));
  agent.signal(SIGTERM);
  RunResult r = agent.wait();
  EXPECT_TRUE(said) << r.out << r.err;
  EXPECT_NE((r.out + r.err).find("cannot read chat.db (no access to chat.db: Error: unable to open database"),
            std::string::npos)
      << r.err;

  // The same relay run in the terminal reads chat.db and says nothing of the kind.
  call.env.erase("XPC_SERVICE_NAME");
  call.env.erase("QUILLPOST_LAUNCHD");
  scenario::Process byHand(call);
  ASSERT_TRUE(byHand.started());
  byHand.waitForOutput(
      [](const std::string& out, const std::string& err) {
        return (out + err).find("cannot read chat.db") != std::string::npos;
      },
      std::chrono::seconds(3));
  byHand.signal(SIGTERM);
  r = byHand.wait();
  EXPECT_EQ((r.out + r.err).find("cannot read chat.db"), std::string::npos) << r.err;
}

TEST_F(Agent, TheBuildFolderIsNotWarnedAbout) {
  pair();
  RunResult r = q({"relay", "install"});
  ASSERT_EQ(r.exitCode, 0);
  if (realBinary().find("/tmp/") == std::string::npos) {
    EXPECT_EQ(r.err, "");
  }
}

TEST_F(Agent, PairingRestartsAnInstalledAgentAndAFailedBootstrapIsAnError) {
  pair();
  ASSERT_EQ(q({"relay", "install"}).exitCode, 0);
  ASSERT_EQ(loaded()[job()]["runs"], 1);
  RunResult r = q({"relay", "pair", server().createPairingCode(), "--force"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_TRUE(endsWith(r.out, "\nThe installed relay was restarted with the new pairing.\n")) << r.out;
  EXPECT_EQ(loaded()[job()]["runs"], 2);

  // launchctl's own words, for a refusal and for a Mac with no GUI login
  // session (over SSH), where the gui domain does not exist.
  struct Case {
    Json launchd;
    std::string said;
  } cases[] = {
      {{{"bootstrapError", 5}},
       "Bootstrap failed: 5: Input/output error\nTry re-running the command as root for richer errors.\n"},
      {{{"bootstrapError", nullptr}, {"guiSession", false}},
       "Bootstrap failed: 125: Domain does not support specified action\n"},
  };
  for (const auto& c : cases) {
    Json launchd = c.launchd;
    launchd["teardownMs"] = 0;
    ASSERT_TRUE(sim().editScenario(Json{{"launchd", launchd}}));
    r = q({"relay", "install"});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(r.err, pathWarning() + "error: launchctl bootstrap failed: " + c.said);
  }
}

// launchctl bootout returns while launchd is still tearing the job down, and
// a bootstrap in that window fails with error 5: each reload waits it out.
TEST_F(Agent, ReloadsWaitUntilLaunchdHasRemovedTheOldJob) {
  pair();
  ASSERT_TRUE(sim().editScenario({{"launchd", {{"teardownMs", 1500}}}}));
  ASSERT_EQ(q({"relay", "install"}).exitCode, 0);
  RunResult r = q({"relay", "install"});
  EXPECT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(loaded()[job()]["state"], "running") << loaded().dump();
  EXPECT_FALSE(loaded()[job()].contains("tearingDownUntil")) << loaded().dump();

  // Pairing's restart falls back to a reload when kickstart finds no job,
  // here because it is still being torn down.
  scenario::RunSpec bootout;
  bootout.program = sim().path("/bin/launchctl").string();
  bootout.args = {"bootout", job()};
  for (const auto& [k, v] : sim().environment()) bootout.env[k] = v;
  ASSERT_EQ(scenario::run(bootout).exitCode, 0);
  r = q({"relay", "pair", server().createPairingCode(), "--force"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_TRUE(endsWith(r.out, "\nThe installed relay was restarted with the new pairing.\n")) << r.out;
  EXPECT_EQ(loaded()[job()]["state"], "running") << loaded().dump();

  // A job that never goes: the real failure, once the bound has passed.
  ASSERT_TRUE(sim().editScenario({{"launchd", {{"teardownMs", 600000}}}}));
  auto started = std::chrono::steady_clock::now();
  r = q({"relay", "install"});
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_EQ(r.err, pathWarning() +
                       "error: launchd was still removing the previous app.quillpost.relay after 10 s; launchctl "
                       "bootstrap failed: Bootstrap failed: 5: Input/output error\n"
                       "Try re-running the command as root for richer errors.\n");
  EXPECT_GE(std::chrono::steady_clock::now() - started, std::chrono::seconds(9));

  // Ctrl-C ends the wait at once.
  scenario::RunSpec install;
  install.args = {"relay", "install"};
  for (const auto& [k, v] : sim().environment()) install.env[k] = v;
  install.env["TERM_PROGRAM"] = "";
  scenario::Process running(install);
  ASSERT_TRUE(running.started());
  std::this_thread::sleep_for(std::chrono::milliseconds(800));
  started = std::chrono::steady_clock::now();
  running.signal(SIGINT);
  r = running.wait();
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(3));
  EXPECT_EQ(r.exitCode, 130);
  EXPECT_EQ(r.err, pathWarning() + "error: interrupted\n");
}

// The application's relay holds the lock when the LaunchAgent starts its own:
// that relay stops in a way KeepAlive (SuccessfulExit false) does not restart.
TEST_F(Agent, AnAgentRelayThatFindsAnotherRelayIsNotRestartedInALoop) {
  pair();
  fs::create_directories(configDir());
  Fd held(::open((configDir() / "relay.lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600));
  ASSERT_TRUE(held.valid());
  ASSERT_EQ(::flock(held.get(), LOCK_EX | LOCK_NB), 0);
  ASSERT_EQ(::write(held.get(), "app\n", 4), 4);
  ASSERT_TRUE(sim().editScenario({{"launchd", {{"exec", true}, {"throttleMs", 100}, {"maxRuns", 8}}}}));
  ASSERT_EQ(q({"relay", "install"}).exitCode, 0);

  // Settled: stopped for good, or restarted at least twice.
  Json agent;
  for (auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
       std::chrono::steady_clock::now() < until; std::this_thread::sleep_for(std::chrono::milliseconds(100))) {
    agent = loaded()[job()];
    if (agent.value("state", "") == "not running" || agent.value("runs", 0) >= 3) break;
  }
  EXPECT_EQ(agent.value("state", ""), "not running") << agent.dump();
  EXPECT_EQ(agent.value("runs", 0), 1) << agent.dump();
  EXPECT_EQ(agent.value("lastExit", -1), 0) << agent.dump();
  EXPECT_NE(readText(logPath()).find("another quillpost relay is already running"), std::string::npos)
      << readText(logPath());
  EXPECT_EQ(q({"relay", "uninstall"}).exitCode, 0);
}

// A tool that fails without a word still has its failure named: the exit
// status, or why it could not be started at all.
TEST_F(Agent, APlutilThatSaysNothingStillHasItsFailureNamed) {
  pair();
  fs::path plutil = sim().path("/usr/bin/plutil");
  fs::remove(plutil);
  writeText(plutil, "#!/bin/sh\nexit 3\n");
  fs::permissions(plutil, fs::perms::owner_all);
  RunResult r = q({"relay", "install"});
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_EQ(r.err, pathWarning() + "error: the LaunchAgent file is not valid: exit status 3\n");

  fs::remove(plutil);
  r = q({"relay", "install"});
  EXPECT_EQ(r.exitCode, 1);
  const std::string said = pathWarning() + "error: the LaunchAgent file is not valid: ";
  ASSERT_TRUE(startsWith(r.err, said)) << r.err;
  EXPECT_GT(trim(r.err.substr(said.size())).size(), 0u) << r.err;
}

}  // namespace
}  // namespace qp::setup_test
