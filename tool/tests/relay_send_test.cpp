// The relay sending texts: hand-over, confirmation in chat.db, delivery, the
// SMS-to-iMessage fallback, failures, and recovery after a crash.
#include <signal.h>

#include "relay_world.h"

// Incoming texts are spelled with designated initializers: the fields left out are the point.
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"

namespace qp::relay_test {
namespace {

constexpr const char* kTo = "+15555550100";

std::string log(Process& p) { return p.err(); }

TEST(RelayScenario, DryRunReportsEveryJobAsSentWithoutTouchingMessages) {
  RelayWorld w;
  w.pair();
  auto relay = w.start({"--events", "json", "--dry-run"});
  ASSERT_TRUE(RelayWorld::waitEvent(*relay, "started"));
  std::string id = w.queueText(kTo, "héllo");
  ASSERT_TRUE(w.waitStatus(id, "sent"));
  ASSERT_TRUE(RelayWorld::waitEvent(*relay, "sent", [&](const Json& e) { return jsonString(e, "id") == id; }));
  EXPECT_EQ(RelayWorld::stop(*relay), 0);

  EXPECT_EQ(w.handovers(), 0u);
  auto events = eventsOf(relay->out());
  ASSERT_FALSE(events.empty());
  EXPECT_EQ(jsonString(events[0], "event"), "started");
  EXPECT_EQ(events[0]["dryRun"], true);
  EXPECT_EQ(events[0]["service"], "sms");
  EXPECT_EQ(events[0]["version"], QP_PROJECT_VERSION);
  EXPECT_EQ(events[0]["device"]["id"], w.deviceId());
  auto sent = named(events, "sent");
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(keysOf(sent[0]), "event,at,dryRun,id");
  std::string l = log(*relay);
  EXPECT_NE(l.find("DRY RUN: nothing is sent, jobs are reported as sent"), std::string::npos) << l;
  EXPECT_NE(l.find("dry run: job " + id + " to +1555***0100 (5 characters) reported as sent; nothing was sent"),
            std::string::npos)
      << l;
  EXPECT_NE(l.find("relay stopped"), std::string::npos);
  Json job = w.state()["jobs"][id];
  EXPECT_EQ(job["status"], "sent");
  EXPECT_EQ(job["service"], "dry-run");
  EXPECT_FALSE(job.contains("text"));
  // Message texts and the full number never reach the log or the events.
  EXPECT_EQ(l.find("héllo"), std::string::npos);
  EXPECT_EQ(relay->out().find(kTo), std::string::npos);
  EXPECT_EQ(l.find(w.token()), std::string::npos);
}

TEST(RelayScenario, SendsConfirmsAndDeliversThenForwardsRepliesOnce) {
  RelayWorld w;
  ASSERT_TRUE(w.mac().insertIncoming({.from = kTo, .text = "old history"}));
  w.pair();
  ASSERT_TRUE(w.mac().setSend({{"mode", "delivered"}, {"deliverAfterMs", 1500}}));
  auto relay = w.start();
  ASSERT_TRUE(RelayWorld::waitLog(*relay, "watching chat.db for incoming texts after row 1"));
  std::string id = w.queueText(kTo, "Hello <&> there");
  ASSERT_TRUE(w.waitStatus(id, "sent"));
  ASSERT_TRUE(w.waitStatus(id, "delivered"));
  ASSERT_TRUE(RelayWorld::waitLog(*relay, "job " + id + " delivered"));

  ASSERT_TRUE(w.mac().insertIncoming({.from = kTo, .text = "first reply"}));
  ASSERT_TRUE(w.mac().insertIncoming({.from = kTo, .text = "\xEF\xBF\xBC", .service = "SMS"}));  // empty: skipped
  ASSERT_TRUE(w.mac().insertIncoming({.from = kTo, .text = "second reply"}));
  ASSERT_TRUE(eventually([&] {
    int n = 0;
    Json all = w.server().messages();
    for (const auto& m : all["messages"]) n += jsonString(m, "direction") == "inbound";
    return n == 2;
  })) << w.server().messages().dump();
  // The three rows may reach the relay in one pass or in several; what counts
  // is that two texts were reported in all.
  auto reportedIncoming = [](const std::string& out) {
    int n = 0;
    for (const auto& e : named(eventsOf(out), "synced")) n += e.value("received", 0);
    return n;
  };
  ASSERT_TRUE(relay->waitForOutput(
      [&](const std::string& out, const std::string&) { return reportedIncoming(out) == 2; }, 20s))
      << relay->out();
  EXPECT_EQ(RelayWorld::stop(*relay), 0);

  auto events = eventsOf(relay->out());
  auto sent = named(events, "sent");
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0]["confirmed"], true);
  EXPECT_EQ(named(events, "received").size(), 2u);
  std::string l = log(*relay);
  EXPECT_NE(l.find("got 1 job(s)"), std::string::npos) << l;
  EXPECT_NE(l.find("job " + id + " handed to Messages (sms) for +1555***0100; confirming in chat.db"),
            std::string::npos)
      << l;
  EXPECT_NE(l.find("job " + id + " sent\n"), std::string::npos) << l;
  EXPECT_TRUE(l.find("received 2 text(s); forwarding") != std::string::npos ||
              l.find("received 1 text(s); forwarding") != std::string::npos)
      << l;
  EXPECT_EQ(reportedIncoming(relay->out()), 2) << relay->out();
  EXPECT_NE(l.find("wake stream connected"), std::string::npos) << l;
  EXPECT_EQ(w.handovers(), 1u);
  Json results = w.message(id)["results"];
  ASSERT_GE(results.size(), 2u);

  // A restart forwards nothing again and sends nothing again.
  auto again = w.start();
  ASSERT_TRUE(RelayWorld::waitEvent(*again, "synced"));
  ASSERT_TRUE(w.mac().insertIncoming({.from = kTo, .text = "third reply"}));
  ASSERT_TRUE(RelayWorld::waitEvent(*again, "received"));
  ASSERT_TRUE(RelayWorld::waitEvent(*again, "synced", [](const Json& e) { return e["received"] == 1; }));
  EXPECT_EQ(RelayWorld::stop(*again), 0);
  int inbound = 0;
  Json all = w.server().messages();
  for (const auto& m : all["messages"]) inbound += jsonString(m, "direction") == "inbound";
  EXPECT_EQ(inbound, 3);
  EXPECT_EQ(w.state()["receivedToday"], 3);
}

TEST(RelayScenario, JobHandedOutTwiceIsSentOnce) {
  RelayWorld w;
  w.pair();
  auto relay = w.start();
  std::string id = w.queueText(kTo, "only once");
  ASSERT_TRUE(w.waitStatus(id, "delivered"));
  auto before = w.message(id)["results"].size();
  // The server hands the same job out again in its next answer.
  Json answer{{"jobs", Json::array({{{"id", id}, {"to", kTo}, {"text", "only once"}}})},
              {"device", {{"id", w.deviceId()}, {"name", "n"}, {"enabled", true}}}};
  w.server().fault({{"path", "/api/v1/device/sync"}, {"kind", "status"}, {"status", 200}, {"body", dumpCompact(answer)},
                    {"count", 1}});
  w.nudge();
  ASSERT_TRUE(RelayWorld::waitLog(
      *relay, "job " + id + " came again; it was delivered already, reporting that again instead of sending twice"));
  ASSERT_TRUE(eventually([&] { return w.message(id)["results"].size() >= before + 2; }))
      << w.message(id).dump() << relay->err();
  EXPECT_EQ(RelayWorld::stop(*relay), 0);
  EXPECT_EQ(w.handovers(), 1u);
  EXPECT_EQ(w.messageStatus(id), "delivered");
}

TEST(RelayScenario, JobComingAgainWhileConfirmingIsNotSentTwice) {
  RelayWorld w;
  w.pair();
  ASSERT_TRUE(w.mac().setSend({{"mode", "silent"}}));  // Messages takes it, writes no row
  auto relay = w.start({"--events", "json"}, {{"QUILLPOST_TEST_TIMINGS", "watchEvery=250ms,confirmWait=4s"}});
  std::string id = w.queueText(kTo, "no row for this");
  ASSERT_TRUE(RelayWorld::waitLog(*relay, "confirming in chat.db"));
  w.server().requeue(id);
  ASSERT_TRUE(RelayWorld::waitLog(*relay, "job " + id + " came again while it is still being confirmed; not sending twice"));
  // No row turns up: reported as sent without confirmation after the wait.
  ASSERT_TRUE(RelayWorld::waitLog(*relay, "job " + id + ": no matching row in chat.db yet"));
  ASSERT_TRUE(RelayWorld::waitLog(*relay, "job " + id + " sent (Messages accepted it; the iPhone has not confirmed yet)"));
  ASSERT_TRUE(RelayWorld::waitEvent(*relay, "sent", [](const Json& e) { return e["confirmed"] == false; }));
  ASSERT_TRUE(w.waitStatus(id, "sent"));
  EXPECT_EQ(RelayWorld::stop(*relay), 0);
  EXPECT_EQ(w.handovers(), 1u);
}

TEST(RelayScenario, AutoFallsBackToIMessageWhenSMSIsRefused) {
  RelayWorld w;
  w.pair();
  ASSERT_TRUE(w.mac().queueSends(nlohmann::json::array({{{"mode", "fail"}, {"osaError", -1728}}})));
  auto relay = w.start({"--events", "json", "--service", "AUTO"});
  std::string id = w.queueText(kTo, "fallback please");
  ASSERT_TRUE(w.waitStatus(id, "delivered"));
  EXPECT_EQ(RelayWorld::stop(*relay), 0);
  auto hs = w.mac().handovers();
  ASSERT_EQ(hs.size(), 2u);
  EXPECT_EQ(hs[0].service, "SMS");
  EXPECT_EQ(hs[1].service, "iMessage");
  EXPECT_NE(log(*relay).find("job " + id + ": SMS did not work (SMS_UNAVAILABLE); trying iMessage"), std::string::npos)
      << log(*relay);
  Json job = w.state()["jobs"][id];
  EXPECT_EQ(job["tried"], Json::array({"sms", "imessage"}));
  EXPECT_EQ(named(eventsOf(relay->out()), "started")[0]["service"], "auto");
}

TEST(RelayScenario, BothServicesRefusedFailsWithBothTexts) {
  RelayWorld w;
  w.pair();
  ASSERT_TRUE(w.mac().setSend({{"mode", "fail"}, {"osaError", -1728}}));
  auto relay = w.start({"--events", "json", "--service", "auto"});
  std::string id = w.queueText(kTo, "nobody home");
  ASSERT_TRUE(w.waitStatus(id, "failed"));
  ASSERT_TRUE(RelayWorld::waitEvent(*relay, "failed"));
  EXPECT_EQ(RelayWorld::stop(*relay), 0);
  std::string err = jsonString(w.message(id), "error");
  EXPECT_TRUE(startsWith(err, "SMS: SMS_UNAVAILABLE: Messages on this Mac has no SMS account.")) << err;
  EXPECT_NE(err.find(" | iMessage: IMESSAGE_UNAVAILABLE: Messages on this Mac has no iMessage account"),
            std::string::npos)
      << err;
  auto failed = named(eventsOf(relay->out()), "failed");
  ASSERT_EQ(failed.size(), 1u);
  EXPECT_EQ(failed[0]["error"], "IMESSAGE_UNAVAILABLE");
  EXPECT_EQ(failed[0]["message"],
            "Messages on this Mac has no iMessage account for this recipient. Sign in to iMessage in Messages > "
            "Settings.");
  EXPECT_NE(log(*relay).find("job " + id + " failed: SMS: SMS_UNAVAILABLE"), std::string::npos);
}

TEST(RelayScenario, MessagesErrorRowFailsTheJobWithItsSentence) {
  RelayWorld w;
  w.pair();
  ASSERT_TRUE(w.mac().setSend({{"mode", "error"}, {"errorNumber", 22}}));
  auto relay = w.start();
  std::string id = w.queueText(kTo, "will fail in Messages");
  ASSERT_TRUE(w.waitStatus(id, "failed"));
  ASSERT_TRUE(RelayWorld::waitEvent(*relay, "failed"));
  EXPECT_EQ(RelayWorld::stop(*relay), 0);
  std::string want =
      "MESSAGES_ERROR_22: Your Mac couldn't send this SMS through your iPhone. On the iPhone, turn on Settings \u203A "
      "Apps \u203A Messages \u203A Text Message Forwarding for this Mac, then retry (Messages error 22).";
  EXPECT_EQ(jsonString(w.message(id), "error"), want);
  auto failed = named(eventsOf(relay->out()), "failed");
  ASSERT_EQ(failed.size(), 1u);
  EXPECT_EQ(failed[0]["error"], "MESSAGES_ERROR_22");
  EXPECT_EQ(w.state()["jobs"][id]["error"], want);
}

TEST(RelayScenario, AutoRetriesAsIMessageWhenTheSMSRowFails) {
  RelayWorld w;
  w.pair();
  ASSERT_TRUE(w.mac().queueSends(nlohmann::json::array({{{"mode", "error"}, {"errorNumber", 7}}})));
  auto relay = w.start({"--events", "json", "--service", "auto"});
  std::string id = w.queueText(kTo, "row fails first");
  ASSERT_TRUE(w.waitStatus(id, "delivered"));
  EXPECT_EQ(RelayWorld::stop(*relay), 0);
  EXPECT_NE(log(*relay).find("job " + id + ": SMS failed in Messages (error 7); trying iMessage"), std::string::npos)
      << log(*relay);
  Json job = w.state()["jobs"][id];
  EXPECT_EQ(job["tried"], Json::array({"sms", "imessage"}));
  ASSERT_TRUE(job.contains("skip"));
  EXPECT_EQ(job["skip"].size(), 1u);
  EXPECT_NE(job["rowId"], job["skip"][0]);
}

TEST(RelayScenario, TimeoutWithChatDBIsSettledByWhatChatDBShows) {
  RelayWorld w;
  w.pair();
  ASSERT_TRUE(w.mac().setSend({{"mode", "fail"}, {"osaError", -1712}}));
  auto relay = w.start();
  std::string id = w.queueText(kTo, "did it go?");
  ASSERT_TRUE(RelayWorld::waitLog(*relay, "job " + id + " handed to Messages (sms)"));
  EXPECT_EQ(w.messageStatus(id), "dispatched");
  // No row within the search window: failed with the timeout's text.
  ASSERT_TRUE(w.waitStatus(id, "failed"));
  EXPECT_EQ(jsonString(w.message(id), "error"), "MESSAGES_TIMEOUT: Messages did not answer in time.");
  ASSERT_TRUE(RelayWorld::waitEvent(*relay, "failed", [](const Json& e) {
    return e["error"] == "MESSAGES_TIMEOUT" && e["message"] == "Messages did not answer in time.";
  }));
  EXPECT_EQ(RelayWorld::stop(*relay), 0);
}

TEST(RelayScenario, TimeoutWithoutChatDBFailsAtOnce) {
  RelayWorld w;
  w.pair();
  w.denyDiskAccess(true);
  ASSERT_TRUE(w.mac().setSend({{"mode", "fail"}, {"osaError", -1712}}));
  auto relay = w.start();
  std::string id = w.queueText(kTo, "did it go?");
  ASSERT_TRUE(w.waitStatus(id, "failed", 10s));
  EXPECT_EQ(jsonString(w.message(id), "error"), "MESSAGES_TIMEOUT: Messages did not answer in time.");
  EXPECT_EQ(RelayWorld::stop(*relay), 0);
}

TEST(RelayScenario, WithoutFullDiskAccessSendsAreReportedUnconfirmed) {
  RelayWorld w;
  w.pair();
  w.denyDiskAccess(true);
  auto relay = w.start();
  ASSERT_TRUE(RelayWorld::waitEvent(*relay, "error", [](const Json& e) { return e["code"] == "chatdb_no_access"; }));
  std::string id = w.queueText(kTo, "blind send");
  ASSERT_TRUE(w.waitStatus(id, "sent"));
  ASSERT_TRUE(RelayWorld::waitEvent(*relay, "sent", [](const Json& e) { return e["confirmed"] == false; }));
  std::string l = log(*relay);
  EXPECT_NE(l.find("cannot read chat.db (no access to chat.db: Error: unable to open database \"chat.db\": "
                   "authorization denied). Incoming texts are not forwarded and sends are not confirmed. Run "
                   "`quillpost relay doctor` for the fix."),
            std::string::npos)
      << l;
  EXPECT_NE(l.find("job " + id +
                   " handed to Messages (sms); chat.db is not readable, so it is reported as sent without "
                   "confirmation"),
            std::string::npos)
      << l;
  // Access granted later: noticed at the next attempt.
  w.denyDiskAccess(false);
  ASSERT_TRUE(RelayWorld::waitLog(*relay, "chat.db is readable now"));
  EXPECT_EQ(RelayWorld::stop(*relay), 0);
  auto errors = named(eventsOf(relay->out()), "error");
  ASSERT_EQ(errors.size(), 1u);  // the same failure is reported once
  EXPECT_EQ(errors[0]["message"],
            "chat.db is not readable; incoming texts are not forwarded and sends are not confirmed");
}

TEST(RelayScenario, ChatDBFailingAfterOpeningIsDroppedAndReopened) {
  RelayWorld w;
  w.pair();
  auto relay = w.start();
  ASSERT_TRUE(RelayWorld::waitLog(*relay, "watching chat.db for incoming texts after row 0"));
  w.denyDiskAccess(true);
  ASSERT_TRUE(RelayWorld::waitLog(*relay, "reading chat.db failed: no access to chat.db"));
  w.denyDiskAccess(false);
  ASSERT_TRUE(RelayWorld::waitLog(*relay, "chat.db is readable now"));
  EXPECT_EQ(RelayWorld::stop(*relay), 0);
}

TEST(RelayScenario, KilledDuringHandOverConfirmsFromChatDBInsteadOfSendingAgain) {
  RelayWorld w;
  w.pair();
  // Messages takes two seconds to write its row: the relay dies meanwhile.
  ASSERT_TRUE(w.mac().setSend({{"mode", "delivered"}, {"delayMs", 2000}}));
  auto relay = w.start();
  std::string id = w.queueText(kTo, "interrupted");
  ASSERT_TRUE(eventually([&] { return w.handovers() == 1; }));
  relay->signal(SIGKILL);
  relay->wait();
  EXPECT_EQ(w.state()["jobs"][id]["status"], "sending");
  ASSERT_TRUE(eventually([&] {
    auto rows = w.mac().messages();
    return rows && !rows->empty();
  }));

  auto again = w.start();
  ASSERT_TRUE(w.waitStatus(id, "delivered"));
  ASSERT_TRUE(RelayWorld::waitEvent(*again, "sent", [&](const Json& e) { return e["id"] == id; }));
  EXPECT_EQ(RelayWorld::stop(*again), 0);
  EXPECT_EQ(w.handovers(), 1u);
  EXPECT_NE(log(*again).find("job " + id +
                             " was being sent when the relay stopped; checking chat.db instead of sending it again"),
            std::string::npos)
      << log(*again);
}

TEST(RelayScenario, InterruptedHandOverWithoutRowFailsWithTheInterruptedText) {
  RelayWorld w;
  w.pair();
  ASSERT_TRUE(w.mac().setSend({{"mode", "hang"}, {"hangMs", 3000}}));
  auto relay = w.start();
  std::string id = w.queueText(kTo, "lost");
  ASSERT_TRUE(eventually([&] { return w.handovers() == 1; }));
  relay->signal(SIGKILL);
  relay->wait();
  auto again = w.start();
  ASSERT_TRUE(w.waitStatus(id, "failed"));
  EXPECT_TRUE(startsWith(jsonString(w.message(id), "error"),
                         "RELAY_INTERRUPTED: the relay stopped while handing this text to Messages."));
  EXPECT_EQ(RelayWorld::stop(*again), 0);
  EXPECT_EQ(w.handovers(), 1u);
}

}  // namespace
}  // namespace qp::relay_test
