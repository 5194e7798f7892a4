// launchctl's job record and plutil's real check of the property list.

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <thread>

#include "macsim_fixture.h"
#include "run_tool.h"
#include "sim_root.h"
#include "test_support.h"

namespace macsim {
namespace {

using test::runTool;

// A complete agent that the tests load as it is or edit by text replacement, so its exact strings
// matter. The program path holds "&amp;" on purpose: a real XML reader turns it into "&", which
// the print test looks for.
const char* kAgent =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
    "<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" \"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n"
    "<plist version=\"1.0\">\n"
    "<dict>\n"
    "\t<key>Label</key>\n"
    "\t<string>app.quillpost.relay</string>\n"
    "\t<key>ProgramArguments</key>\n"
    "\t<array>\n"
    "\t\t<string>/usr/local/bin/a&amp;b/quillpost</string>\n"
    "\t\t<string>relay</string>\n"
    "\t\t<string>run</string>\n"
    "\t</array>\n"
    "\t<key>KeepAlive</key>\n"
    "\t<dict>\n"
    "\t\t<key>SuccessfulExit</key>\n"
    "\t\t<false/>\n"
    "\t</dict>\n"
    "\t<key>ThrottleInterval</key>\n"
    "\t<integer>10</integer>\n"
    "</dict>\n"
    "</plist>\n";

class LaunchdTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto s = MacSim::create(dir_.dir() / "root");
    ASSERT_TRUE(s) << s.error();
    sim_.emplace(std::move(*s));
  }
  // Writes into the temporary directory, outside the simulated root, and replaces an earlier file
  // of the same name. The stream is a temporary, so it is closed and flushed at the end of its
  // statement, before a tool can read the file.
  std::string writePlist(const std::string& name, const std::string& content) {
    auto p = dir_.dir() / name;
    std::ofstream(p) << content;
    return p.string();
  }
  test::RunResult run(const char* macPath, const std::vector<std::string>& args) {
    return runTool(sim_->path(macPath), args, sim_->environment());
  }
  static std::string readData(const char* name) { return readDataFile(name); }
  test::TempDir dir_;
  std::optional<MacSim> sim_;
};

TEST_F(LaunchdTest, PlutilLintAcceptsAndRejectsForReal) {
  std::string good = writePlist("good.plist", kAgent);
  auto ok = run("/usr/bin/plutil", {"-lint", good});
  EXPECT_EQ(ok.exitCode, 0);
  EXPECT_EQ(ok.out, good + ": OK\n");

  struct Case {
    std::string text;
    std::string output;  // after "<path>: "
  } cases[] = {
      {"<plist version=\"1.0\">\n<dict>\n<string>x</string>\n</dict>\n</plist>\n",
       "Found non-key inside <dict> at line 3\n"},
      {"<plist version=\"1.0\">\n<dict>\n<key>Label</key>\n</dict>\n</plist>\n",
       "Value missing for key inside <dict> at line 4\n"},
      {"<plist version=\"1.0\">\n<dict>\n<key>Label</key>\n<string>a & b</string>\n</dict>\n</plist>\n",
       "Encountered unknown ampersand-escape sequence at line 4\n"},
      {"<plist version=\"1.0\">\n<dict>\n<key>N</key>\n<integer>ten</integer>\n</dict>\n</plist>\n",
       "Encountered misformatted integer at line 4\n"},
      {"<plist version=\"1.0\">\n<dict>\n<key>N</key>\n<string>x</dict>\n</plist>\n",
       "Encountered mismatched tag at line 4\n"},
      {"<plist version=\"1.0\">\n<dict>\n<key>N</key>\n<string>x</string>\n", "Encountered unexpected EOF at line 5\n"},
  };
  for (const auto& c : cases) {
    std::string p = writePlist("bad.plist", c.text);
    auto r = run("/usr/bin/plutil", {"-lint", p});
    EXPECT_EQ(r.exitCode, 1) << c.text;
    EXPECT_EQ(r.out, p + ": " + c.output) << c.text;
  }
}

TEST_F(LaunchdTest, JobsAreRememberedAcrossCommands) {
  std::string plist = writePlist("app.quillpost.relay.plist", kAgent);
  const std::string job = "gui/501/app.quillpost.relay";

  auto missing = run("/bin/launchctl", {"print", job});
  EXPECT_EQ(missing.exitCode, 113);
  EXPECT_EQ(missing.err, "Could not find service \"app.quillpost.relay\" in domain for user gui: 501\n");
  // The commands differ for a job that isn't loaded: bootout gives 3, while print and kickstart
  // give 113.
  EXPECT_EQ(run("/bin/launchctl", {"bootout", job}).exitCode, 3);
  EXPECT_EQ(run("/bin/launchctl", {"kickstart", "-k", job}).exitCode, 113);

  ASSERT_EQ(run("/bin/launchctl", {"bootstrap", "gui/501", plist}).exitCode, 0);
  EXPECT_EQ(run("/bin/launchctl", {"bootstrap", "gui/501", plist}).exitCode, 5);  // already loaded
  auto printed = run("/bin/launchctl", {"print", job});
  EXPECT_EQ(printed.exitCode, 0);
  EXPECT_NE(printed.out.find("\n    state = running\n"), std::string::npos) << printed.out;
  EXPECT_NE(printed.out.find("/usr/local/bin/a&b/quillpost"), std::string::npos) << printed.out;
  EXPECT_EQ(run("/bin/launchctl", {"kickstart", "-k", job}).exitCode, 0);
  // The load at bootstrap counted as the first run, and kickstart -k made the second.
  EXPECT_NE(run("/bin/launchctl", {"print", job}).out.find("runs = 2"), std::string::npos);

  // bootout returns before launchd has torn the job down: until then print
  // still finds it and bootstrap fails as on macOS.
  ASSERT_TRUE(sim_->editScenario({{"launchd", {{"teardownMs", 800}}}}));
  // The 800 ms teardown starts here, and the checks up to the failing bootstrap must finish within
  // it. In that time print still answers 0 with "not running", while bootout and kickstart already
  // treat the job as gone.
  ASSERT_EQ(run("/bin/launchctl", {"bootout", job}).exitCode, 0);
  auto tearing = run("/bin/launchctl", {"print", job});
  EXPECT_EQ(tearing.exitCode, 0);
  EXPECT_NE(tearing.out.find("\n    state = not running\n"), std::string::npos) << tearing.out;
  EXPECT_EQ(run("/bin/launchctl", {"bootout", job}).exitCode, 3);
  EXPECT_EQ(run("/bin/launchctl", {"kickstart", "-k", job}).exitCode, 113);
  auto busy = run("/bin/launchctl", {"bootstrap", "gui/501", plist});
  EXPECT_EQ(busy.exitCode, 5);
  EXPECT_EQ(busy.err, readData("launchctl-bootstrap-5-io-error.txt"));
  // 900 ms is longer than the 800 ms teardown, so the job is gone from print and its label is free
  // to be loaded again.
  std::this_thread::sleep_for(std::chrono::milliseconds(900));
  EXPECT_EQ(run("/bin/launchctl", {"print", job}).exitCode, 113);
  EXPECT_EQ(run("/bin/launchctl", {"bootstrap", "gui/501", plist}).exitCode, 0);

  // launchd refuses a file it cannot read as a property list.
  std::string broken = writePlist("broken.plist", "<plist><dict><key>Label</key></dict></plist>");
  // The label in the loaded agent is still in use, but this file has a key without a value, so it
  // fails as a property list.
  auto r = run("/bin/launchctl", {"bootstrap", "gui/501", broken});
  EXPECT_EQ(r.exitCode, 5);
  EXPECT_EQ(r.err, "Bootstrap failed: 5: Input/output error\nTry re-running the command as root for richer errors.\n");
}

// Without a login session (over SSH on a headless Mac) there is no gui domain.
TEST_F(LaunchdTest, AHeadlessSessionHasNoGuiDomain) {
  std::string plist = writePlist("app.quillpost.relay.plist", kAgent);
  ASSERT_TRUE(sim_->editScenario({{"launchd", {{"guiSession", false}}}}));
  // The plist is valid and would load in a normal session, so the 125 comes from the missing
  // domain. It differs from the 5 given for a label in use or an unreadable file.
  auto r = run("/bin/launchctl", {"bootstrap", "gui/501", plist});
  EXPECT_EQ(r.exitCode, 125);
  EXPECT_EQ(r.err, "Bootstrap failed: 125: Domain does not support specified action\n");
  EXPECT_EQ(run("/bin/launchctl", {"print", "gui/501/app.quillpost.relay"}).exitCode, 113);
}

// launchd runs the program and restarts it as KeepAlive says: with
// SuccessfulExit false, after every failing exit, ThrottleInterval apart.
TEST_F(LaunchdTest, TheProgramRunsAndIsRestartedAsKeepAliveSays) {
  struct Case {
    const char* script;
    // How many runs are expected before the job rests: "exit 3" fails each time and is restarted
    // up to the maxRuns of 3, while "exit 0" is a successful exit and ends after one.
    int runs;
    const char* lastExit;
  } cases[] = {{"exit 3", 3, "3"}, {"exit 0", 1, "0"}};
  const std::string job = "gui/501/app.quillpost.relay";
  for (const auto& c : cases) {
    std::string agent = kAgent;
    // Turns the agent into /bin/sh -c "<script>". The search uses the escaped spelling because the
    // replacement works on the XML text. If kAgent changes and a piece is no longer found, replace
    // throws std::out_of_range rather than leaving the agent unedited.
    agent.replace(agent.find("/usr/local/bin/a&amp;b/quillpost"),
                  std::string("/usr/local/bin/a&amp;b/quillpost").size(), "/bin/sh");
    agent.replace(agent.find("<string>relay</string>"), std::string("<string>relay</string>").size(),
                  "<string>-c</string>");
    agent.replace(agent.find("<string>run</string>"), std::string("<string>run</string>").size(),
                  std::string("<string>") + c.script + "</string>");
    std::string plist = writePlist("exec.plist", agent);
    // exec makes launchctl really start the program. throttleMs replaces the agent's 10 second
    // ThrottleInterval to keep the test short, and a teardown of 0 lets the next case load the
    // same label right after bootout.
    ASSERT_TRUE(
        sim_->editScenario({{"launchd", {{"exec", true}, {"throttleMs", 50}, {"maxRuns", 3}, {"teardownMs", 0}}}}));
    ASSERT_EQ(run("/bin/launchctl", {"bootstrap", "gui/501", plist}).exitCode, 0);
    std::string out;
    // Polls for up to 5 seconds, 100 times 50 ms, plus the time the print commands take. The first
    // "not running" is taken as final, so the job must not show that state in the pause between
    // restarts; otherwise the failing script could be read at one run instead of three.
    for (int i = 0; i < 100; ++i) {
      out = run("/bin/launchctl", {"print", job}).out;
      if (out.find("state = not running") != std::string::npos) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    // The newlines on both sides keep a count of 1 from matching 10 or more.
    EXPECT_NE(out.find("\n    runs = " + std::to_string(c.runs) + "\n"), std::string::npos) << c.script << out;
    EXPECT_NE(out.find(std::string("\n    last exit code = ") + c.lastExit + "\n}\n"), std::string::npos)
        << c.script << out;
    EXPECT_EQ(out.find("pid = "), std::string::npos) << out;
    // Both cases use the same label, so the next bootstrap would fail with 5 if this job stayed
    // loaded.
    ASSERT_EQ(run("/bin/launchctl", {"bootout", job}).exitCode, 0);
  }
}

}  // namespace
}  // namespace macsim
