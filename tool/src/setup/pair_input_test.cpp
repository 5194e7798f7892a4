#include "setup/pair_input.h"

#include <gtest/gtest.h>

namespace qp {
namespace {

TEST(ParsePairInput, AcceptsCodesTypedLoosely) {
  for (const char* typed : {"K7Q4M2", "k7q4m2", "K7Q-4M2", "K7Q 4M2", "  k7q-4m 2 ", "-K7Q4M2-"}) {
    auto in = parsePairInput(typed);
    ASSERT_TRUE(in) << typed << ": " << in.error().text();
    EXPECT_EQ(in->code, "K7Q4M2") << typed;
    EXPECT_EQ(in->server, "");
  }
}

TEST(ParsePairInput, RefusesWhatIsNotACode) {
  struct Case {
    const char* typed;
    const char* message;
  };
  for (const Case& c : {
           Case{"K7Q4M0", R"("K7Q4M0" is not a pairing code. Codes have 6 characters, like K7Q4M2)"},
           Case{"K7Q4M", R"("K7Q4M" is not a pairing code. Codes have 6 characters, like K7Q4M2)"},
           Case{"K7Q4M22", R"("K7Q4M22" is not a pairing code. Codes have 6 characters, like K7Q4M2)"},
           Case{"K7Q4MI", R"("K7Q4MI" is not a pairing code. Codes have 6 characters, like K7Q4M2)"},
           Case{"k7q-4m0", R"("k7q-4m0" is not a pairing code. Codes have 6 characters, like K7Q4M2)"},
           Case{"quillpost://pair?server=https://x.example", R"("" is not a pairing code. Codes have 6 characters, like K7Q4M2)"},
           Case{"quillpost://pair?code=A\x01", "that pairing link is not valid"},
       }) {
    auto in = parsePairInput(c.typed);
    ASSERT_FALSE(in) << c.typed;
    EXPECT_EQ(in.error().text(), c.message);
  }
}

TEST(ParsePairInput, ReadsCodeAndServerFromLinksOfEveryPrefix) {
  struct Case {
    const char* link;
    const char* server;
  };
  for (const Case& c : {
           Case{"quillpost://pair?code=k7q-4m2&server=https%3A%2F%2Fq.example", "https://q.example"},
           Case{"QUILLPOST-MAC://pair?code=K7Q4M2", ""},
           Case{"Ferrylink://pair?server=http://127.0.0.1:8080&code=K7Q+4M2", "http://127.0.0.1:8080"},
           Case{" quillpost://pair?code=K7Q4M2&code=ZZZZZZ#frag ", ""},
       }) {
    auto in = parsePairInput(c.link);
    ASSERT_TRUE(in) << c.link << ": " << in.error().text();
    EXPECT_EQ(in->code, "K7Q4M2") << c.link;
    EXPECT_EQ(in->server, c.server) << c.link;
  }
}

}  // namespace
}  // namespace qp
