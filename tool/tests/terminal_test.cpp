// What a person at a terminal meets: hostile bytes kept off the screen, a
// standard output that fails, help without a home folder.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "account_test_base.h"
#include "scenario_support.h"

namespace qp {
namespace {

using scenario::RunResult;
using scenario::RunSpec;

// An OSC 52 clipboard write, a screen clear and a C1 CSI.
const std::string kHostile =
    "hi \x1b]52;c;aGVsbG8=\x07 \x1b[2J \xC2\x9B"
    "31m end";

class Terminal : public AccountTest {
 protected:
  RunSpec runSpec(std::vector<std::string> args) {
    RunSpec call;
    call.args = std::move(args);
    call.home = home_.path();
    call.env["QUILLPOST_SERVER"] = server_.url();
    call.env["QUILLPOST_API_KEY"] = key_;
    call.env["TZ"] = "UTC";
    return call;
  }
  RunResult q(std::vector<std::string> args) { return scenario::run(runSpec(std::move(args))); }
};

bool rawControls(const std::string& s) {
  return s.find('\x1b') != std::string::npos || s.find('\x07') != std::string::npos ||
         s.find("\xC2\x9B") != std::string::npos;
}

TEST_F(Terminal, HostileBytesReachTheScreenEscapedAndJsonExactly) {
  Json in = server_.injectInbound("", "+15551234567", kHostile);
  std::string id = in["message"]["id"];
  ASSERT_FALSE(id.empty()) << in.dump();

  struct Case {
    std::vector<std::string> args;
    std::string shows;  // a piece of the escaped text the human output holds
  } cases[] = {
      {{"messages"}, "hi \\x1b]52;c;aGVsbG8=\\x07 \\x1b[2J \\u{009b}31m end"},
      {{"status", id}, "\\x1b[2J"},
      {{"wait", "--contact", "+15551234567", "--since", "2000-01-01T00:00:00Z", "--timeout", "5"},
       "\\x1b]52;c;aGVsbG8=\\x07"},
  };
  for (const auto& c : cases) {
    RunResult human = q(c.args);
    EXPECT_EQ(human.exitCode, 0) << c.args[0] << "\n" << human.err;
    EXPECT_FALSE(rawControls(human.out + human.err)) << c.args[0] << "\n" << human.out;
    EXPECT_NE(human.out.find(c.shows), std::string::npos) << c.args[0] << "\n" << human.out;

    std::vector<std::string> jsonArgs = c.args;
    jsonArgs.push_back("--json");
    RunResult json = q(jsonArgs);
    ASSERT_EQ(json.exitCode, 0) << c.args[0] << "\n" << json.err;
    Json j = Json::parse(json.out);
    const Json& m = j.contains("message") ? j["message"] : j["messages"][0];
    EXPECT_EQ(m["text"], kHostile) << c.args[0];
  }
}

TEST_F(Terminal, HostileDeviceNameAndFailureReasonAreEscaped) {
  pairDevice(
      "Mac \x1b]0;owned\x07 \xC2\x9B"
      "2J");
  RunResult human = q({"devices"});
  EXPECT_EQ(human.exitCode, 0) << human.err;
  EXPECT_FALSE(rawControls(human.out)) << human.out;
  EXPECT_NE(human.out.find("Mac \\x1b]0;owned\\x07 \\u{009b}2J"), std::string::npos) << human.out;
  RunResult json = q({"devices", "--json"});
  EXPECT_EQ(Json::parse(json.out)["devices"][0]["name"],
            "Mac \x1b]0;owned\x07 \xC2\x9B"
            "2J");

  // A server's error message on standard error.
  server_.fault({{"path", "/api/v1/messages"},
                 {"kind", "status"},
                 {"status", 400},
                 {"error", {{"code", "bad"}, {"message", "no \x1b[2J way"}}}});
  RunResult failed = q({"messages"});
  EXPECT_EQ(failed.exitCode, 1);
  EXPECT_FALSE(rawControls(failed.err)) << failed.err;
  EXPECT_NE(failed.err.find("no \\x1b[2J way"), std::string::npos) << failed.err;

  // An account name, as login reports it.
  std::string evil = server_.createApiKey("Eve \x1b]0;x\x07");
  RunSpec login = runSpec({"login", "-"});
  login.env.erase("QUILLPOST_API_KEY");
  login.stdinText = evil + "\n";
  RunResult saved = scenario::run(login);
  EXPECT_EQ(saved.exitCode, 0) << saved.err;
  EXPECT_TRUE(saved.out.starts_with("Saved. The key works for Eve \\x1b]0;x\\x07 on ")) << saved.out;
}

TEST_F(Terminal, FailedStandardOutputIsOneErrorAndAClosedPipeIsQuiet) {
  server_.injectInbound("", "+15551234567", "hello");
  for (std::vector<std::string> args : {std::vector<std::string>{"messages"}, {"messages", "--json"}}) {
    RunSpec full = runSpec(args);
    full.stdoutFile = "/dev/full";
    RunResult r = scenario::run(full);
    EXPECT_EQ(r.exitCode, 1) << args.size();
    EXPECT_EQ(r.err, "error: could not write the output: No space left on device\n");

    RunSpec closed = runSpec(args);
    closed.stdoutClosed = true;
    RunResult quiet = scenario::run(closed);
    EXPECT_EQ(quiet.termSignal, 0);
    EXPECT_EQ(quiet.exitCode, 0);
    EXPECT_EQ(quiet.err, "");
  }
}

TEST_F(Terminal, WhoamiNamesEachSourceAndWhatTheServerSays) {
  pairDevice("Kitchen Mac");
  std::string masked = key_.substr(0, 4) + "\u2026" + key_.substr(key_.size() - 4);
  Json devices = server_.devices();
  std::string id = devices["devices"][0]["id"];

  RunResult r = q({"whoami"});
  EXPECT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(r.out, "Server: " + server_.url() + " (from QUILLPOST_SERVER)\nAPI key: " + masked +
                       " (from QUILLPOST_API_KEY)\nAccount: Ada\nDefault device: Kitchen Mac (" + id + ")\n");
  EXPECT_EQ(r.out.find(key_), std::string::npos);

  RunResult j = q({"whoami", "--json"});
  EXPECT_EQ(j.exitCode, 0) << j.err;
  EXPECT_EQ(Json::parse(j.out),
            Json::parse(R"({"server":")" + server_.url() + R"(","serverSource":"QUILLPOST_SERVER","apiKey":")" +
                        masked + R"(","apiKeySource":"QUILLPOST_API_KEY","account":"Ada",)" +
                        R"("defaultDevice":{"id":")" + id + R"(","name":"Kitchen Mac"}})"));

  // The server down: the local lines still, then the error and exit 1.
  RunSpec down = runSpec({"whoami", "--server", "http://127.0.0.1:1"});
  RunResult d = scenario::run(down);
  EXPECT_EQ(d.exitCode, 1);
  EXPECT_TRUE(d.out.starts_with("Server: http://127.0.0.1:1 (from --server)\nAPI key: " + masked +
                                " (from QUILLPOST_API_KEY)\n"))
      << d.out;
  EXPECT_EQ(d.out.find("Account:"), std::string::npos);
  EXPECT_TRUE(d.err.starts_with("error: ")) << d.err;

  RunSpec noKey = runSpec({"whoami"});
  noKey.env.erase("QUILLPOST_API_KEY");
  EXPECT_EQ(scenario::run(noKey).exitCode, 78);
}

TEST_F(Terminal, AMistypedFlagOrCommandGetsTheClosestName) {
  struct Case {
    std::vector<std::string> args;
    std::string err;
  } cases[] = {
      {{"messages", "--limt", "3"},
       "error: flag provided but not defined: -limt (did you mean --limit?)\n"
       "Usage: quillpost messages [flags]\n"
       "Run 'quillpost help messages' for all flags.\n"},
      {{"relay", "pair", "--forse"},
       "error: flag provided but not defined: -forse (did you mean --force?)\n"
       "Usage: quillpost relay pair <CODE> [--server URL] [--force] [--json]\n"
       "Run 'quillpost help relay pair' for all flags.\n"},
      {{"sned"}, "error: unknown command \"sned\" (did you mean send?). Run `quillpost help`.\n"},
      {{"whomai"}, "error: unknown command \"whomai\" (did you mean whoami?). Run `quillpost help`.\n"},
      {{"relay", "paair"}, "error: unknown relay command \"paair\" (did you mean pair?)\n\nUsage: quillpost relay"},
      {{"messages", "--zzzzzz"},
       "error: flag provided but not defined: -zzzzzz\n\nUsage: quillpost messages [flags]\n\n"},
  };
  for (const auto& c : cases) {
    RunResult r = q(c.args);
    EXPECT_EQ(r.exitCode, 64) << c.args[0];
    EXPECT_TRUE(r.err.starts_with(c.err)) << r.err;
  }
  // JSON mode keeps its failure object as it was.
  RunResult j = q({"messages", "--limt", "3", "--json"});
  EXPECT_EQ(j.exitCode, 64);
  EXPECT_EQ(j.out, R"({"ok":false,"error":{"code":"usage","message":"flag provided but not defined: -limt"}})"
                   "\n");
}

TEST_F(Terminal, DamagedFormerSettingsAreWarnedAboutOnce) {
  std::string legacy = home_.path() + "/Library/Application Support/Ferrylink";
  std::filesystem::create_directories(legacy);
  std::ofstream(legacy + "/config.json") << "{not json";
  const std::string warning = "warning: could not bring over the old Ferrylink settings: ";
  RunResult first = q({"messages"});
  EXPECT_EQ(first.exitCode, 0) << first.err;
  EXPECT_TRUE(first.err.starts_with(warning)) << first.err;
  std::string mark = scenario::defaultConfigDir(home_.path()) + "/.ferrylink-warned";
  struct stat st{};
  ASSERT_EQ(stat(mark.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  RunResult second = q({"messages"});
  EXPECT_EQ(second.exitCode, 0) << second.err;
  EXPECT_EQ(second.err, "");
}

// A setting of the wrong type is damage, named with its file and key, never
// read as missing ("no API key", exit 78; "not paired").
TEST_F(Terminal, WronglyTypedSettingsAreDamagedNotMissing) {
  const std::string dir = scenario::defaultConfigDir(home_.path());
  std::filesystem::create_directories(dir);
  std::filesystem::permissions(dir, std::filesystem::perms::owner_all);
  struct Case {
    std::string file, content;
    std::vector<std::string> args;
    std::string says;
  } cases[] = {
      {"config.json", R"({"apiKey": 42})", {"messages"}, R"("apiKey" should be text, not a whole number)"},
      {"config.json", R"({"apiKey": [1,2]})", {"whoami"}, R"("apiKey" should be text, not a list)"},
      {"config.json", R"({"server": true, "apiKey": "k"})", {"devices"}, R"("server" should be text, not true or false)"},
      {"relay.json", R"({"token": 123})", {"relay", "unpair"}, R"("token" should be text, not a whole number)"},
  };
  for (const auto& c : cases) {
    std::string path = dir + "/" + c.file;
    std::ofstream(path) << c.content;
    std::filesystem::permissions(path, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
    RunSpec call = runSpec(c.args);
    call.env.erase("QUILLPOST_API_KEY");
    RunResult r = scenario::run(call);
    EXPECT_EQ(r.exitCode, 1) << c.content << "\n" << r.err;
    EXPECT_TRUE(r.err.starts_with("error: " + path + " is damaged: " + c.says + "\n")) << r.err;
    std::filesystem::remove(path);
  }
}

TEST(TerminalHelp, HelpNeedsNoHomeFolder) {
  struct Case {
    std::vector<std::string> args;
    int code;
    std::string outStart, errStart;
  } cases[] = {
      {{"help", "send"}, 0, "Usage: quillpost send", ""},
      {{"send", "--help"}, 0, "Usage: quillpost send", ""},
      {{"help", "relay", "pair"}, 0, "Usage: quillpost relay pair", ""},
      {{"relay", "run", "--events", "json", "-h"}, 0, "", "Usage: quillpost relay run"},
      {{"help"}, 0, "quillpost: send and read texts", ""},
      {{"messages", "--limt", "3"}, 64, "", "error: flag provided but not defined: -limt"},
      {{"messages"}, 1, "", "error: cannot find your home folder: $HOME is not defined\n"},
      {{"relay", "run", "--events", "json"}, 1, "", "error: cannot find your home folder"},
  };
  for (const auto& c : cases) {
    RunSpec call;
    call.args = c.args;
    call.env["HOME"] = "";
    RunResult r = scenario::run(call);
    std::string label = c.args[0] + (c.args.size() > 1 ? " " + c.args[1] : "");
    EXPECT_EQ(r.exitCode, c.code) << label << "\n" << r.err;
    EXPECT_TRUE(r.out.starts_with(c.outStart)) << label << "\n" << r.out;
    EXPECT_TRUE(r.err.starts_with(c.errStart)) << label << "\n" << r.err;
    if (c.errStart.empty()) {
      EXPECT_EQ(r.err, "") << label;
    }
  }
}

}  // namespace
}  // namespace qp
