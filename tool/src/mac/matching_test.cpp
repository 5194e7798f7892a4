#include "mac/matching.h"

#include <gtest/gtest.h>

namespace qp {
namespace {

TEST(Matching, SameAddress) {
  struct Case {
    std::string a, b;
    bool same;
  } cases[] = {
      {"+1 (555) 555-0100", "5555550100", true},
      {" +15555550100\t", "+15555550100", true},
      {"012345678901"  /* trunk 0 + 11 */, "44" "12345678901", false},
      {"02079460000", "442079460000", false},
      {"1234567", "991234567", true},
      {"123456", "99123456", false},
      {"1234567", "99991234567", false},
      {"Someone@Example.com", "someone@example.COM", true},
      {"someone@example.com", "5555550100", false},
      {"5555550100@x.com", "5555550100", false},
      {"JohnDoe", "johndoe", true},
      {"JohnDoe", "janedoe", false},
      {"ÉLODIE", "élodie", true},
      {"", "", false},
      {"  ", "5555550100", false},
      {"5555550100", "555.555.0100", true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(sameAddress(c.a, c.b), c.same) << c.a << " vs " << c.b;
    EXPECT_EQ(sameAddress(c.b, c.a), c.same) << c.b << " vs " << c.a;
  }
  EXPECT_EQ(digitsOnly("+1 (555) ٥٥٥-0100"), "15550100");
}

TEST(Matching, SameText) {
  struct Case {
    std::string a, b;
    bool same;
  } cases[] = {
      {"one\r\ntwo\r\n", "one\ntwo", true},
      {"one\rtwo", "one\ntwo", true},
      {"one\u2028two\u2029", "one\ntwo", true},
      {"see \uFFFCthis", "see this", true},
      {"a\u00A0b", "a b", true},
      {"Hello", "hello", false},
      {"a  b", "a b", false},
      {"caf\u00e9", "cafe\u0301", false},
      {"bad \xff", "bad \xff", true},
      {"bad \xff\n", "bad \xff", false},
      {"bad \xff", "bad \xEF\xBF\xBD", false},
  };
  for (const auto& c : cases) EXPECT_EQ(sameText(c.a, c.b), c.same) << c.a << " vs " << c.b;
  EXPECT_EQ(normText("\u3000 x \u00A0"), "x");
}

ChatMessage row(int64_t id, bool fromMe, std::string handle, std::string text) {
  ChatMessage m;
  m.RowID = id;
  m.FromMe = fromMe;
  m.Handle = std::move(handle);
  m.Text = std::move(text);
  return m;
}

TEST(Matching, FindOutgoingPicksTheOldestUnclaimedRow) {
  std::vector<ChatMessage> rows{
      row(1, false, "+15555550100", "hi"),  // received, never chosen
      row(2, true, "+15555550199", "hi"),   // another party
      row(3, true, "+15555550100", "hi\r\n"),
      row(4, true, "5555550100", "hi"),
  };
  EXPECT_EQ(findOutgoing(rows, "(555) 555-0100", "hi", {})->RowID, 3);
  EXPECT_EQ(findOutgoing(rows, "(555) 555-0100", "hi", {3})->RowID, 4);
  EXPECT_FALSE(findOutgoing(rows, "(555) 555-0100", "hi", {3, 4}));
  EXPECT_FALSE(findOutgoing(rows, "(555) 555-0100", "bye", {}));
}

}  // namespace
}  // namespace qp
