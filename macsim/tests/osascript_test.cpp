// The Messages simulator, run as the relay runs it.

#include <regex>
#include <thread>

#include <gtest/gtest.h>

#include "macsim_fixture.h"
#include "run_tool.h"
#include "test_support.h"

namespace macsim {
namespace {

using test::runTool;
using test::sendArgs;

// Drives the simulated osascript as a separate process and then looks at its two traces: the rows
// in chat.db, and the hand-over log, which also records sends that wrote no row.
class OsascriptTest : public ::testing::Test {
 protected:
  void SetUp() override { makeSim(ChatSchema::modern); }
  // The assertion returns from this helper alone. That is enough because SetUp does nothing after
  // the call, and GoogleTest skips the test body once SetUp has failed.
  void makeSim(ChatSchema schema) {
    auto s = MacSim::create(dir_.dir() / "root", schema);
    ASSERT_TRUE(s) << s.error();
    sim_.emplace(std::move(*s));
  }
  // legacy picks the older script wording. The default deadline of 20 seconds is a limit for a
  // stuck run; the hang test passes a short one to reach it on purpose.
  test::RunResult send(const std::string& service, const std::string& to, const std::string& text,
                       bool legacy = false, std::chrono::milliseconds deadline = std::chrono::seconds(20)) {
    return runTool(sim_->path("/usr/bin/osascript"), sendArgs(service, to, text, legacy), sim_->environment(),
                   deadline);
  }
  // What the relay's reader would see, through the real sqlite3.
  std::string sqliteJson(const std::string& sql) {
    // Read-only, so the check can't change the database it inspects. The timeout makes sqlite3
    // wait up to 5 seconds for a lock instead of failing at once.
    auto r = runTool(sim_->path("/usr/bin/sqlite3"),
                     {"-readonly", "-json", "-bail", "-cmd", ".timeout 5000", sim_->chatDB().string(), sql},
                     sim_->environment());
    EXPECT_EQ(r.exitCode, 0) << r.err;
    return r.out;
  }

  test::TempDir dir_;
  std::optional<MacSim> sim_;
};

TEST_F(OsascriptTest, DeliveredSendWritesTheOutgoingRowAndLogsTheHandover) {
  // Quotes, a newline and characters of three and four UTF-8 bytes in one text, so it comes back
  // whole only if the quoting and the decoding of the script agree.
  std::string text = "Hello \"you\"\n\xE2\x9C\x93 \xF0\x9F\x91\x8D";
  auto r = send("sms", "+1 (555) 555-0100", text);
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(r.err, "");

  auto rows = sim_->messages();
  ASSERT_TRUE(rows) << rows.error();
  ASSERT_EQ(rows->size(), 1u);
  const auto& m = rows->front();
  EXPECT_TRUE(m.fromMe);
  // The row holds the address reduced to plus and digits, while the hand-over log below keeps it
  // as the script gave it, "+1 (555) 555-0100". A lookup by handle has to use the reduced form.
  EXPECT_EQ(m.handle, "+15555550100");
  // As on current macOS: the text column stays empty for a scripted send.
  EXPECT_FALSE(m.text.has_value());
  EXPECT_TRUE(m.hasBody);
  EXPECT_EQ(m.service, "SMS");
  EXPECT_TRUE(m.isSent);
  EXPECT_TRUE(m.isDelivered);
  EXPECT_EQ(m.error, 0);
  // Dates in chat.db count from the start of 2001, so 700000000 seconds falls in 2023. The second
  // factor turns that into the nanoseconds the modern schema stores.
  EXPECT_GT(m.date, 700000000LL * 1000000000LL);  // nanoseconds after 2023
  EXPECT_EQ(m.dateDelivered, m.date);

  // The reader's joins find the handle and a one-to-one chat.
  std::string json = sqliteJson(
      "SELECT m.ROWID AS rowid, h.id AS handle, c.style AS style, hex(m.attributedBody) AS body FROM message m "
      "LEFT JOIN handle h ON h.ROWID = m.handle_id LEFT JOIN chat_message_join cmj ON cmj.message_id = m.ROWID "
      "LEFT JOIN chat c ON c.ROWID = cmj.chat_id;");
  // hex() gives upper-case digits, which is why the pattern below is written that way. LEFT JOIN
  // keeps a message without a handle or chat in the result, so a missing link shows as a null here
  // and not as a missing row.
  EXPECT_NE(json.find("\"handle\":\"+15555550100\""), std::string::npos) << json;
  EXPECT_NE(json.find("\"style\":45"), std::string::npos) << json;
  EXPECT_NE(json.find("084E53537472696E67"), std::string::npos) << json;  // length byte + NSString

  auto log = sim_->handovers();
  ASSERT_EQ(log.size(), 1u);
  EXPECT_EQ(log[0].service, "SMS");
  EXPECT_EQ(log[0].recipient, "+1 (555) 555-0100");
  EXPECT_EQ(log[0].text, text);
  // The time is UTC with exactly three decimals, as in 2024-01-31T09:05:00.123Z.
  EXPECT_TRUE(std::regex_match(log[0].at, std::regex(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z)"))) << log[0].at;
  EXPECT_EQ(log[0].outcome, "delivered");
}

TEST_F(OsascriptTest, SendModesShapeTheRow) {
  // One entry is used up per hand-over, in order, so the first three sends make rows 0 to 2 and
  // the fourth, silent one makes none.
  ASSERT_TRUE(sim_->queueSends(nlohmann::json::array(
      {{{"mode", "sent"}}, {{"mode", "error"}, {"errorNumber", 22}}, {{"mode", "sent"}, {"body", "attributedBody"}},
       {{"mode", "silent"}}})));
  for (int i = 0; i < 4; ++i) ASSERT_EQ(send("imessage", "Friend@Example.com", "t" + std::to_string(i)).exitCode, 0);
  auto rows = sim_->messages();
  ASSERT_TRUE(rows) << rows.error();
  ASSERT_EQ(rows->size(), 3u);  // the silent one wrote nothing
  EXPECT_TRUE((*rows)[0].isSent);
  EXPECT_FALSE((*rows)[0].isDelivered);
  // E-mail addresses are stored in lower case, whatever the script said.
  EXPECT_EQ((*rows)[0].handle, "friend@example.com");
  EXPECT_EQ((*rows)[0].service, "iMessage");
  EXPECT_FALSE((*rows)[1].isSent);
  EXPECT_EQ((*rows)[1].error, 22);
  EXPECT_FALSE((*rows)[2].text.has_value());
  EXPECT_TRUE((*rows)[2].hasBody);
  // The queue is used up; the default behaviour follows.
  EXPECT_TRUE(sim_->scenario()["sendQueue"].empty());
  // The silent send counts too: the log records the hand-over, not its effect, so it has one entry
  // more than the table.
  EXPECT_EQ(sim_->handovers().size(), 4u);
}

TEST_F(OsascriptTest, LaterDeliveryArrivesAfterTheRunnerReturned) {
  ASSERT_TRUE(sim_->setSend({{"mode", "delivered"}, {"deliverAfterMs", 1500}}));
  ASSERT_EQ(send("sms", "+15555550100", "later").exitCode, 0);
  auto first = sim_->messages();
  // The row exists as soon as the runner returns, with delivery still open. This read must come
  // within the 1500 ms, or the next check would find the row already delivered.
  ASSERT_TRUE(first && first->size() == 1u);
  EXPECT_FALSE(first->front().isDelivered);
  bool delivered = false;
  // Waits up to about 10 seconds, well above the 1.5 needed, and stops at the first success. A
  // failed read, for instance while the database is locked, counts as not yet delivered and is
  // tried again.
  for (int i = 0; i < 200 && !delivered; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    auto rows = sim_->messages();
    delivered = rows && rows->front().isDelivered && rows->front().dateDelivered > 0;
  }
  EXPECT_TRUE(delivered);
}

TEST_F(OsascriptTest, FailuresPrintTheExecutionErrorForm) {
  // The relay's classification pattern.
  std::regex form(R"(execution error: (.*) \((-?\d+)\)\s*$)");
  // Without an osaError the fail mode gives -1728. The texts for -1728 and -1719 are built from
  // the send itself, its recipient or its service, while an osaMessage replaces the whole text,
  // including the "Messages got an error" opening.
  struct Case {
    nlohmann::json send;
    std::string service;
    std::string number;
    std::string message;
  } cases[] = {
      {{{"mode", "fail"}}, "sms", "-1728",
       "Messages got an error: Can\u2019t get participant \"+15555550100\" of account 1 whose service type = SMS."},
      {{{"mode", "fail"}, {"osaError", -1719}}, "imessage", "-1719",
       "Messages got an error: Can\u2019t get account 1 whose service type = iMessage. Invalid index."},
      {{{"mode", "fail"}, {"osaError", -600}}, "sms", "-600", "Messages got an error: Application isn\u2019t running."},
      {{{"mode", "fail"}, {"osaError", -1712}}, "sms", "-1712", "Messages got an error: AppleEvent timed out."},
      {{{"mode", "fail"}, {"osaError", -10000}, {"osaMessage", "custom words"}}, "sms", "-10000", "custom words"},
  };
  for (const auto& c : cases) {
    ASSERT_TRUE(sim_->setSend(c.send));
    auto r = send(c.service, "+15555550100", "x");
    EXPECT_EQ(r.exitCode, 1);
    std::smatch m;
    ASSERT_TRUE(std::regex_search(r.err, m, form)) << r.err;
    // Group 2 is the number in the final parentheses and group 1 the text before it. The number is
    // anchored to the end, so parentheses inside the message don't disturb it.
    EXPECT_EQ(m[2].str(), c.number);
    EXPECT_EQ(m[1].str(), c.message);
    EXPECT_TRUE(std::regex_search(r.err, std::regex(R"(^\d+:\d+: execution error: )"))) << r.err;
  }
  auto rows = sim_->messages();
  ASSERT_TRUE(rows);
  EXPECT_TRUE(rows->empty());
}

TEST_F(OsascriptTest, AutomationPromptAnswersOnceAndMessagesStarts) {
  // Permission and start are separate: the checks below find Messages running after this send
  // although the user refused, so a refusal doesn't mean that nothing changed.
  ASSERT_TRUE(sim_->editScenario({{"automation", "notAsked"}, {"automationAnswer", "deny"}, {"messagesRunning", false}}));
  auto r = send("sms", "+15555550100", "x");
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_NE(r.err.find("execution error: Not authorized to send Apple events to Messages. (-1743)"), std::string::npos)
      << r.err;
  auto sc = sim_->scenario();
  EXPECT_EQ(sc["automation"], "denied");
  EXPECT_EQ(sc["messagesRunning"], true);
  // The answer sticks even if the user would now say yes.
  ASSERT_TRUE(sim_->editScenario({{"automationAnswer", "allow"}}));
  // The stored state is now "denied", so automationAnswer isn't consulted again. Only setting
  // "automation" back to "notAsked" would bring the question up once more.
  EXPECT_EQ(send("sms", "+15555550100", "x").exitCode, 1);
  ASSERT_EQ(sim_->handovers().size(), 2u);
  // Refused sends are logged as well, so a log entry alone doesn't prove that a text went out; the
  // outcome has to be read with it.
  EXPECT_EQ(sim_->handovers()[1].outcome, "denied");
}

TEST_F(OsascriptTest, HangOutlastsTheCallersDeadline) {
  ASSERT_TRUE(sim_->setSend({{"mode", "hang"}}));
  // The hang must outlast these 300 ms. The log entry checked below has to be written before the
  // hang begins, because the caller gives up on the runner without waiting for an answer.
  auto r = send("sms", "+15555550100", "x", false, std::chrono::milliseconds(300));
  EXPECT_TRUE(r.timedOut);
  EXPECT_EQ(sim_->handovers().size(), 1u);
  auto rows = sim_->messages();
  ASSERT_TRUE(rows);
  EXPECT_TRUE(rows->empty());
}

TEST_F(OsascriptTest, OtherScriptsAreSyntaxErrors) {
  auto r = runTool(sim_->path("/usr/bin/osascript"), {"-e", "beep"}, sim_->environment());
  EXPECT_EQ(r.exitCode, 1);
  // A syntax error means the script never ran, so unlike a failed or refused send it leaves no
  // entry in the hand-over log.
  EXPECT_NE(r.err.find("syntax error: "), std::string::npos);
  EXPECT_NE(r.err.find("(-2741)"), std::string::npos);
  EXPECT_TRUE(sim_->handovers().empty());
}

TEST_F(OsascriptTest, OsacompileChecksWithoutSending) {
  auto args = sendArgs("sms", "+15555550100", "Quillpost doctor \"check\"\n\xE2\x9C\x93 \xF0\x9F\x91\x8D");
  // The compiled result goes to /dev/null; the exit code and standard error are what the check is
  // about. The script lines are the same ones osascript would run.
  args.insert(args.end(), {"-o", "/dev/null"});
  auto ok = runTool(sim_->path("/usr/bin/osacompile"), args, sim_->environment());
  EXPECT_EQ(ok.exitCode, 0) << ok.err;
  // Makes the compiler refuse a script it has just accepted, so a caller's handling of the failure
  // can be tried with unchanged arguments.
  ASSERT_TRUE(sim_->editScenario({{"compiles", false}}));
  auto bad = runTool(sim_->path("/usr/bin/osacompile"), args, sim_->environment());
  EXPECT_EQ(bad.exitCode, 1);
  EXPECT_NE(bad.err.find("syntax error"), std::string::npos);
  EXPECT_TRUE(sim_->handovers().empty());
  auto rows = sim_->messages();
  ASSERT_TRUE(rows);
  EXPECT_TRUE(rows->empty());
}

TEST_F(OsascriptTest, RowsThatComeLateOrUndatedAndAWriteAheadLog) {
  // Messages keeps chat.db in WAL mode.
  EXPECT_NE(sqliteJson("PRAGMA journal_mode;").find("\"wal\""), std::string::npos);
  ASSERT_TRUE(sim_->queueSends(nlohmann::json::array(
      {{{"mode", "deliveredUndated"}}, {{"mode", "delivered"}, {"rowAfterMs", 800}, {"deliverAfterMs", 300}}})));
  ASSERT_EQ(send("sms", "+15555550100", "undated").exitCode, 0);
  auto rows = sim_->messages();
  ASSERT_TRUE(rows && rows->size() == 1u);
  EXPECT_TRUE(rows->front().isSent);
  EXPECT_TRUE(rows->front().isDelivered);
  // Delivered without a date: the flag is set and the date stays 0. A reader that takes delivery
  // from the date alone would miss this row.
  EXPECT_EQ(rows->front().dateDelivered, 0);

  ASSERT_EQ(send("sms", "+15555550100", "late").exitCode, 0);
  rows = sim_->messages();
  ASSERT_TRUE(rows);
  // The count is still the one undated row. This holds only if the read comes within the 800 ms by
  // which the second row is held back.
  EXPECT_EQ(rows->size(), 1u);  // not there yet when the runner returned
  bool delivered = false;
  for (int i = 0; i < 200 && !delivered; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    rows = sim_->messages();
    // The size is checked first because back() would otherwise be the older, undated row. With two
    // rows, back() is the late one, since messages() returns them in ROWID order.
    delivered = rows && rows->size() == 2u && rows->back().isDelivered && rows->back().dateDelivered > 0;
  }
  EXPECT_TRUE(delivered);
}

TEST_F(OsascriptTest, ScriptWordsFollowTheMacOSVersion) {
  // macOS 11 and later: the old words run without error and send nothing.
  auto old = send("imessage", "friend@example.com", "x", true);
  EXPECT_EQ(old.exitCode, 0) << old.err;
  EXPECT_EQ(old.err, "");
  auto rows = sim_->messages();
  ASSERT_TRUE(rows);
  EXPECT_TRUE(rows->empty());
  ASSERT_EQ(sim_->handovers().size(), 1u);
  EXPECT_EQ(sim_->handovers()[0].outcome, "ignored");

  // OS X 10.x: the modern words do not compile, in osascript or osacompile.
  ASSERT_TRUE(sim_->editScenario({{"macOSVersion", "10.14.6"}}));
  // Matched against the whole of standard error, so the message has to be a single line that
  // starts with a position, ends with -2741 and has nothing after it.
  std::regex syntax(R"(^\d+:\d+: syntax error: .* \(-2741\)\n$)");
  auto modern = send("sms", "+15555550100", "x");
  EXPECT_EQ(modern.exitCode, 1);
  EXPECT_TRUE(std::regex_match(modern.err, syntax)) << modern.err;
  auto args = sendArgs("sms", "+15555550100", "x");
  args.insert(args.end(), {"-o", "/dev/null"});
  auto compiled = runTool(sim_->path("/usr/bin/osacompile"), args, sim_->environment());
  EXPECT_EQ(compiled.exitCode, 1);
  EXPECT_TRUE(std::regex_match(compiled.err, syntax)) << compiled.err;
  EXPECT_EQ(send("sms", "+15555550100", "x", true).exitCode, 0);
  rows = sim_->messages();
  ASSERT_TRUE(rows);
  // One row in total, from the legacy send just above: the ignored send and the two syntax errors
  // added none.
  EXPECT_EQ(rows->size(), 1u);
}

TEST_F(OsascriptTest, MessagesThatCannotStartAnswersNotRunning) {
  // messagesLaunches false means the send can't start Messages, unlike in the automation test,
  // where a send to a stopped Messages starts it.
  ASSERT_TRUE(sim_->editScenario({{"messagesRunning", false}, {"messagesLaunches", false}}));
  auto r = send("sms", "+15555550100", "x");
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_TRUE(std::regex_search(
      r.err,
      std::regex("^\\d+:\\d+: execution error: Messages got an error: Application isn\u2019t running. \\(-600\\)\n$")))
      << r.err;
  // A failed start leaves the state as it was, so a later send meets the same stopped Messages.
  EXPECT_EQ(sim_->scenario()["messagesRunning"], false);
  auto rows = sim_->messages();
  ASSERT_TRUE(rows);
  EXPECT_TRUE(rows->empty());
}

// A plain TEST, because the fixture's SetUp would first build a root with the modern schema, and
// the date unit and columns depend on the schema given to create.
TEST(OsascriptOldMac, LegacyScriptOnA2015DatabaseStoresSeconds) {
  test::TempDir dir;
  auto sim = MacSim::create(dir.dir() / "root", ChatSchema::osx2015);
  ASSERT_TRUE(sim) << sim.error();
  // The schema doesn't set the macOS version. Without this the root would keep its default
  // version, where the legacy words send nothing and no row would appear.
  ASSERT_TRUE(sim->editScenario({{"macOSVersion", "10.11.6"}}));
  auto r = runTool(sim->path("/usr/bin/osascript"), sendArgs("imessage", "friend@friend.com", "old", true),
                   sim->environment());
  ASSERT_EQ(r.exitCode, 0) << r.err;
  auto rows = sim->messages();
  ASSERT_TRUE(rows && rows->size() == 1u);
  EXPECT_GT(rows->front().date, 700000000);
  // 10000000000 seconds after 2001 lies in the 2300s, so a current date in seconds stays below it,
  // while the same moment in nanoseconds is above 700000000000000000.
  EXPECT_LT(rows->front().date, 10000000000LL);  // seconds, not nanoseconds
  // On this schema the text column is filled, while the modern default leaves it NULL. An absent
  // text compares unequal, so this also fails on NULL.
  EXPECT_EQ(rows->front().text, "old");
}

}  // namespace
}  // namespace macsim
