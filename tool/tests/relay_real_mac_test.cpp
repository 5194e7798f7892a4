// The relay against what a real Mac does: rows that hold their text only in
// attributedBody, rows that come after osascript returned or say delivered
// without a time, the script words of each macOS release, errors worded in
// the user's language, and a Mac without a default route.
#include "relay_world.h"
#include "sim_root.h"

namespace qp::relay_test {
namespace {

constexpr const char* kTo = "+15555550100";

TEST(RelayRealMac, EachReleaseGetsItsOwnScriptWordsAndBodyOnlyRowsAreConfirmed) {
  // Big Sur also calls itself 10.16, to programs built for older releases.
  for (const char* version : {"14.5", "10.14.6", "10.16"}) {
    SCOPED_TRACE(version);
    RelayWorld w;
    w.pair();
    ASSERT_TRUE(w.mac().editScenario({{"macOSVersion", version}}));
    auto relay = w.start();
    std::string id = w.queueText(kTo, "hello \u2019 there");
    ASSERT_TRUE(w.waitStatus(id, "delivered")) << relay->err();
    EXPECT_EQ(RelayWorld::stop(*relay), 0);
    auto rows = w.mac().messages();
    ASSERT_TRUE(rows && rows->size() == 1u);
    EXPECT_FALSE(rows->front().text.has_value()) << "the text is only in attributedBody";
    auto log = w.mac().handovers();
    ASSERT_EQ(log.size(), 1u);
    EXPECT_EQ(log[0].outcome, "delivered");
  }
}

TEST(RelayRealMac, LateRowIsFoundAndUndatedDeliveryStaysSent) {
  RelayWorld w;
  w.pair();
  // The first row comes after the confirmation wait (2 s here) and is
  // delivered later; the second says delivered but holds no time.
  ASSERT_TRUE(w.mac().queueSends(Json::array(
      {{{"mode", "delivered"}, {"rowAfterMs", 2500}, {"deliverAfterMs", 500}}, {{"mode", "deliveredUndated"}}})));
  auto relay = w.start();
  std::string late = w.queueText(kTo, "late row");
  ASSERT_TRUE(w.waitStatus(late, "delivered")) << relay->err();
  std::string undated = w.queueText(kTo, "undated");
  ASSERT_TRUE(w.waitStatus(undated, "sent"));
  ASSERT_TRUE(RelayWorld::waitEvent(
      *relay, "sent", [&](const Json& e) { return jsonString(e, "id") == undated && e["confirmed"] == true; }));
  // A delivery without a time is never reported with a made-up one.
  std::this_thread::sleep_for(2s);
  EXPECT_EQ(w.messageStatus(undated), "sent");
  EXPECT_FALSE(w.message(undated).contains("deliveredAt")) << w.message(undated);
  EXPECT_EQ(RelayWorld::stop(*relay), 0);
  EXPECT_EQ(w.handovers(), 2u);
}

TEST(RelayRealMac, ErrorsAreClassifiedByNumberInAnyLanguage) {
  // The German runner's -1743 line, as a public report shows it.
  std::string german = macsim::readDataFile("osascript-error-1743-german.txt");
  std::string words = german.substr(german.find("execution error: ") + 17);
  words = words.substr(0, words.rfind(" (-1743)"));
  ASSERT_FALSE(words.empty());
  struct Case {
    Json scenario;
    Json send;
    std::string code;
  } cases[] = {
      {Json::object(), {{"mode", "fail"}, {"osaError", -1743}, {"osaMessage", words}}, "AUTOMATION_DENIED"},
      {{{"messagesRunning", false}, {"messagesLaunches", false}}, {{"mode", "delivered"}}, "MESSAGES_NOT_RUNNING"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.code);
    RelayWorld w;
    w.pair();
    ASSERT_TRUE(w.mac().editScenario(c.scenario));
    ASSERT_TRUE(w.mac().setSend(c.send));
    auto relay = w.start({"--events", "json", "--service", "sms"});
    std::string id = w.queueText(kTo, "x");
    ASSERT_TRUE(w.waitStatus(id, "failed")) << relay->err();
    EXPECT_TRUE(startsWith(jsonString(w.message(id), "error"), c.code + ":")) << w.message(id);
    EXPECT_EQ(RelayWorld::stop(*relay), 0);
  }
}

TEST(RelayRealMac, NoDefaultRouteReadsAsOffline) {
  RelayWorld w;
  w.pair();
  ASSERT_TRUE(w.mac().editScenario({{"route", "none"}}));
  auto relay = w.start();
  ASSERT_TRUE(RelayWorld::waitEvent(*relay, "synced"));
  EXPECT_EQ(RelayWorld::stop(*relay), 0);
  Json log = w.server().requests("/api/v1/device/sync");
  ASSERT_FALSE(log["requests"].empty());
  EXPECT_EQ(log["requests"].back()["body"]["status"]["network"], "offline") << log["requests"].back()["body"];
}

}  // namespace
}  // namespace qp::relay_test
