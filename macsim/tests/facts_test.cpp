// The fact tools print real outputs chosen by the scenario.

#include <gtest/gtest.h>

#include <chrono>

#include "macsim_fixture.h"
#include "run_tool.h"
#include "sim_root.h"
#include "test_support.h"

namespace macsim {
namespace {

using test::runTool;

// Gives each test its own healthy Mac in a temporary directory, so a scenario edit in one test
// can't leak into another.
class FactsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto s = MacSim::create(dir_.dir() / "root");
    ASSERT_TRUE(s) << s.error();
    // sim_ is an optional because MacSim has no public constructor: it stays empty until create
    // succeeds. A failed assertion above ends SetUp, and GoogleTest then skips the test body, so
    // the bodies can dereference sim_ unchecked.
    sim_.emplace(std::move(*s));
  }
  // Starts the tool by its macOS path inside the root and passes the environment that points it at
  // that root. The tool is a separate process, so scenario edits reach it through what is stored
  // in the root.
  test::RunResult run(const char* macPath, const std::vector<std::string>& args) {
    return runTool(sim_->path(macPath), args, sim_->environment());
  }
  // Declared before sim_, so it is destroyed after it.
  test::TempDir dir_;
  std::optional<MacSim> sim_;
};

TEST_F(FactsTest, HealthyMacDefaults) {
  EXPECT_EQ(run("/usr/bin/sw_vers", {"-productVersion"}).out, "14.5\n");
  EXPECT_EQ(run("/usr/bin/sw_vers", {"-buildVersion"}).out, "23F79\n");
  EXPECT_EQ(run("/usr/sbin/scutil", {"--get", "ComputerName"}).out, readDataFile("scutil-get-ComputerName.txt"));
  EXPECT_EQ(run("/usr/bin/pmset", {"-g", "batt"}).out, readDataFile("pmset-batt-charging.txt"));
  EXPECT_EQ(run("/sbin/route", {"-n", "get", "default"}).out, readDataFile("route-get-default-en0.txt"));
  EXPECT_EQ(run("/usr/sbin/networksetup", {"-listallhardwareports"}).out,
            readDataFile("networksetup-listallhardwareports-2020.txt"));
  EXPECT_EQ(run("/usr/sbin/sysctl", {"-n", "hw.model"}).out, "MacBookPro18,3\n");
  auto x = run("/usr/bin/xattr", {"-p", "com.apple.quarantine", sim_->path("/usr/bin/osascript").string()});
  EXPECT_EQ(x.exitCode, 1);
  EXPECT_NE(x.err.find("No such xattr: com.apple.quarantine"), std::string::npos);
}

TEST_F(FactsTest, ScenarioChoosesOtherMacs) {
  // The patch is merged, so keys not named here keep their healthy defaults. An empty string
  // stands for a value that is not set: computerName and hw.model below then give exit code 1 and
  // no output. The battery value is a fixture's file name without ".txt".
  ASSERT_TRUE(sim_->editScenario({{"macOSVersion", "10.14.6"},
                                  {"macOSBuild", "18G95"},
                                  {"battery", "pmset-batt-battery-discharging"},
                                  {"route", "none"},
                                  {"computerName", ""},
                                  {"quarantined", true},
                                  {"sysctl", {{"hw.model", ""}}}}));
  // Byte for byte the 10.14.6 fixture.
  EXPECT_EQ(run("/usr/bin/sw_vers", {}).out, readDataFile("sw_vers-10.14.6.txt"));
  EXPECT_EQ(run("/usr/bin/pmset", {"-g", "batt"}).out, readDataFile("pmset-batt-battery-discharging.txt"));
  // No default route: route.c warns and still exits 0; scutil's "not set"
  // goes to standard error.
  auto route = run("/sbin/route", {"-n", "get", "default"});
  EXPECT_EQ(route.exitCode, 0);
  EXPECT_EQ(route.out, "");
  EXPECT_EQ(route.err, "route: writing to routing socket: not in table\n");
  auto name = run("/usr/sbin/scutil", {"--get", "ComputerName"});
  EXPECT_EQ(name.exitCode, 1);
  EXPECT_EQ(name.out, "");
  EXPECT_EQ(name.err, "ComputerName: not set\n");
  auto model = run("/usr/sbin/sysctl", {"-n", "hw.model"});
  EXPECT_EQ(model.exitCode, 1);
  EXPECT_EQ(model.out, "");
  auto q = run("/usr/bin/xattr", {"-p", "com.apple.quarantine", sim_->path("/usr/bin/osascript").string()});
  EXPECT_EQ(q.exitCode, 0);
  EXPECT_FALSE(q.out.empty());
  // Files outside the fixture family are never printed.
  ASSERT_TRUE(sim_->editScenario({{"battery", "route-get-default-en0"}}));
  // The named fixture exists, since the route test above prints it, but it doesn't belong to
  // pmset, so the output is empty rather than another tool's text.
  EXPECT_EQ(run("/usr/bin/pmset", {"-g", "batt"}).out, "");
}

TEST_F(FactsTest, MessagesAppPlacesAndAutomationQuery) {
  namespace fs = std::filesystem;
  EXPECT_TRUE(fs::is_directory(sim_->path("/System/Applications/Messages.app")));
  // Moving the app also removes it from the old place; both halves are checked, because a leftover
  // copy would still be found there.
  ASSERT_TRUE(sim_->setMessagesApp(MessagesApp::applications));
  EXPECT_FALSE(fs::exists(sim_->path("/System/Applications/Messages.app")));
  EXPECT_TRUE(fs::is_directory(sim_->path("/Applications/Messages.app")));

  // The steps below depend on each other. While Messages is stopped, check answers -600 whatever
  // the permission is; once open has started it, the same check reaches the unanswered question
  // and gives -1744; ask then applies the prepared answer and gives 0.
  ASSERT_TRUE(sim_->editScenario({{"messagesRunning", false}, {"automation", "notAsked"}, {"automationAnswer", "allow"}}));
  EXPECT_EQ(run("/macsim/bin/aedetermine", {"running"}).out, "false\n");
  EXPECT_EQ(run("/macsim/bin/aedetermine", {"check"}).out, "-600\n");
  EXPECT_EQ(run("/usr/bin/open", {"-g", "-j", "-b", "com.apple.MobileSMS"}).exitCode, 0);
  EXPECT_EQ(run("/macsim/bin/aedetermine", {"check"}).out, "-1744\n");
  EXPECT_EQ(run("/macsim/bin/aedetermine", {"ask"}).out, "0\n");
  // The answer is written back to the scenario, which is how later tool processes come to know it.
  EXPECT_EQ(sim_->scenario()["automation"], "granted");
}

TEST_F(FactsTest, AutomationQuestionRefusedQuietlyAndAPromptThatTakesItsTime) {
  // With the quiet denial set, check gives the same -1744 as for a question not yet asked, so a
  // caller learns of the refusal only through ask.
  ASSERT_TRUE(sim_->editScenario({{"automation", "denied"}, {"automationQuietDenial", true}}));
  EXPECT_EQ(run("/macsim/bin/aedetermine", {"check"}).out, "-1744\n") << "a passive check hides the refusal";
  EXPECT_EQ(run("/macsim/bin/aedetermine", {"ask"}).out, "-1743\n");

  ASSERT_TRUE(
      sim_->editScenario({{"automation", "notAsked"}, {"automationAnswer", "deny"}, {"automationPromptMs", 300}}));
  auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(run("/macsim/bin/aedetermine", {"ask"}).out, "-1743\n");
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(300)) << "the prompt was up";
  // The second ask finds the stored denial and shows no prompt, so it must finish in less than the
  // 300 ms the prompt takes. The measured time includes starting the process.
  start = std::chrono::steady_clock::now();
  EXPECT_EQ(run("/macsim/bin/aedetermine", {"ask"}).out, "-1743\n");
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(300)) << "answered once, never again";
}

}  // namespace
}  // namespace macsim
