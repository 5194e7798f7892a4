#include "cli/suggest.h"

#include <gtest/gtest.h>

namespace qp {
namespace {

TEST(ClosestName, OnlyCloseAndShorterThanTheWord) {
  const std::vector<std::string> names = {"send", "status", "messages", "devices", "text", "to"};
  struct Case {
    std::string word, want;
  } cases[] = {
      {"txt", "text"},   // one deleted
      {"sned", "send"},  // two swapped
      {"mesages", "messages"},
      {"stauts", "status"},
      {"sendd", "send"},
      {"t", ""},   // distance 1 from "to", but no shorter than the word
      {"xy", ""},  // "to" is 2 away: as long as the word itself
      {"zzzzzz", ""},
      {"send", "send"},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(closestName(c.word, names), c.want) << c.word;
}

}  // namespace
}  // namespace qp
