// The relay's matching and state rules with chat.db as rows in memory, the
// server as a queue of answers and a clock only the test moves: each case
// runs in milliseconds what a scenario test waits seconds for.
#include <gtest/gtest.h>

#include "relay/relay_test_world.h"

namespace qp {
namespace {

using namespace std::chrono_literals;
using Strings = std::vector<std::string>;

const SysTime kT0 = kWorldT0;
const RelayTimings kTimings;  // the defaults the world's relay runs with

ChatMessage delivered(ChatMessage m, SysTime at) {
  m.IsDelivered = true;
  m.DateDelivered = at;
  return m;
}

ChatMessage failedRow(ChatMessage m, int64_t number) {
  m.Error = number;
  m.IsSent = false;
  return m;
}

TEST(RelayWorld, FirstOutcomeOfAHandOverFollowsItsRow) {
  struct Case {
    const char* name;
    std::vector<ChatMessage> rows;
    std::chrono::milliseconds age;  // of the hand-over when the pass runs
    const char* status;
    Strings results;
    int64_t row;
  } cases[] = {
      {"sent row", {outgoingRow(5, "hi", kT0 + 1s)}, 2s, "sent", {"sent"}, 5},
      {"delivered row",
       {delivered(outgoingRow(5, "hi", kT0 + 1s), kT0 + 3s)},
       4s,
       "delivered",
       {"sent", "delivered"},
       5},
      {"delivered row without a delivery date",
       {delivered(outgoingRow(5, "hi", kT0 + 1s), kZeroTime)},
       4s,
       "sent",
       {"sent"},
       5},
      {"failed row", {failedRow(outgoingRow(5, "hi", kT0 + 1s), 22)}, 2s, "failed", {"failed"}, 5},
      {"row neither sent nor failed, early",
       [] {
         ChatMessage m = outgoingRow(5, "hi", kT0 + 1s);
         m.IsSent = false;
         return std::vector{m};
       }(),
       44s,
       "confirming",
       {},
       5},
      {"row neither sent nor failed, past the wait",
       [] {
         ChatMessage m = outgoingRow(5, "hi", kT0 + 1s);
         m.IsSent = false;
         return std::vector{m};
       }(),
       46s,
       "sent",
       {"sent"},
       5},
      {"no row, early", {}, 44s, "confirming", {}, 0},
      {"no row, past the wait", {}, 46s, "sent", {"sent"}, 0},
      {"row to another number", {outgoingRow(5, "hi", kT0 + 1s, "+15555550199")}, 2s, "confirming", {}, 0},
      {"row with another text", {outgoingRow(5, "hello", kT0 + 1s)}, 2s, "confirming", {}, 0},
      {"row received, not sent", {incomingRow(5, "hi", kT0 + 1s)}, 2s, "confirming", {}, 0},
      {"row dated before the hand-over", {outgoingRow(5, "hi", kT0 - 4s)}, 2s, "confirming", {}, 0},
      {"row dated just before the hand-over", {outgoingRow(5, "hi", kT0 - 2s)}, 2s, "sent", {"sent"}, 5},
      {"same digits in another form", {outgoingRow(5, "hi", kT0 + 1s, "5555550100")}, 2s, "sent", {"sent"}, 5},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    RelayTestWorld w;
    w.handle("j", "hi");
    ASSERT_EQ(w.messages.texts, Strings{"hi"});
    ASSERT_EQ(w.job("j").Status.text(), "confirming");
    for (const auto& r : c.rows) w.chat->add(r);
    w.now = kT0 + c.age;
    w.pass();
    JobRecord j = w.job("j");
    EXPECT_EQ(j.Status.text(), c.status);
    EXPECT_EQ(w.results("j"), c.results);
    EXPECT_EQ(j.RowID, c.row);
    EXPECT_EQ(w.messages.texts.size(), 1u) << "handed over again";
  }
}

TEST(RelayWorld, FailedRowSaysWhichServiceFailed) {
  struct Case {
    const char* service;
    const char* error;
  } cases[] = {
      {"sms", "MESSAGES_ERROR_22: Your Mac couldn't send this SMS through your iPhone."},
      {"imessage", "MESSAGES_ERROR_22: Messages couldn't send this iMessage (Messages error 22)."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.service);
    RelayTestWorld w(*fromText<Service>(c.service));
    w.handle("j", "hi");
    w.chat->add(failedRow(outgoingRow(5, "hi", kT0), 22));
    w.now = kT0 + 1s;
    w.pass();
    EXPECT_TRUE(w.job("j").Error.starts_with(c.error)) << w.job("j").Error;
  }
}

TEST(RelayWorld, LateRowIsTakenWithinTheFindWindowOnly) {
  RelayTestWorld w;
  w.handle("j", "hi");
  w.now = kT0 + kTimings.confirmWait + 1s;
  w.pass();
  ASSERT_EQ(w.job("j").Status.text(), "sent");
  ASSERT_EQ(w.job("j").WatchUntil, kT0 + kTimings.findWindow);

  // Its row turns up inside the window: tied, and watched for delivery as
  // long as a row that was there at once.
  w.chat->add(outgoingRow(5, "hi", kT0 + 1s));
  w.now = kT0 + kTimings.findWindow - 1s;
  w.pass();
  EXPECT_EQ(w.job("j").RowID, 5);
  EXPECT_EQ(w.job("j").WatchUntil, w.now + kTimings.deliveryWatch);

  // A second job whose row comes only after its window is never tied to it.
  w.handle("k", "later");
  SysTime k0 = w.now;
  w.now = k0 + kTimings.confirmWait + 1s;
  w.pass();
  ASSERT_EQ(w.job("k").Status.text(), "sent");
  w.now = k0 + kTimings.findWindow + 1s;
  w.pass();
  w.chat->add(delivered(outgoingRow(6, "later", k0 + 1s), w.now));
  w.pass();
  EXPECT_EQ(w.job("k").RowID, 0);
  EXPECT_EQ(w.job("k").Status.text(), "sent");
  EXPECT_EQ(w.results("k"), Strings{"sent"});
}

TEST(RelayWorld, DeliveryIsWatchedUntilTheWatchEnds) {
  struct Case {
    const char* name;
    std::chrono::milliseconds deliveredAfter;  // after the row was taken
    const char* status;
  } cases[] = {
      {"inside the watch", kTimings.deliveryWatch - 1s, "delivered"},
      {"after the watch", kTimings.deliveryWatch + 1s, "sent"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    RelayTestWorld w;
    w.handle("j", "hi");
    w.chat->add(outgoingRow(5, "hi", kT0));
    w.now = kT0 + 1s;
    w.pass();
    ASSERT_EQ(w.job("j").Status.text(), "sent");
    w.now += c.deliveredAfter;
    *w.chat->row(5) = delivered(*w.chat->row(5), w.now);
    w.pass();
    EXPECT_EQ(w.job("j").Status.text(), c.status);
  }
}

TEST(RelayWorld, SendFailuresAndTheIMessageFallback) {
  const Error smsFails = sendError("MESSAGES_ERROR", "Messages could not send it.", 0);
  struct Case {
    const char* name;
    const char* service;
    std::function<Status(const std::string& service)> send;
    Strings services;  // handed over, in order
    const char* status;
    const char* error;  // the start of the job's failure text
  } cases[] = {
      {"sms fails",
       "sms",
       [&](const std::string&) -> Status { return unexpected(smsFails); },
       {"sms"},
       "failed",
       "MESSAGES_ERROR: Messages could not send it."},
      {"auto: sms fails, imessage works",
       "auto",
       [&](const std::string& s) -> Status { return s == "sms" ? unexpected(smsFails) : Status{}; },
       {"sms", "imessage"},
       "confirming",
       ""},
      {"auto: both fail",
       "auto",
       [&](const std::string&) -> Status { return unexpected(smsFails); },
       {"sms", "imessage"},
       "failed",
       "SMS: MESSAGES_ERROR: Messages could not send it. | iMessage: MESSAGES_ERROR"},
      {"auto: automation denied is not retried",
       "auto",
       [&](const std::string&) -> Status {
         return unexpected(sendError("AUTOMATION_DENIED", "Allow the relay to control Messages.", 0));
       },
       {"sms"},
       "failed",
       "AUTOMATION_DENIED"},
      {"auto: a timed-out hand-over is looked for, not retried",
       "auto",
       [&](const std::string&) -> Status {
         return unexpected(sendError("MESSAGES_TIMEOUT", "Messages did not answer.", 0));
       },
       {"sms"},
       "confirming",
       ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    RelayTestWorld w(*fromText<Service>(c.service));
    w.messages.onSend = [&](Service service, const std::string&) { return c.send(std::string(toText(service))); };
    w.handle("j", "hi");
    EXPECT_EQ(w.messages.services, c.services);
    EXPECT_EQ(w.job("j").Status.text(), c.status);
    EXPECT_TRUE(w.job("j").Error.starts_with(c.error)) << w.job("j").Error;
    EXPECT_EQ(w.results("j"), std::string(c.status) == "failed" ? Strings{"failed"} : Strings{});
  }
}

TEST(RelayWorld, FailedSMSRowGoesOutAgainAsIMessageAndTakesItsOwnRow) {
  RelayTestWorld w(Service::automatic);
  w.handle("j", "hi");
  w.chat->add(failedRow(outgoingRow(5, "hi", kT0), 22));
  w.now = kT0 + 1s;
  w.pass();
  ASSERT_EQ(w.job("j").Status.text(), "sending");
  w.resend("j");
  EXPECT_EQ(w.messages.services, (Strings{"sms", "imessage"}));
  EXPECT_EQ(w.job("j").Skip, std::vector<int64_t>{5});
  w.chat->add(outgoingRow(6, "hi", kT0 + 1s));
  w.now = kT0 + 2s;
  w.pass();
  EXPECT_EQ(w.job("j").Status.text(), "sent");
  EXPECT_EQ(w.job("j").RowID, 6);
  EXPECT_EQ(w.results("j"), Strings{"sent"});
}

TEST(RelayWorld, JobHandedOutAgainIsNeverSentTwiceEvenAfterARestart) {
  struct Case {
    const char* name;
    std::function<void(RelayTestWorld&)> outcome;  // what became of the job before it came again
    Strings reported;                              // what the sync after it came again reports
  } cases[] = {
      {"still confirming", [](RelayTestWorld&) {}, {}},
      {"sent",
       [](RelayTestWorld& w) {
         w.chat->add(outgoingRow(5, "hi", kT0));
         w.pass();
       },
       {"j sent"}},
      {"delivered",
       [](RelayTestWorld& w) {
         w.chat->add(delivered(outgoingRow(5, "hi", kT0), kT0 + 1s));
         w.pass();
       },
       {"j sent", "j delivered"}},
      {"failed",
       [](RelayTestWorld& w) {
         w.chat->add(failedRow(outgoingRow(5, "hi", kT0), 22));
         w.pass();
       },
       {"j failed"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    RelayTestWorld w;
    w.server.handOut({Job{"j", kWorldTo, "hi", "", 1}});
    ASSERT_TRUE(w.sync());
    w.now = kT0 + 2s;
    c.outcome(w);
    ASSERT_TRUE(w.sync());  // the outcome reported and acknowledged
    w.restart();

    w.server.requests.clear();
    w.server.handOut({Job{"j", kWorldTo, "hi", "", 2}});
    ASSERT_TRUE(w.sync());
    EXPECT_EQ(w.messages.texts, Strings{"hi"}) << "sent twice";
    EXPECT_EQ(w.server.reported(), c.reported);
  }
}

TEST(RelayWorld, HandOverCutShortByAStopIsLookedForAfterTheRestart) {
  RelayTestWorld w;
  // The process ended inside the hand-over: the state file says "sending".
  JobRecord r;
  r.ID = "j";
  r.To = kWorldTo;
  r.Text = "hi";
  r.Status = JobStatus::sending;
  r.Service = Service::sms;
  r.Tried = {Service::sms};
  r.StartedAt = kT0;
  ASSERT_TRUE(w.state().put(r));
  w.restart();
  ASSERT_EQ(w.job("j").Status.text(), "confirming");
  EXPECT_TRUE(w.job("j").Uncertain.starts_with("RELAY_INTERRUPTED: ")) << w.job("j").Uncertain;

  w.now = kT0 + kTimings.findWindow;
  w.pass();
  EXPECT_EQ(w.job("j").Status.text(), "confirming");
  w.now = kT0 + kTimings.findWindow + 1s;
  w.pass();
  EXPECT_EQ(w.job("j").Status.text(), "failed");
  EXPECT_TRUE(w.job("j").Error.starts_with("RELAY_INTERRUPTED: ")) << w.job("j").Error;
  EXPECT_TRUE(w.messages.texts.empty()) << "sent again";
}

TEST(RelayWorld, IncomingTextsAreForwardedOnceFromTheRowsAfterTheStart) {
  RelayTestWorld w;
  w.chat->add(incomingRow(1, "history", kT0 - 24h));
  w.pass();  // the start: row 1 is history
  w.chat->add(incomingRow(2, "one", kT0 + 1s));
  w.chat->add(outgoingRow(3, "mine", kT0 + 2s));
  ChatMessage tapback = incomingRow(4, "Liked \u201cone\u201d", kT0 + 3s);
  tapback.AssocType = 3001;
  w.chat->add(tapback);
  w.chat->add(incomingRow(5, "two", kT0 + 4s));
  w.now = kT0 + 5s;
  w.pass();
  w.pass();
  ASSERT_TRUE(w.sync());
  EXPECT_EQ(w.server.forwarded(), (Strings{"mac-2", "mac-5"}));

  w.pass();
  ASSERT_TRUE(w.sync());
  w.restart();
  w.pass();
  ASSERT_TRUE(w.sync());
  EXPECT_EQ(w.server.forwarded(), (Strings{"mac-2", "mac-5"})) << "forwarded again";
  EXPECT_EQ(w.state().inbound(), (std::pair<std::int64_t, bool>{5, true}));
}

TEST(RelayWorld, ResultsOfAFailedSyncAreReportedByTheNextOne) {
  RelayTestWorld w;
  w.server.handOut({Job{"j", kWorldTo, "hi", "", 1}});
  ASSERT_TRUE(w.sync());
  w.chat->add(outgoingRow(5, "hi", kT0));
  w.chat->add(incomingRow(6, "answer", kT0 + 1s));
  w.pass();  // the start of the inbound watch: row 6 is before it
  w.chat->add(incomingRow(7, "answer", kT0 + 1s));
  w.now = kT0 + 2s;
  w.pass();

  w.server.failWith = netError("http://127.0.0.1:9", makeError("connection refused"));
  EXPECT_FALSE(w.sync());
  w.server.failWith.reset();
  w.server.requests.clear();
  ASSERT_TRUE(w.sync());
  EXPECT_EQ(w.server.reported(), Strings{"j sent"});
  EXPECT_EQ(w.server.forwarded(), Strings{"mac-7"});
  EXPECT_TRUE(w.state().snapshot().PendingResults.empty());
}

TEST(RelayWorld, ServerSettingsDecideWhatIsSentAndForwarded) {
  struct Case {
    const char* name;
    std::function<void(DeviceConfig&)> change;
    long long want;
    Strings sent;
    Strings forwarded;
  } cases[] = {
      {"as paired", [](DeviceConfig&) {}, 10, {"hi"}, {"mac-2"}},
      {"sending paused", [](DeviceConfig& c) { c.SendingEnabled = false; }, 0, {}, {"mac-2"}},
      {"receiving off", [](DeviceConfig& c) { c.ReceiveEnabled = false; }, 10, {"hi"}, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    RelayTestWorld w;
    SyncResponse settings;
    settings.Config.PollSeconds = 60;
    settings.Config.MaxBatch = 10;
    settings.Config.ReceiveEnabled = true;
    c.change(settings.Config);
    w.server.answers.push_back(settings);
    ASSERT_TRUE(w.sync());

    w.chat->add(incomingRow(1, "before", kT0));
    w.pass();
    w.chat->add(incomingRow(2, "hello", kT0 + 1s));
    w.pass();
    w.server.requests.clear();
    w.server.handOut({Job{"j", kWorldTo, "hi", "", 1}});
    ASSERT_TRUE(w.sync());
    ASSERT_FALSE(w.server.requests.empty());
    EXPECT_EQ(w.server.requests.front().Want, c.want);
    EXPECT_EQ(w.messages.texts, c.sent);
    EXPECT_EQ(w.server.forwarded(), c.forwarded);
  }
}

}  // namespace
}  // namespace qp
