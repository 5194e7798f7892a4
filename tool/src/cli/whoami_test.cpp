#include <gtest/gtest.h>

#include "cli/command.h"

namespace qp {
namespace {

TEST(MaskedKey, NeverMoreThanFourCharactersAtEachEnd) {
  struct Case {
    std::string key, want;
  } cases[] = {
      {"qpk_live_0123456789f3a9", "qpk_\u2026f3a9"},
      {"qpk_0123456789abcdef9f3a", "qpk_\u20269f3a"},
      {"123456789", "1234\u20266789"},
      {"12345678", "12\u202678"},
      {"1234", "1\u20264"},
      {"123", "\u2026"},
  };
  for (const auto& c : cases) EXPECT_EQ(maskedKey(c.key), c.want) << c.key;
}

}  // namespace
}  // namespace qp
