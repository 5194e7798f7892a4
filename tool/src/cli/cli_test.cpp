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
#include "cli/output.h"
#include "cli/stdin_input.h"
#include "cli/usage.h"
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
  for (auto args : std::vector<std::vector<std::string>>{{}, {"help"}, {"-h"}, {"--help"}, {"help", "help"},
                                                          {"--help", "-h"}}) {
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
  EXPECT_EQ(runTool({"version"}).out, "quillpost 1.0.0\n");
  EXPECT_EQ(runTool({"-v", "--json"}).out, "{\"version\":\"1.0.0\"}\n");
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
  auto r = parse(app, f, "USAGE\n", {"msg_1", "--server", "s", "--", "--odd", "tail"});
  EXPECT_TRUE(r.ok);
  EXPECT_EQ(r.positional, (std::vector<std::string>{"msg_1", "--odd", "tail"}));
  EXPECT_EQ(server, "s");
  auto bad = parse(app, f, "USAGE\n", {"--bogus"});
  EXPECT_FALSE(bad.ok);
  EXPECT_EQ(bad.code, 64);
  EXPECT_EQ(err.str(), "error: flag provided but not defined: -bogus\n\nUSAGE\n");
  app.json = true;
  auto js = parse(app, f, "USAGE\n", {"--json"});
  EXPECT_EQ(js.code, 64);
  EXPECT_EQ(out.str(), "{\"ok\":false,\"error\":{\"code\":\"usage\",\"message\":\"flag provided but not defined: -json\"}}\n");
  std::ostringstream helpOut;
  App h{Env{}, helpOut, err, true};
  auto help = parse(h, f, "USAGE\n", {"-help"});
  EXPECT_FALSE(help.ok);
  EXPECT_EQ(help.code, 0);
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
  for (const auto& c : cases) EXPECT_EQ(errorCode(c.err).first, c.code) << c.err.text();
  std::ostringstream out, err;
  App app{Env{}, out, err, true};
  EXPECT_EQ(jsonFail(app, "x", "a <b> & c", 0), 1);
  EXPECT_EQ(out.str(), "{\"ok\":false,\"error\":{\"code\":\"x\",\"message\":\"a <b> & c\"}}\n");
  out.str("");
  EXPECT_EQ(jsonFailErr(app, wrap("pairing", apiError(410, "code_expired", "The code expired"))), 1);
  EXPECT_EQ(out.str(), "{\"ok\":false,\"error\":{\"code\":\"code_expired\",\"message\":\"The code expired\"}}\n");
  out.str("");
  EXPECT_EQ(jsonFailErr(app, wrap("pairing", netError("https://x", errCancelled()))), 130);
  EXPECT_EQ(out.str(), "{\"ok\":false,\"error\":{\"code\":\"interrupted\",\"message\":\"interrupted\"}}\n");
  EXPECT_EQ(fail(app, noAnswerError("x", errCancelled())), 130);
  EXPECT_EQ(err.str(), "error: interrupted\n");
  err.str("");
  EXPECT_EQ(fail(app, apiError(401, "", "bad key")), 1);
  EXPECT_EQ(err.str(),
            "error: bad key (HTTP 401)\nThe server did not accept the key. Make a new one in the dashboard (API keys) "
            "and run: quillpost login <API_KEY>\n");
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
