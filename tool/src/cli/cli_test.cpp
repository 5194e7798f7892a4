#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <sstream>

#include "cli/command_table.h"
#include "cli/dispatch.h"
#include "cli/exit_code.h"
#include "cli/flags.h"
#include "cli/reporter.h"
#include "cli/stdin_input.h"
#include "cli/usage.h"
#include "config/build_settings.h"
#include "temp_dir.h"

namespace qp {
namespace {

struct Ran {
  int code;
  std::string out, err;
};

Ran runTool(std::vector<std::string> args) {
  std::ostringstream out, err;
  int code = run(args, out, err);
  return {code, out.str(), err.str()};
}

class Cli : public ::testing::Test {
 protected:
  void SetUp() override { setenv("QUILLPOST_HOME", home_.c_str(), 1); }
  void TearDown() override { unsetenv("QUILLPOST_HOME"); }
  testsupport::TempDir tmp_{"qp-cli"};
  std::string home_ = tmp_.path();
};

TEST_F(Cli, HelpForms) {
  for (auto args :
       std::vector<std::vector<std::string>>{{}, {"help"}, {"-h"}, {"--help"}, {"help", "help"}, {"--help", "-h"}}) {
    auto r = runTool(args);
    EXPECT_EQ(r.code, 0);
    EXPECT_EQ(r.out, generalUsage());
  }
  auto relay = runTool({"relay", "help", "whatever"});
  EXPECT_EQ(relay.code, 0);
  EXPECT_EQ(relay.out, relayUsage());
  EXPECT_EQ(runTool({"relay"}).out, relayUsage());
}

TEST_F(Cli, VersionAndUnknownWords) {
  EXPECT_EQ(runTool({"version"}).out, std::string("quillpost ") + kVersion + "\n");
  EXPECT_EQ(runTool({"-v", "--json"}).out, std::string("{\"version\":\"") + kVersion + "\"}\n");
  auto before = runTool({"--json", "version"});
  EXPECT_EQ(before.code, 64);
  EXPECT_EQ(before.err, "error: unknown command \"--json\". Run `quillpost help`.\n");
  auto relay = runTool({"relay", "fly"});
  EXPECT_EQ(relay.code, 64);
  EXPECT_EQ(relay.err, "error: unknown relay command \"fly\"\n\n" + relayUsage());
}

// The command words a usage page lists between two lines: each row's left
// column without its operands ("<CODE>").
std::vector<std::string> listedCommands(const std::string& page, const std::string& from, const std::string& to) {
  size_t begin = page.find(from);
  size_t end = page.find(to, begin);
  std::vector<std::string> words;
  std::istringstream lines(page.substr(begin, end - begin));
  for (std::string line; std::getline(lines, line);) {
    if (!line.starts_with("  ")) continue;
    std::string left = line.substr(2, line.find("  ", 2) - 2);
    if (size_t operands = left.find(" <"); operands != std::string::npos) left.resize(operands);
    words.push_back(left);
  }
  return words;
}

TEST_F(Cli, PagesDispatchAndSuggestionsFollowTheCommandTable) {
  std::vector<std::string> general, relay;
  for (const Command& c : commands()) {
    if (!c.subcommands) general.emplace_back(c.name);
    for (const Command& sub : c.subcommands ? c.subcommands() : std::span<const Command>{}) {
      general.push_back(std::string(c.name) + " " + std::string(sub.name));
    }
  }
  for (const Command& c : relayCommands()) relay.emplace_back(c.name);
  EXPECT_EQ(listedCommands(generalUsage(), "Texts (", "\nGlobal flags:"), general);
  EXPECT_EQ(listedCommands(relayUsage(), "Commands:", "\nSetup, once:"), relay);

  struct Table {
    std::span<const Command> rows;
    std::vector<std::string> prefix;
  } tables[] = {{commands(), {}}, {relayCommands(), {"relay"}}};
  for (const auto& [rows, prefix] : tables) {
    for (const Command& c : rows) {
      std::string name(c.name);
      // Two letters swapped: one edit from this name and further from every other.
      std::string typo = name;
      std::swap(typo[0], typo[1]);
      auto words = prefix;
      words.push_back(typo);
      auto mistyped = runTool(words);
      EXPECT_EQ(mistyped.code, kExitUsage) << typo;
      EXPECT_NE(mistyped.err.find("(did you mean " + name + "?)"), std::string::npos) << mistyped.err;

      if (!c.usage) continue;
      words.back() = name;
      words.push_back("--help");
      auto help = runTool(words);
      EXPECT_EQ(help.code, kExitOk) << name;
      EXPECT_EQ(help.out, c.usage()) << name;
      EXPECT_EQ(c.usage().find("--json") != std::string::npos, c.json) << name;
    }
  }
}

// Names as close as each other to a typo: the suggestion is the one ranked
// first, whatever the order of the usage page.
TEST_F(Cli, SuggestionTiesFollowTheRank) {
  struct Case {
    std::vector<std::string> words;
    std::string want;
  } cases[] = {
      {{"relay", "ruir"}, "run"},  // also two edits from "pair", which its page lists first
      {{"relay", "rn"}, "run"},
      {{"relay", "unstall"}, "install"},
      {{"stauts"}, "status"},
  };
  for (const auto& c : cases) {
    auto r = runTool(c.words);
    EXPECT_EQ(r.code, kExitUsage) << c.words.back();
    EXPECT_NE(r.err.find("(did you mean " + c.want + "?)"), std::string::npos) << r.err;
  }
}

TEST_F(Cli, TakeGlobalHome) {
  auto r = takeGlobal({"a", "--home", "/x", "-home", "/y", "--home=/z", "b", "--", "--home", "/w"}, "home");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->value, "/z");
  EXPECT_EQ(r->rest, (std::vector<std::string>{"a", "b", "--", "--home", "/w"}));
  auto missing = runTool({"version", "--home"});
  EXPECT_EQ(missing.code, 64);
  EXPECT_EQ(missing.err, "error: --home needs a value\n");
  auto oneDashEq = takeGlobal({"-home=/q"}, "home");
  ASSERT_TRUE(oneDashEq);
  EXPECT_EQ(oneDashEq->rest, std::vector<std::string>{"-home=/q"});
}

TEST_F(Cli, FlagParserMessages) {
  struct Case {
    std::vector<std::string> args;
    std::string message;  // empty: parses
  } cases[] = {
      {{"--nope"}, "flag provided but not defined: -nope"},
      {{"--text"}, "flag needs an argument: -text"},
      {{"--limit", "x"}, "invalid value \"x\" for flag -limit: parse error"},
      {{"--limit=99999999999999999999"}, "invalid value \"99999999999999999999\" for flag -limit: value out of range"},
      {{"--json=maybe"}, "invalid boolean value \"maybe\" for -json: parse error"},
      {{"---x"}, "bad flag syntax: ---x"},
      {{"-=x"}, "bad flag syntax: -=x"},
      {{"-text", "-", "--json=1", "-limit=-4"}, ""},
  };
  for (const auto& c : cases) {
    std::string text;
    bool json = false;
    long long limit = 0;
    FlagSet f("test");
    f.stringFlag("text", &text);
    f.boolFlag("json", &json);
    f.intFlag("limit", &limit);
    std::vector<std::string> rest;
    std::string message;
    auto outcome = f.parseFlags(c.args, rest, message);
    if (c.message.empty()) {
      EXPECT_EQ(outcome, FlagSet::Outcome::ok);
      EXPECT_EQ(text, "-");
      EXPECT_TRUE(json);
      EXPECT_EQ(limit, -4);
    } else {
      EXPECT_EQ(outcome, FlagSet::Outcome::error);
      EXPECT_EQ(message, c.message);
    }
  }
  MultiFlag m;
  m.set(" +1, ,+2 ");
  m.set("+3");
  EXPECT_EQ(m.text(), "+1,+2,+3");
}

TEST_F(Cli, ParseLoopCollectsPositionalsAndReportsUsage) {
  std::ostringstream out, err;
  App app{Env{}, out, err, false};
  std::string server;
  FlagSet f("status");
  f.stringFlag("server", &server);
  auto r = parseArgs(app, f, "USAGE\n", {"msg_1", "--server", "s", "--", "--odd", "tail"});
  ASSERT_TRUE(r);
  EXPECT_EQ(*r, (std::vector<std::string>{"msg_1", "--odd", "tail"}));
  EXPECT_EQ(server, "s");
  auto bad = parseArgs(app, f, "USAGE\n", {"--bogus"});
  ASSERT_FALSE(bad);
  EXPECT_EQ(report(app, bad.error()), 64);
  EXPECT_EQ(err.str(), "error: flag provided but not defined: -bogus\n\nUSAGE\n");
  app.json = true;
  auto js = parseArgs(app, f, "USAGE\n", {"--json"});
  ASSERT_FALSE(js);
  EXPECT_EQ(report(app, js.error()), 64);
  EXPECT_EQ(out.str(),
            "{\"ok\":false,\"error\":{\"code\":\"usage\",\"message\":\"flag provided but not defined: -json\"}}\n");
  std::ostringstream helpOut;
  App h{Env{}, helpOut, err, true};
  auto help = parseArgs(h, f, "USAGE\n", {"-help"});
  ASSERT_FALSE(help);
  EXPECT_EQ(report(h, help.error()), 0);
  EXPECT_EQ(helpOut.str(), "USAGE\n");
}

TEST(ErrorCodes, Mapping) {
  struct Case {
    Error err;
    std::string code;
  } cases[] = {
      {apiError(410, "code_expired", "gone"), "code_expired"},
      {apiError(401, "", "no"), "unauthorized"},
      {apiError(403, "", "no"), "forbidden"},
      {apiError(404, "", "no"), "not_found"},
      {apiError(429, "", "slow"), "rate_limited"},
      {apiError(502, "", "bad"), "server_error"},
      {apiError(409, "", "conflict"), "http_409"},
      {wrap("pairing", netError("https://x", makeError("refused"))), "network"},
      {noAnswerTimeout("x", 30'000), "network"},
      {wrap("pairing", netError("https://x", errCancelled())), "interrupted"},
      {noAnswerError("x", errCancelled()), "interrupted"},
      {errRelayRunning(), "relay_running"},
      {wrap("watch", errChatNoAccess("denied")), "no_access"},
      {makeError("boom"), "internal"},
  };
  for (const auto& c : cases) EXPECT_EQ(errorCode(c.err), c.code) << c.err.text();
  std::ostringstream out, err;
  App app{Env{}, out, err, true};
  EXPECT_EQ(report(app, failed(Failure{.error = makeError("a <b> & c"), .exit = kExitOk, .code = "x"})), 1);
  EXPECT_EQ(out.str(), "{\"ok\":false,\"error\":{\"code\":\"x\",\"message\":\"a <b> & c\"}}\n");
  out.str("");
  auto coded = [](Error e) { return failed(withErrorCode(Failure{.error = std::move(e)})); };
  EXPECT_EQ(report(app, coded(wrap("pairing", apiError(410, "code_expired", "The code expired")))), 1);
  EXPECT_EQ(out.str(), "{\"ok\":false,\"error\":{\"code\":\"code_expired\",\"message\":\"The code expired\"}}\n");
  out.str("");
  EXPECT_EQ(report(app, coded(wrap("pairing", netError("https://x", errCancelled())))), 130);
  EXPECT_EQ(out.str(), "{\"ok\":false,\"error\":{\"code\":\"interrupted\",\"message\":\"interrupted\"}}\n");
  // A failure without a JSON code is told in words even in a run with --json.
  EXPECT_EQ(report(app, failed(noAnswerError("x", errCancelled()))), 130);
  EXPECT_EQ(err.str(), "error: interrupted\n");
  err.str("");
  EXPECT_EQ(report(app, failed(apiError(401, "", "bad key"))), 1);
  EXPECT_EQ(err.str(),
            "error: bad key (HTTP 401)\nThe server did not accept the key. Make a new one in the dashboard (API keys) "
            "and run: quillpost login <API_KEY>\n");
}

// One outcome, written for a run with --json and for people: each form has
// its own stream, text and exit code.
TEST(Reporter, BothFormsOfOneOutcome) {
  struct Case {
    std::string name;
    Outcome outcome;
    int jsonExit;
    std::string jsonOut, jsonErr;
    int textExit;
    std::string textOut, textErr;
  } cases[] = {
      {"report", Report{.json = Json{{"ok", true}}, .text = "Done.\n", .line = true}, 0, "{\"ok\":true}\n", "", 0,
       "Done.\n", ""},
      {"text only", Report{.text = "USAGE\n"}, 0, "USAGE\n", "", 0, "USAGE\n", ""},
      {"text exit", Report{.json = Json{{"problems", 1}}, .text = "1 problem\n", .line = true, .textExit = 1}, 0,
       "{\"problems\":1}\n", "", 1, "1 problem\n", ""},
      {"words only", usageFailure("--limit is 1 to 100"), 64, "", "error: --limit is 1 to 100\n", 64, "",
       "error: --limit is 1 to 100\n"},
      {"usage after", usageFailure("give the pairing code", "USAGE\n", "usage"), 64,
       "{\"ok\":false,\"error\":{\"code\":\"usage\",\"message\":\"give the pairing code\"}}\n", "", 64, "",
       "error: give the pairing code\n\nUSAGE\n"},
      {"json exit", failed(Failure{.error = makeError("bad\x1b url"), .code = "bad_server", .jsonExit = kExitUsage}),
       64, "{\"ok\":false,\"error\":{\"code\":\"bad_server\",\"message\":\"bad\\u001b url\"}}\n", "", 1, "",
       "error: bad\\x1b url\n"},
      {"plain",
       failed(Failure{.error = makeError("No reply."),
                      .exit = kExitTimedOut,
                      .style = Failure::Style::plain,
                      .json = Json{{"timedOut", true}}}),
       2, "{\n  \"timedOut\": true\n}\n", "", 2, "", "No reply.\n"},
      {"hint", failed(Failure{.error = makeError("damaged"), .hint = "Pair again.\n", .code = "config"}), 1,
       "{\"ok\":false,\"error\":{\"code\":\"config\",\"message\":\"damaged\"}}\n", "", 1, "",
       "error: damaged\nPair again.\n"},
  };
  for (const auto& c : cases) {
    for (bool json : {true, false}) {
      std::ostringstream out, err;
      App app{Env{}, out, err, json};
      EXPECT_EQ(report(app, c.outcome), json ? c.jsonExit : c.textExit) << c.name << json;
      EXPECT_EQ(out.str(), json ? c.jsonOut : c.textOut) << c.name << json;
      EXPECT_EQ(err.str(), json ? c.jsonErr : c.textErr) << c.name << json;
    }
  }
}

// The prompt is for a person at a terminal; a script's pipe gets none.
TEST(StdinPrompt, OnlyAtATerminal) {
  int saved = dup(STDIN_FILENO);
  ASSERT_GE(saved, 0);
  int pipeFds[2];
  ASSERT_EQ(pipe(pipeFds), 0);
  dup2(pipeFds[0], STDIN_FILENO);
  std::ostringstream piped;
  promptAtTerminal(piped, "Type the text, then press Ctrl-D:");
  EXPECT_EQ(piped.str(), "");

  int master = posix_openpt(O_RDWR | O_NOCTTY);
  ASSERT_GE(master, 0);
  ASSERT_EQ(grantpt(master), 0);
  ASSERT_EQ(unlockpt(master), 0);
  int terminal = open(ptsname(master), O_RDWR | O_NOCTTY);
  ASSERT_GE(terminal, 0);
  dup2(terminal, STDIN_FILENO);
  std::ostringstream typed;
  promptAtTerminal(typed, "Type the text, then press Ctrl-D:");
  EXPECT_EQ(typed.str(), "Type the text, then press Ctrl-D:\n");

  dup2(saved, STDIN_FILENO);
  for (int fd : {saved, pipeFds[0], pipeFds[1], master, terminal}) close(fd);
}

}  // namespace
}  // namespace qp
