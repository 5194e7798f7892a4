#include <gtest/gtest.h>

#include "relay/flag_value.h"
#include "relay/relay.h"
#include "relay/timings.h"

namespace qp {
namespace {

TEST(RelayUnit, MessagesErrorSentences) {
  EXPECT_EQ(messagesError(22, Service::imessage),
            "MESSAGES_ERROR_22: Messages couldn't send this iMessage (Messages error 22).");
  EXPECT_EQ(messagesError(5, Service::unknown),
            "MESSAGES_ERROR_5: Your Mac couldn't send this SMS through your iPhone. On the iPhone, turn on Settings "
            "\u203A Apps \u203A Messages \u203A Text Message Forwarding for this Mac, then retry (Messages error 5).");
}

TEST(RelayUnit, InboundItemFilter) {
  SysTime now = *parseRFC3339("2026-03-10T12:00:00.5Z");
  SysTime date = *parseRFC3339("2026-03-10T11:00:00Z");
  ChatMessage base;
  base.RowID = 41;
  base.Handle = "+15555550100";
  base.Text = "  hi \xEF\xBF\xBC ";
  base.Date = date;
  auto item = inboundItem(now, base);
  ASSERT_TRUE(item);
  EXPECT_EQ(item->From, "+15555550100");
  EXPECT_EQ(item->Text, "hi");
  EXPECT_EQ(item->ReceivedAt, "2026-03-10T11:00:00.000Z");
  EXPECT_EQ(item->LocalID, "mac-41");

  struct Case {
    const char* name;
    std::function<void(ChatMessage&)> change;
    std::optional<std::string> text;  // nullopt: not forwarded
  } cases[] = {
      {"from me", [](ChatMessage& m) { m.FromMe = true; }, std::nullopt},
      {"no handle", [](ChatMessage& m) { m.Handle.clear(); }, std::nullopt},
      {"group", [](ChatMessage& m) { m.GroupChat = true; }, std::nullopt},
      {"item type", [](ChatMessage& m) { m.ItemType = 1; }, std::nullopt},
      {"tapback 3001", [](ChatMessage& m) { m.AssocType = 3001; }, std::nullopt},
      {"assoc 2000 passes", [](ChatMessage& m) { m.AssocType = 2000; }, "hi"},
      {"assoc 4000 passes", [](ChatMessage& m) { m.AssocType = 4000; }, "hi"},
      {"empty", [](ChatMessage& m) { m.Text = " \xEF\xBF\xBC "; }, std::nullopt},
      {"attachment only",
       [](ChatMessage& m) {
         m.Text = "\xEF\xBF\xBC";
         m.HasAttachments = true;
       },
       "[Attachment]"},
  };
  for (const auto& c : cases) {
    ChatMessage m = base;
    c.change(m);
    auto got = inboundItem(now, m);
    EXPECT_EQ(got.has_value(), c.text.has_value()) << c.name;
    if (got && c.text) {
      EXPECT_EQ(got->Text, *c.text) << c.name;
    }
  }
  ChatMessage undated = base;
  undated.Date = kZeroTime;
  EXPECT_EQ(inboundItem(now, undated)->ReceivedAt, "2026-03-10T12:00:00.500Z");
}

TEST(RelayUnit, FlagValuePreScan) {
  using V = std::vector<std::string>;
  EXPECT_EQ(flagValue(V{"--events", "json", "--events", "xml"}, "events"), "json");
  EXPECT_EQ(flagValue(V{"--events=json"}, "events"), "json");
  EXPECT_EQ(flagValue(V{"-events", "json"}, "events"), "json");
  EXPECT_EQ(flagValue(V{"-events=json"}, "events"), std::nullopt);
  EXPECT_EQ(flagValue(V{"--", "--events", "json"}, "events"), std::nullopt);
  EXPECT_EQ(flagValue(V{"--events"}, "events"), std::nullopt);
  EXPECT_EQ(flagValue(V{"--events="}, "events"), "");
  EXPECT_EQ(firstNonEmpty({"  ", "", " b ", "c"}), "b");
  EXPECT_EQ(firstNonEmpty({" "}), "");
}

TEST(RelayUnit, TimingsOverride) {
  auto t = parseTimings("confirmWait=2s, findWindow=250ms,deliveryWatch=1h");
  ASSERT_TRUE(t);
  EXPECT_EQ(t->confirmWait, std::chrono::seconds(2));
  EXPECT_EQ(t->findWindow, std::chrono::milliseconds(250));
  EXPECT_EQ(t->deliveryWatch, std::chrono::hours(1));
  EXPECT_EQ(t->watchEvery, std::chrono::seconds(2));
  EXPECT_FALSE(parseTimings("nonsense=1s"));
  EXPECT_FALSE(parseTimings("confirmWait=fast"));
}

}  // namespace
}  // namespace qp
