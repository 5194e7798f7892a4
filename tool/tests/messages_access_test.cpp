// Messages access on the simulated Mac: hand-overs through the stand-in
// osascript (which writes real rows into a real chat.db, or fails the way the
// real runner does), read back through the real sqlite3.

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>

#include "mac/chatdb.h"
#include "mac/matching.h"
#include "mac/osa_sender.h"
#include "macsim_fixture.h"
#include "temp_dir.h"

namespace qp {
namespace {

class SimulatedMac : public ::testing::Test {
 protected:
  void SetUp() override { start(macsim::ChatSchema::modern); }
  void TearDown() override {
    for (const auto& [k, v] : sim_->environment()) unsetenv(k.c_str());
    tmp_.reset();
  }
  void start(macsim::ChatSchema schema) {
    if (sim_) TearDown();
    tmp_.emplace("qp-sim");
    auto sim = macsim::MacSim::create(tmp_->dir(), schema);
    ASSERT_TRUE(sim) << sim.error();
    sim_.emplace(std::move(*sim));
    for (const auto& [k, v] : sim_->environment()) setenv(k.c_str(), v.c_str(), 1);
  }
  ChatDB open() {
    auto db = openChatDB(sim_->chatDB().string());
    EXPECT_TRUE(db) << db.error().text();
    return db.value_or(ChatDB{});
  }
  std::optional<testsupport::TempDir> tmp_;
  std::optional<macsim::MacSim> sim_;
};

TEST_F(SimulatedMac, SentTextsComeBackAsTheirRows) {
  ChatDB db = open();
  SysTime before = nowTime() - std::chrono::seconds(1);
  OsaSender sender = newOsaSender(false);
  const std::string tricky = "Quote \" backslash \\ line\nbreak\r\ttab \u2028 emoji \U0001F44D";
  ASSERT_TRUE(sender.send(StopToken{}, Service::sms, "+1 (555) 555-0100", tricky));
  ASSERT_TRUE(sim_->setSend({{"mode", "sent"}, {"body", "attributedBody"}}));
  ASSERT_TRUE(sender.send(StopToken{}, Service::imessage, "Friend@Example.com", "only in the body"));

  auto handovers = sim_->handovers();
  ASSERT_EQ(handovers.size(), 2u);
  EXPECT_EQ(handovers[0].text, tricky) << "the literal decodes back to the text";
  EXPECT_EQ(handovers[0].recipient, "+1 (555) 555-0100");
  EXPECT_EQ(handovers[1].service, "iMessage");

  auto rows = db.outgoingSince(before, 500);
  ASSERT_TRUE(rows) << rows.error().text();
  ASSERT_EQ(rows->size(), 2u);
  auto m = findOutgoing(*rows, "+1 (555) 555-0100", tricky, {});
  ASSERT_TRUE(m);
  EXPECT_TRUE(m->IsSent);
  EXPECT_TRUE(m->IsDelivered);
  EXPECT_EQ(m->Service, "SMS");
  auto body = findOutgoing(*rows, "friend@example.com", "only in the body", {});
  ASSERT_TRUE(body) << "text decoded from attributedBody";
  EXPECT_FALSE(body->IsDelivered);
  EXPECT_EQ(body->Service, "iMessage");
  auto again = db.byRowIDs({body->RowID, m->RowID});
  ASSERT_TRUE(again);
  EXPECT_EQ(again->size(), 2u);
  EXPECT_EQ(db.countSince("SMS", before).value(), 1);
}

TEST_F(SimulatedMac, RunnerFailuresAreClassified) {
  struct Case {
    int osaError;
    Service service;
    const char* code;
  } cases[] = {
      {-1743, Service::sms, "AUTOMATION_DENIED"},        {-1728, Service::imessage, "IMESSAGE_UNAVAILABLE"},
      {-1728, Service::sms, "SMS_UNAVAILABLE"},          {-1719, Service::sms, "SMS_UNAVAILABLE"},
      {-1712, Service::sms, "MESSAGES_TIMEOUT"},         {-600, Service::sms, "MESSAGES_NOT_RUNNING"},
      {-609, Service::imessage, "MESSAGES_NOT_RUNNING"}, {-2700, Service::sms, "APPLESCRIPT_ERROR_-2700"},
  };
  OsaSender sender = newOsaSender(false);
  for (const auto& c : cases) {
    ASSERT_TRUE(sim_->setSend({{"mode", "fail"}, {"osaError", c.osaError}}));
    auto r = sender.send(StopToken{}, c.service, "+15555550100", "hi");
    ASSERT_FALSE(r) << c.code;
    EXPECT_TRUE(isKind(r.error(), ErrorKind::send));
    EXPECT_EQ(r.error().code, c.code);
    EXPECT_EQ(r.error().number, c.osaError);
  }
  ASSERT_TRUE(sim_->setSend({{"mode", "delivered"}}));
  ASSERT_TRUE(sim_->editScenario({{"automation", "denied"}}));
  auto denied = sender.send(StopToken{}, Service::sms, "+15555550100", "hi");
  ASSERT_FALSE(denied);
  EXPECT_EQ(denied.error().code, "AUTOMATION_DENIED");
  auto msgs = sim_->messages();
  ASSERT_TRUE(msgs);
  EXPECT_TRUE(msgs->empty()) << "no failure writes a row";
}

TEST_F(SimulatedMac, HungMessagesHitsTheDeadline) {
  ASSERT_TRUE(sim_->setSend({{"mode", "hang"}, {"hangMs", 20000}}));
  OsaSender sender = newOsaSender(false);
  sender.timeout = std::chrono::milliseconds(500);
  auto r = sender.send(StopToken{}, Service::sms, "+15555550100", "hi");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().code, "MESSAGES_TIMEOUT");
  EXPECT_EQ(r.error().number, 0);
}

TEST_F(SimulatedMac, LegacyScriptAndCompileCheck) {
  OsaSender legacy = newOsaSender(true);
  ASSERT_TRUE(legacy.send(StopToken{}, Service::imessage, "a@b.c", "old words"));
  EXPECT_EQ(sim_->handovers().at(0).text, "old words");
  EXPECT_TRUE(compileCheck(StopToken{}, false));
  EXPECT_TRUE(compileCheck(StopToken{}, true));
  ASSERT_TRUE(sim_->editScenario({{"compiles", false}}));
  auto r = compileCheck(StopToken{}, false);
  ASSERT_FALSE(r);
  EXPECT_NE(r.error().text().find("syntax error"), std::string::npos) << r.error().text();
  EXPECT_NE(r.error().text().find("exit status 1"), std::string::npos) << r.error().text();
}

TEST_F(SimulatedMac, OldMacWithSecondsDates) {
  start(macsim::ChatSchema::osx2015);
  // Messages of that age knows only the old script words.
  ASSERT_TRUE(sim_->editScenario({{"macOSVersion", "10.11.6"}}));
  ChatDB db = open();
  SysTime before = nowTime() - std::chrono::seconds(2);
  ASSERT_TRUE(newOsaSender(true).send(StopToken{}, Service::sms, "5555550100", "from 2015"));
  db = open();
  EXPECT_FALSE(db.dateNS);
  auto rows = db.outgoingSince(before, 500);
  ASSERT_TRUE(rows) << rows.error().text();
  ASSERT_EQ(rows->size(), 1u);
  EXPECT_EQ((*rows)[0].Text, "from 2015");
  EXPECT_GE((*rows)[0].Date, before);
}

TEST_F(SimulatedMac, IncomingEdgeRows) {
  ChatDB db = open();
  const int64_t big = (int64_t{1} << 53) + 3;
  ASSERT_TRUE(sim_->insertIncoming({.from = "+15555550100", .text = "bad \xff byte"}));
  ASSERT_TRUE(sim_->insertIncoming({.from = "+15555550101", .text = "body only", .bodyOnly = true}));
  macsim::IncomingText huge{.from = "+15555550102", .text = "huge id"};
  huge.rowid = big;
  ASSERT_TRUE(sim_->insertIncoming(huge));
  auto rows = db.incoming(0, 200);
  ASSERT_TRUE(rows) << rows.error().text();
  ASSERT_EQ(rows->size(), 3u);
  EXPECT_EQ((*rows)[0].Text, "bad \xEF\xBF\xBD byte");
  EXPECT_EQ((*rows)[1].Text, "body only");
  EXPECT_EQ((*rows)[2].RowID, big);
  EXPECT_EQ(db.maxRowID().value(), big);
}

TEST_F(SimulatedMac, AccessRefusedAndLocked) {
  ChatDB db = open();
  ASSERT_TRUE(sim_->editScenario({{"fullDiskAccess", false}}));
  auto refused = openChatDB(sim_->chatDB().string());
  ASSERT_FALSE(refused);
  EXPECT_TRUE(isKind(refused.error(), ErrorKind::chatNoAccess)) << refused.error().text();
  auto q = db.maxRowID();
  ASSERT_FALSE(q);
  EXPECT_TRUE(isKind(q.error(), ErrorKind::chatNoAccess));
  // The refusal names the database, not the value of an option before it.
  EXPECT_NE(q.error().text().find("\"" + sim_->chatDB().string() + "\": authorization denied"), std::string::npos)
      << q.error().text();
  ASSERT_TRUE(sim_->editScenario({{"fullDiskAccess", true}}));

  auto lock = sim_->lockChatDB();
  ASSERT_TRUE(lock) << lock.error();
  auto locked = db.incoming(0, 200);
  ASSERT_FALSE(locked);
  EXPECT_FALSE(isKind(locked.error(), ErrorKind::chatNoAccess));
  EXPECT_NE(locked.error().text().find("locked"), std::string::npos) << locked.error().text();
  lock->release();
  EXPECT_TRUE(db.incoming(0, 200));
}

}  // namespace
}  // namespace qp
