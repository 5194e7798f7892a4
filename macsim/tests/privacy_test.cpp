// Privacy grants per program: the sqlite3 and Automation stand-ins ask for
// the grant of the program macOS holds responsible (the terminal, the
// LaunchAgent's binary, the application), and sqlite3 refuses only Messages'
// database.

#include <gtest/gtest.h>

#include <fstream>

#include "macsim_fixture.h"
#include "run_tool.h"
#include "sim_root.h"
#include "test_support.h"

namespace macsim {
namespace {

using test::runTool;

constexpr const char* kLabel = "app.quillpost.relay";

class Privacy : public ::testing::Test {
 protected:
  void SetUp() override {
    auto s = MacSim::create(dir_.dir() / "root");
    ASSERT_TRUE(s) << s.error();
    sim_.emplace(std::move(*s));
  }
  // `as`: "" for a terminal, else the launchd label the job runs under.
  test::RunResult run(const char* macPath, const std::vector<std::string>& args, const std::string& as = "") {
    auto env = sim_->environment();
    env.emplace_back("XPC_SERVICE_NAME", as);
    return runTool(sim_->path(macPath), args, env);
  }
  test::RunResult query(const std::string& as = "") {
    return run("/usr/bin/sqlite3",
               {"-init", "/dev/null", "-readonly", "-cmd", ".timeout 5000", sim_->chatDB().string(),
                "SELECT COUNT(*) FROM message;"},
               as);
  }
  // Loads a LaunchAgent whose job runs `program`.
  void loadAgent(const std::string& program) {
    std::filesystem::path plist = dir_.dir() / "agent.plist";
    std::ofstream(plist) << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\">\n<dict>\n"
                            "<key>Label</key><string>"
                         << kLabel << "</string>\n<key>ProgramArguments</key>\n<array><string>" << program
                         << "</string><string>relay</string><string>run</string></array>\n</dict>\n</plist>\n";
    auto r = run("/bin/launchctl", {"bootstrap", "gui/501", plist.string()});
    ASSERT_EQ(r.exitCode, 0) << r.err;
  }
  std::string refusal(const std::string& db) const {
    return "Error: unable to open database \"" + db + "\": authorization denied\n";
  }
  test::TempDir dir_;
  std::optional<MacSim> sim_;
};

TEST_F(Privacy, WithoutFullDiskAccessOnlyMessagesDatabaseIsRefused) {
  ASSERT_TRUE(sim_->editScenario({{"fullDiskAccess", false}}));
  auto version = run("/usr/bin/sqlite3", {"--version"});
  EXPECT_EQ(version.exitCode, 0) << version.err;
  EXPECT_TRUE(version.out.starts_with("3.")) << version.out;

  std::filesystem::path other = dir_.dir() / "notes.db";
  auto elsewhere = run("/usr/bin/sqlite3", {other.string(), "SELECT 41 + 1;"});
  EXPECT_EQ(elsewhere.exitCode, 0) << elsewhere.err;
  EXPECT_EQ(elsewhere.out, "42\n");

  // Any spelling of a file under ~/Library/Messages names the path as given.
  std::string messages = (sim_->home() / "Library/Messages").string();
  for (const std::string& db : {sim_->chatDB().string(), messages + "/../Messages/chat.db",
                                "file:" + sim_->chatDB().string() + "?mode=ro", messages + "/chat.db-wal-copy"}) {
    auto r = run("/usr/bin/sqlite3", {"-init", "/dev/null", "-json", db, "SELECT 1;"});
    EXPECT_EQ(r.exitCode, 1) << db;
    EXPECT_EQ(r.err, refusal(db));
    EXPECT_EQ(r.out, "");
  }
}

TEST_F(Privacy, GrantsArePerProgram) {
  std::string agentBinary = "/usr/local/bin/quillpost";
  loadAgent(agentBinary);
  // The terminal has the grant; the LaunchAgent's binary does not.
  ASSERT_TRUE(sim_->editScenario(
      {{"grants", {{"terminal", {{"fullDiskAccess", true}}}, {agentBinary, {{"fullDiskAccess", false}}}}}}));
  EXPECT_EQ(query().exitCode, 0) << query().err;
  auto refused = query(kLabel);
  EXPECT_EQ(refused.exitCode, 1);
  EXPECT_EQ(refused.err, refusal(sim_->chatDB().string()));

  // An exact path wins over its kind; the kind over the key for every program.
  ASSERT_TRUE(sim_->editScenario({{"fullDiskAccess", false},
                                  {"grants",
                                   {{"terminal", nullptr},
                                    {"launchAgent", {{"fullDiskAccess", false}}},
                                    {agentBinary, {{"fullDiskAccess", true}}}}}}));
  EXPECT_EQ(query(kLabel).exitCode, 0) << query(kLabel).err;
  EXPECT_EQ(query().exitCode, 1) << "the terminal falls back to every program's key";
  ASSERT_TRUE(sim_->editScenario({{"fullDiskAccess", true}, {"grants", {{agentBinary, nullptr}}}}));
  EXPECT_EQ(query(kLabel).exitCode, 1) << "the kind applies to any LaunchAgent binary";
  EXPECT_EQ(query().exitCode, 0);
}

TEST_F(Privacy, ABundleIsResponsibleForWhatItStarts) {
  // A shell inside an application bundle starts sqlite3, as the app starts the relay.
  std::filesystem::path bundle = dir_.dir() / "Applications/Quillpost.app";
  std::filesystem::path shell = bundle / "Contents/MacOS/sh";
  std::filesystem::create_directories(shell.parent_path());
  std::filesystem::copy_file("/bin/sh", shell);
  ASSERT_TRUE(sim_->editScenario({{"grants", {{bundle.string(), {{"fullDiskAccess", false}}}}}}));
  std::string sqlite = sim_->path("/usr/bin/sqlite3").string();
  std::string line = "'" + sqlite + "' '" + sim_->chatDB().string() + "' 'SELECT 1;'; exit $?";
  auto env = sim_->environment();
  env.emplace_back("XPC_SERVICE_NAME", "");
  auto fromApp = runTool(shell.string(), {"-c", line}, env);
  EXPECT_EQ(fromApp.exitCode, 1);
  EXPECT_EQ(fromApp.err, refusal(sim_->chatDB().string()));
  auto fromTerminal = runTool("/bin/sh", {"-c", line}, env);
  EXPECT_EQ(fromTerminal.exitCode, 0) << fromTerminal.err;
}

TEST_F(Privacy, AReadRefusedAfterTheOpen) {
  // macOS can let the file open and refuse the first statement instead.
  ASSERT_TRUE(sim_->editScenario({{"fullDiskAccess", false}, {"chatDBRefusal", "read"}}));
  auto r = query();
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_EQ(r.err, readDataFile("sqlite3-prepare-authorization-denied-modelled.txt"));
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(run("/usr/bin/sqlite3", {sim_->chatDB().string()}).exitCode, 0) << "opening alone works";
}

TEST_F(Privacy, AutomationIsAskedPerProgram) {
  std::string agentBinary = "/usr/local/bin/quillpost";
  loadAgent(agentBinary);
  ASSERT_TRUE(sim_->editScenario(
      {{"automationAnswer", "deny"},
       {"grants", {{"terminal", {{"automation", "granted"}}}, {"launchAgent", {{"automation", "notAsked"}}}}}}));
  EXPECT_EQ(run("/macsim/bin/aedetermine", {"check"}).out, "0\n");
  EXPECT_EQ(run("/macsim/bin/aedetermine", {"check"}, kLabel).out, "-1744\n");
  EXPECT_EQ(run("/macsim/bin/aedetermine", {"ask"}, kLabel).out, "-1743\n");
  // The answer is the LaunchAgent's alone.
  nlohmann::json sc = sim_->scenario();
  EXPECT_EQ(sc["grants"]["launchAgent"]["automation"], "denied");
  EXPECT_EQ(sc["grants"]["terminal"]["automation"], "granted");
  EXPECT_FALSE(sc.contains("automation"));
  EXPECT_EQ(run("/macsim/bin/aedetermine", {"check"}).out, "0\n");
}

}  // namespace
}  // namespace macsim
