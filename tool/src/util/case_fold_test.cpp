#include "util/case_fold.h"

#include <gtest/gtest.h>

#include "mac/unicode_text.h"

namespace qp {
namespace {

TEST(CaseFold, SimpleFolding) {
  struct Case {
    char32_t c, folded;
  } cases[] = {
      {U'A', U'a'},       {U'z', U'z'},         {U'@', U'@'},
      {U'É', U'é'},       {U'é', U'é'},         {0xB5, 0x3BC},  // micro sign to Greek mu
      {U'Ā', U'ā'},       {U'ā', U'ā'},         {0x178, 0xFF},  // Ÿ, outside Latin-1's run
      {U'Σ', U'σ'},       {U'ς', U'σ'},         {U'σ', U'σ'},
      {U'Ж', U'ж'},       {U'Ё', U'ё'},         {0x17F, U's'},       // long s
      {0x212A, U'k'},     {0x1E9E, U'ß'},       {U'ß', U'ß'},        // Kelvin; capital sharp s
      {0x10400, 0x10428}, {0x10428, 0x10428},   {0x1E900, 0x1E922},  // Deseret; Adlam
      {U'中', U'中'},     {0x10FFFF, 0x10FFFF}, {0x110000, 0x110000},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(simpleCaseFold(c.c), c.folded) << std::hex << "U+" << static_cast<uint32_t>(c.c);
  }
}

TEST(CaseFold, TableIsSortedAndDisjoint) {
  auto runs = caseFoldRuns();
  ASSERT_FALSE(runs.empty());
  for (size_t i = 0; i < runs.size(); ++i) {
    EXPECT_LE(runs[i].first, runs[i].last);
    EXPECT_TRUE(runs[i].step == 1 || runs[i].step == 2);
    if (i > 0) {
      EXPECT_LT(runs[i - 1].last, runs[i].first) << i;
    }
  }
}

TEST(CaseFold, EqualFoldNeedsNoLocale) {
  struct Case {
    std::string a, b;
    bool same;
  } cases[] = {
      {"ÉLODIE", "élodie", true},
      {"ΟΔΥΣΣΕΥΣ", "οδυσσευς", true},
      {"ΟΔΥΣΣΕΥΣ", "οδυσσευσ", true},
      {"ЖЕНЯ", "женя", true},
      {"\U00010400\U00010401", "\U00010428\U00010429", true},
      {"Straße", "STRASSE", false},  // a full folding, not a simple one
      {"中文", "中文", true},
      {"élodie", "elodie", false},
      {"abc", "abcd", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(equalFold(c.a, c.b), c.same) << c.a << " vs " << c.b;
    EXPECT_EQ(equalFold(c.b, c.a), c.same) << c.b << " vs " << c.a;
  }
}

}  // namespace
}  // namespace qp
