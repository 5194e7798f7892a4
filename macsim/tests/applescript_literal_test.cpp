/*
 * Feeds fixed literals and scripts to decodeAppleScriptLiteral and parseSendScript and compares
 * what comes back. The decoder is tried first on hand-written literals, then on malformed ones,
 * then on literals built by test::asLiteral, which ties the quoting and the decoding to each
 * other. parseSendScript is given the output of test::sendArgs joined into one script, plus
 * altered copies it has to refuse. The tests need no simulated root and share no state, so their
 * order doesn't matter.
 */
#include "applescript_literal.h"

#include <gtest/gtest.h>

#include "send_script.h"
#include "test_support.h"

namespace macsim {
namespace {

TEST(DecodeAppleScriptLiteral, ReadsEveryPieceKind) {
  // Character ids are decimal code points and come back as UTF-8: 8232 is U+2028, bytes E2 80 A8,
  // and 65279 is U+FEFF, bytes EF BB BF. Script words inside quotes, such as targetAccount, stay
  // plain text.
  struct Case {
    std::string literal;
    std::string text;
  } cases[] = {
      {R"("hi")", "hi"},
      {R"("")", ""},
      {R"("say \"yes\"")", "say \"yes\""},
      {R"("back\\slash")", "back\\slash"},
      {R"(("a" & linefeed & "b"))", "a\nb"},
      {R"(("" & linefeed))", "\n"},
      {R"(("" & linefeed & return))", "\n\r"},
      {R"(("x" & (character id 1)))", "x\x01"},
      {R"(("" & tab & "t"))", "\tt"},
      {R"(("a" & (character id 8232) & (character id 65279)))", "a\xE2\x80\xA8\xEF\xBB\xBF"},
      {"\"\xE2\x9C\x93 \xF0\x9F\x91\x8D\"", "\xE2\x9C\x93 \xF0\x9F\x91\x8D"},
      {R"("one of targetAccount")", "one of targetAccount"},
      {R"x(("(" & linefeed & ")"))x", "(\n)"},
  };
  for (const auto& c : cases) {
    auto got = decodeAppleScriptLiteral(c.literal);
    ASSERT_TRUE(got.has_value()) << c.literal;
    EXPECT_EQ(*got, c.text) << c.literal;
  }
}

TEST(DecodeAppleScriptLiteral, RejectsWhatWouldNotCompile) {
  // Two of the ids are numbers that are not characters: 55296 is 0xD800, the first surrogate, and
  // 1114112 is 0x110000, one past the last code point.
  for (const char* bad : {"", "hi", R"("open)", R"("a" "b")", R"(("a" & ))", R"(("a" & newline))",
                          R"("bad \q escape")", R"(("a" & (character id 55296)))", R"(("a" & (character id 1114112)))",
                          R"(("a" & linefeed)", R"(("a" & tabs))", R"("a" & linefeed) extra)"}) {
    EXPECT_FALSE(decodeAppleScriptLiteral(bad).has_value()) << bad;
  }
}

TEST(DecodeAppleScriptLiteral, RoundTripsTheSendersQuoting) {
  struct Case {
    std::string text;
    // Differs from text where quoting loses something: the NUL in the seven bytes of "mid\0dle" is
    // dropped, leaving six, and the invalid byte FF arrives as U+FFFD, bytes EF BF BD.
    std::string received;  // what Messages ends up with
  } cases[] = {
      {"hi", "hi"},
      {"", ""},
      {"a\"b\\c", "a\"b\\c"},
      {"\n\r", "\n\r"},
      {std::string("mid\0dle", 7), "middle"},
      {"\xE2\x80\xA8 and \xEF\xBB\xBF", "\xE2\x80\xA8 and \xEF\xBB\xBF"},
      {"tab\there\x7F", "tab\there\x7F"},
      {"bad \xFF byte", "bad \xEF\xBF\xBD byte"},
      {"Quillpost doctor \"check\"\n\xE2\x9C\x93 \xF0\x9F\x91\x8D", "Quillpost doctor \"check\"\n\xE2\x9C\x93 \xF0\x9F\x91\x8D"},
  };
  for (const auto& c : cases) {
    std::string lit = test::asLiteral(c.text);
    auto got = decodeAppleScriptLiteral(lit);
    ASSERT_TRUE(got.has_value()) << lit;
    EXPECT_EQ(*got, c.received) << lit;
  }
}

TEST(ParseSendScript, ReadsBothVariantsAndRejectsOthers) {
  auto join = [](const std::vector<std::string>& args) {
    std::string s;
    // Script lines sit at the odd positions, so args[3] is the second line and args[5] the third;
    // the edits below rely on that.
    for (std::size_t i = 1; i < args.size(); i += 2) s += (i > 1 ? "\n" : "") + args[i];
    return s;
  };
  auto modern = parseSendScript(join(test::sendArgs("sms", "+1 (555) 555-0100", "a\nb")));
  ASSERT_TRUE(modern);
  EXPECT_EQ(modern->service, "SMS");
  EXPECT_EQ(modern->recipient, "+1 (555) 555-0100");
  EXPECT_EQ(modern->text, "a\nb");
  EXPECT_FALSE(modern->legacy);

  auto legacy = parseSendScript(join(test::sendArgs("imessage", "x@y.z", "hi", true)));
  ASSERT_TRUE(legacy);
  EXPECT_EQ(legacy->service, "iMessage");
  EXPECT_TRUE(legacy->legacy);

  // Mixed vocabulary, a sixth line, or a quoted service are not the send script.
  auto mixed = test::sendArgs("sms", "1", "t");
  mixed[5] = "\tset targetParticipant to buddy \"1\" of targetAccount";
  EXPECT_FALSE(parseSendScript(join(mixed)));
  EXPECT_FALSE(parseSendScript(join(test::sendArgs("sms", "1", "t")) + "\nbeep"));
  auto quoted = test::sendArgs("sms", "1", "t");
  quoted[3] = "\tset targetAccount to 1st account whose service type = \"SMS\"";
  EXPECT_FALSE(parseSendScript(join(quoted)));
}

}  // namespace
}  // namespace macsim
