// The front end from the outside: the real binary's exit codes, usage texts,
// JSON failure objects, --home handling and private settings files.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>

#include "scenario_support.h"

namespace qp::scenario {
namespace {
namespace fs = std::filesystem;

std::string slurp(const std::string& path) {
  std::ifstream in(path);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

unsigned modeOf(const std::string& path) {
  struct stat st {};
  stat(path.c_str(), &st);
  return st.st_mode & 0777;
}

TEST(FrontEnd, ExitCodesAndTexts) {
  TempDir home;
  struct Case {
    std::vector<std::string> args;
    int code;
    std::string outPrefix;  // stdout starts with this
    std::string err;        // stderr exactly (when not "*")
  } cases[] = {
      {{}, 0, "quillpost: send and read texts through your own phone, and run the Mac relay.\n", ""},
      {{"help", "help"}, 0, "quillpost: send and read texts", ""},
      {{"version"}, 0, "quillpost " QP_PROJECT_VERSION "\n", ""},
      {{"--version"}, 0, "quillpost " QP_PROJECT_VERSION "\n", ""},
      {{"version", "--json"}, 0, "{\"version\":\"" QP_PROJECT_VERSION "\"}\n", ""},
      {{"--json", "version"}, 64, "", "error: unknown command \"--json\". Run `quillpost help`.\n"},
      {{"fly"}, 64, "", "error: unknown command \"fly\". Run `quillpost help`.\n"},
      {{"version", "--home"}, 64, "", "error: --home needs a value\n"},
      {{"relay"}, 0, "Usage: quillpost relay <command> [flags]\n", ""},
      {{"help", "relay", "pair"}, 0, "", ""},
      {{"login", "--json"},
       64,
       "{\"ok\":false,\"error\":{\"code\":\"usage\",\"message\":\"flag provided but not defined: -json\"}}\n",
       ""},
  };
  for (const auto& c : cases) {
    RunSpec call;
    call.args = c.args;
    call.home = home.path();
    auto r = run(call);
    std::string label = c.args.empty() ? "(none)" : c.args[0] + (c.args.size() > 1 ? " " + c.args[1] : "");
    EXPECT_EQ(r.exitCode, c.code) << label << "\n" << r.err;
    EXPECT_EQ(r.out.rfind(c.outPrefix, 0), 0u) << label << "\n" << r.out;
    if (c.err != "*") {
      EXPECT_EQ(r.err, c.err) << label;
    }
  }
  RunSpec help;
  help.args = {"help"};
  help.home = home.path();
  EXPECT_TRUE(
      run(help).out.ends_with("\nExit codes: 0 ok, 1 error, 2 wait timed out, 3 send not confirmed (may be "
                              "queued), 64 usage, 78 not set up, 130 interrupted.\n"));
}

TEST(FrontEnd, HomeFlagFormsAndPrivateFiles) {
  TempDir a, b;
  std::string cfgDir = b.path() + "/Library/Application Support/Quillpost";
  fs::create_directories(cfgDir);
  std::ofstream(cfgDir + "/config.json") << R"({"server":"http://127.0.0.1:9","apiKey":"k-secret"})";
  chmod((cfgDir + "/config.json").c_str(), 0644);
  RunSpec call;
  call.home = a.path();  // the flag wins over QUILLPOST_HOME
  call.args = {"--home=" + b.path(), "logout"};
  auto r = run(call);
  EXPECT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(modeOf(cfgDir + "/config.json"), 0600u);
  EXPECT_EQ(modeOf(cfgDir), 0755u);  // a folder the tool did not make keeps its mode
  EXPECT_EQ(slurp(cfgDir + "/config.json").find("k-secret"), std::string::npos);
  EXPECT_EQ(everything(r).find("k-secret"), std::string::npos);
}

// A settings folder others can write to (QUILLPOST_CONFIG_DIR=/tmp, say) is
// refused by every command that reads or writes there, and keeps its mode.
TEST(FrontEnd, SharedSettingsFolderIsRefusedAndKeepsItsMode) {
  TempDir home;
  std::string shared = home.path() + "/shared";
  fs::create_directories(shared);
  chmod(shared.c_str(), 01777);
  std::string refusal = "error: " + shared +
                        " is writable by other users; refusing to keep private files in it (chmod go-w " + shared +
                        ")\n";
  for (std::vector<std::string> args : {std::vector<std::string>{"logout"}, {"relay", "unpair"}, {"relay", "run"}}) {
    RunSpec call;
    call.home = home.path();
    call.env["QUILLPOST_CONFIG_DIR"] = shared;
    call.args = args;
    auto r = run(call);
    EXPECT_EQ(r.exitCode, 1) << args[0];
    EXPECT_EQ(r.err, refusal) << args[0];
    EXPECT_EQ(std::distance(fs::directory_iterator(shared), fs::directory_iterator()), 0) << args[0];
  }
  struct stat st {};
  stat(shared.c_str(), &st);
  EXPECT_EQ(st.st_mode & 07777, 01777u);
}

TEST(FrontEnd, FormerSettingsMoveOnceWithMarker) {
  TempDir home;
  std::string legacy = home.path() + "/Library/Application Support/Ferrylink";
  fs::create_directories(legacy);
  std::ofstream(legacy + "/config.json") << R"({"server":"https://example.test","apiKey":"old"})";
  RunSpec call;
  call.home = home.path();
  call.args = {"relay", "status"};
  auto first = run(call);
  std::string cfgDir = home.path() + "/Library/Application Support/Quillpost";
  EXPECT_NE(first.err.find("Moved your settings (config.json) from " + legacy + " to " + cfgDir +
                           ". The old folder is kept.\n"),
            std::string::npos)
      << first.err;
  EXPECT_TRUE(fs::exists(cfgDir + "/.migrated-from-ferrylink"));
  EXPECT_TRUE(fs::exists(legacy + "/config.json"));
  auto second = run(call);
  EXPECT_EQ(second.err.find("Moved your settings"), std::string::npos);
}

}  // namespace
}  // namespace qp::scenario
