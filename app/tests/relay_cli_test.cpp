/*
 * Runs RelayCLI against a fake command-line tool and checks both ends: the arguments the tool
 * received and the result or error handed back. The fake takes its output and exit status from the
 * test and logs each call as one line with tabs between the arguments. The calls answer later
 * through a callback, so await turns the event loop until the answer is there.
 */
#include "relay_cli.h"

#include <gtest/gtest.h>

#include <QObject>

#include "test_support.h"

using namespace quillpost;
using namespace quillpost::test;

namespace {

// Turns one callback call into a plain return value. An empty optional means no answer came within
// ten seconds, so callers test the optional first and the result inside it second. The context
// object lives through the whole wait.
template <class T>
std::optional<RelayResult<T>> await(std::function<void(QObject*, RelayCLI::Done<T>)> call) {
  QObject context;
  std::optional<RelayResult<T>> result;
  int calls = 0;
  call(&context, [&](RelayResult<T> r) {
    ++calls;
    result = std::move(r);
  });
  waitUntil([&] { return result.has_value(); }, 10000);
  // The loop turns a little longer, so that a second answer would still be counted while the
  // captured variables exist.
  spin(20);
  EXPECT_LE(calls, 1) << "answered more than once";
  return result;
}

}  // namespace

TEST(RelayCLI, StatusRunsTheToolWithItsArguments) {
  FakeTool tool;
  tool.answer("status", kPairedStatus);
  RelayCLI cli(tool.helper());
  auto r = await<RelayStatus>([&](QObject* c, auto done) { cli.status(c, done); });
  ASSERT_TRUE(r && *r);
  EXPECT_TRUE((*r)->paired);
  EXPECT_EQ(tool.calls(), QStringList{"relay\tstatus\t--json"});
}

TEST(RelayCLI, PairPassesCodeAndServerAsSeparateArguments) {
  FakeTool tool;
  tool.answer("pair", R"({"ok":true,"device":{"id":"d9","name":"Mac relay"}})");
  RelayCLI cli(tool.helper());
  auto r =
      await<RelayDevice>([&](QObject* c, auto done) { cli.pair("K7Q4M2", "http://127.0.0.1:1 ; rm -rf x", c, done); });
  ASSERT_TRUE(r && *r);
  EXPECT_EQ(**r, (RelayDevice{"d9", "Mac relay"}));
  // The server text holds spaces and a semicolon yet arrives between two tabs as a single
  // argument, so no shell has split or run it.
  EXPECT_EQ(tool.calls(), QStringList{"relay\tpair\tK7Q4M2\t--server\thttp://127.0.0.1:1 ; rm -rf x\t--json"});
}

// The exit status is 1, but the code and message come from the tool's JSON and not from a general
// text about the status.
TEST(RelayCLI, ToolFailuresCarryTheToolsMessage) {
  FakeTool tool;
  tool.answer("pair", R"({"ok":false,"error":{"code":"code_expired","message":"That code expired."}})", 1);
  tool.write("pair.sleep", "50");
  RelayCLI cli(tool.helper());
  auto r = await<RelayDevice>([&](QObject* c, auto done) { cli.pair("AAAAAA", "s", c, done); });
  ASSERT_TRUE(r && !*r);
  EXPECT_EQ((*r).error().code, QStringLiteral("code_expired"));
  EXPECT_EQ((*r).error().description(), QStringLiteral("That code expired."));
}

// The doctor exits with 1 here and still succeeds, because the output holds a readable report.
TEST(RelayCLI, DoctorAllowsANonZeroExitWithAReport) {
  FakeTool tool;
  tool.answer("doctor", kHealthyDoctor, 1);
  RelayCLI cli(tool.helper());
  auto r = await<DoctorReport>([&](QObject* c, auto done) { cli.doctor(c, done); });
  ASSERT_TRUE(r && *r);
  EXPECT_EQ((*r)->checks.size(), 1);
}

TEST(RelayCLI, UnpairAndUninstall) {
  FakeTool tool;
  tool.answer("unpair", R"({"ok":true})");
  tool.answer("uninstall", "Removed.\n", 1);
  RelayCLI cli(tool.helper());
  auto u = await<void>([&](QObject* c, auto done) { cli.unpair(c, done); });
  ASSERT_TRUE(u);
  EXPECT_TRUE(*u);
  auto un = await<void>([&](QObject* c, auto done) { cli.uninstallLaunchAgent(c, done); });
  ASSERT_TRUE(un && !*un);
  // Uninstalling is judged by the exit status: the tool printed "Removed." but ended with 1, so a
  // fixed sentence is reported. The call carries no --json, as its output is plain text.
  EXPECT_EQ((*un).error().description(), QStringLiteral("Couldn't remove the command-line relay. Run quillpost relay "
                                                        "uninstall in Terminal."));
  EXPECT_EQ(tool.calls().last(), QStringLiteral("relay\tuninstall"));
}

// A file that exists but may not be executed is treated like an absent one, and both still answer
// through the callback.
TEST(RelayCLI, MissingOrNonExecutableHelper) {
  FakeTool tool;
  QString plain = tool.dir() + "/not-executable";
  tool.write("not-executable", "#!/bin/sh\n");
  for (const QString& helper : {tool.dir() + "/absent", plain}) {
    RelayCLI cli(helper);
    auto r = await<RelayStatus>([&](QObject* c, auto done) { cli.status(c, done); });
    ASSERT_TRUE(r && !*r);
    EXPECT_EQ((*r).error().kind, RelayError::Kind::missingHelper);
    EXPECT_EQ((*r).error().description(),
              QStringLiteral("The relay inside Quillpost is missing. Download Quillpost again."));
  }
}

TEST(RelayCLI, AnswersComeWhileTheMainThreadRuns) {
  FakeTool tool;
  tool.answer("status", kPairedStatus);
  tool.write("status.sleep", "300");
  RelayCLI cli(tool.helper());
  QObject context;
  bool answered = false;
  int ticks = 0;
  QTimer ticker;
  QObject::connect(&ticker, &QTimer::timeout, [&] { ++ticks; });
  ticker.start(10);
  cli.status(&context, [&](RelayResult<RelayStatus>) { answered = true; });
  ASSERT_TRUE(waitUntil([&] { return answered; }, 10000));
  // The ticker can fire only while the loop turns. A call that blocked until the tool ended would
  // leave ticks near zero; more than 5 ticks means over 50 ms of turning.
  EXPECT_GT(ticks, 5) << "the event loop kept turning while the tool ran";
}
