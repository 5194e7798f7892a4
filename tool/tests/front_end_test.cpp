// The front end from the outside: the real binary's exit codes, usage texts,
// JSON failure objects, --home handling and private settings files.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <map>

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
  std::string cfgDir = defaultConfigDir(b.path());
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
  std::string cfgDir = defaultConfigDir(home.path());
  EXPECT_NE(first.err.find("Moved your settings (config.json) from " + legacy + " to " + cfgDir +
                           ". The old folder is kept.\n"),
            std::string::npos)
      << first.err;
  EXPECT_TRUE(fs::exists(cfgDir + "/.migrated-from-ferrylink"));
  EXPECT_TRUE(fs::exists(legacy + "/config.json"));
  auto second = run(call);
  EXPECT_EQ(second.err.find("Moved your settings"), std::string::npos);
}

#if !defined(__APPLE__)
void writeFile(const std::string& path, const std::string& text,
               fs::perms mode = fs::perms::owner_read | fs::perms::owner_write) {
  fs::create_directories(fs::path(path).parent_path());
  std::ofstream(path) << text;
  fs::permissions(path, mode);
}

// Off a Mac the settings live under $XDG_CONFIG_HOME (default ~/.config);
// QUILLPOST_CONFIG_DIR still wins, and a simulated Mac keeps the macOS folder.
// Every candidate holds a saved key; logout clears it only in the folder used.
TEST(FrontEnd, SettingsFolderOffAMac) {
  struct Case {
    std::string name;
    std::map<std::string, std::string> env;  // "@" stands for the home folder
    std::string homeFlag;                    // relative to the home folder; empty: none
    std::string used;                        // relative to the home folder
  } cases[] = {
      {"default", {}, "", "/.config/quillpost"},
      {"XDG_CONFIG_HOME", {{"XDG_CONFIG_HOME", "@/xdg"}}, "", "/xdg/quillpost"},
      {"relative XDG_CONFIG_HOME is ignored", {{"XDG_CONFIG_HOME", "xdg"}}, "", "/.config/quillpost"},
      {"QUILLPOST_CONFIG_DIR first",
       {{"XDG_CONFIG_HOME", "@/xdg"}, {"QUILLPOST_CONFIG_DIR", "@/chosen"}},
       "",
       "/chosen"},
      {"--home moves it", {{"XDG_CONFIG_HOME", "@/xdg"}}, "/other", "/other/.config/quillpost"},
      {"simulated Mac",
       {{"XDG_CONFIG_HOME", "@/xdg"}, {"QUILLPOST_SYSTEM_ROOT", "@/root"}},
       "",
       "/Library/Application Support/Quillpost"},
  };
  const std::vector<std::string> candidates = {"/.config/quillpost", "/xdg/quillpost", "/chosen",
                                               "/other/.config/quillpost", "/Library/Application Support/Quillpost"};
  for (const auto& c : cases) {
    TempDir home;
    // The Mac folder, seen from the others, would be brought over: keep it apart.
    for (const auto& dir : candidates) {
      writeFile(home.path() + dir + "/config.json", R"({"server":"http://127.0.0.1:9","apiKey":"k-secret"})");
      writeFile(home.path() + dir + "/.copied-from-library", "{}\n");
    }
    RunSpec call;
    call.home = home.path();
    for (const auto& [k, v] : c.env) call.env[k] = v.starts_with("@") ? home.path() + v.substr(1) : v;
    call.args = {"logout"};
    if (!c.homeFlag.empty()) call.args.insert(call.args.begin(), "--home=" + home.path() + c.homeFlag);
    auto r = run(call);
    EXPECT_EQ(r.exitCode, 0) << c.name << ": " << r.err;
    for (const auto& dir : candidates) {
      bool cleared = slurp(home.path() + dir + "/config.json").find("k-secret") == std::string::npos;
      EXPECT_EQ(cleared, dir == c.used) << c.name << ": " << dir;
    }
  }
}

// Settings left where macOS keeps them are copied once into the new folder:
// private, never over a file already there, the old folder kept; a second run
// neither repeats the copy nor touches what it brought.
TEST(FrontEnd, MacSettingsAreCopiedOnce) {
  TempDir home;
  std::string from = home.path() + "/Library/Application Support/Quillpost";
  std::string to = home.path() + "/.config/quillpost";
  const std::string oldConfig = R"({"server":"http://127.0.0.1:9","apiKey":"old-key"})";
  writeFile(from + "/config.json", oldConfig, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
  writeFile(from + "/relay.json", R"({"token":"old-token"})");
  writeFile(from + "/.migrated-from-ferrylink", "{}\n");
  writeFile(to + "/relay.json", R"({"token":"new-token"})");
  // Former-product settings were already brought into the Mac folder: not again.
  writeFile(home.path() + "/Library/Application Support/Ferrylink/relay-state.json", "{}");

  RunSpec call;
  call.home = home.path();
  call.args = {"relay", "status"};
  auto first = run(call);
  EXPECT_EQ(
      first.err.find("Copied your settings (config.json) from " + from + " to " + to + ". The old folder is kept.\n"),
      0u)
      << first.err;
  EXPECT_EQ(first.err.find("Moved your settings"), std::string::npos) << first.err;
  EXPECT_EQ(slurp(to + "/config.json"), oldConfig);
  EXPECT_EQ(modeOf(to + "/config.json"), 0600u);
  EXPECT_EQ(slurp(to + "/relay.json"), R"({"token":"new-token"})");
  EXPECT_FALSE(fs::exists(to + "/relay-state.json"));
  EXPECT_FALSE(fs::exists(to + "/config.json.copying"));
  EXPECT_TRUE(fs::exists(to + "/.copied-from-library"));
  EXPECT_EQ(slurp(from + "/config.json"), oldConfig);
  EXPECT_EQ(everything(first).find("old-key"), std::string::npos);

  writeFile(from + "/config.json", R"({"apiKey":"changed"})");
  writeFile(to + "/relay.json", R"({"token":"kept"})");
  fs::remove(to + "/config.json");
  auto second = run(call);
  EXPECT_EQ(second.err.find("Copied your settings"), std::string::npos) << second.err;
  EXPECT_FALSE(fs::exists(to + "/config.json"));
  EXPECT_EQ(slurp(to + "/relay.json"), R"({"token":"kept"})");
}

// A copy that fails is told once and leaves no marker, so it is tried again.
TEST(FrontEnd, MacSettingsThatCannotBeReadAreWarnedAboutOnce) {
  TempDir home;
  std::string from = home.path() + "/Library/Application Support/Quillpost";
  fs::create_directories(from + "/config.json");  // a folder where the file should be
  RunSpec call;
  call.home = home.path();
  call.args = {"logout"};
  auto first = run(call);
  EXPECT_EQ(first.exitCode, 0) << first.err;
  EXPECT_TRUE(first.err.starts_with("warning: could not bring over the settings from " + from + ": ")) << first.err;
  auto second = run(call);
  EXPECT_EQ(second.err, "");
  EXPECT_FALSE(fs::exists(home.path() + "/.config/quillpost/.copied-from-library"));
}
#endif

}  // namespace
}  // namespace qp::scenario
