#include "setup/xml_escape.h"

#include <gtest/gtest.h>

namespace qp {
namespace {

TEST(XmlEscape, MarkupAndWhiteSpaceBecomeReferences) {
  EXPECT_EQ(xmlEscape(R"(a&b<c>d"e'f)"), "a&amp;b&lt;c&gt;d&#34;e&#39;f");
  EXPECT_EQ(xmlEscape("t\tn\nr\r"), "t&#x9;n&#xA;r&#xD;");
  EXPECT_EQ(xmlEscape("/Users/ada/bin/quillpost"), "/Users/ada/bin/quillpost");
}

TEST(XmlEscape, KeepsValidUnicodeAndReplacesWhatXmlCannotHold) {
  EXPECT_EQ(xmlEscape("Zoë ✓ 👍"), "Zoë ✓ 👍");
  const std::string fffd = "\xEF\xBF\xBD";
  EXPECT_EQ(xmlEscape(std::string("a\x01" "b", 3)), "a" + fffd + "b");
  EXPECT_EQ(xmlEscape(std::string("\0", 1)), fffd);
  EXPECT_EQ(xmlEscape("x\xFFy"), "x" + fffd + "y");           // not UTF-8
  EXPECT_EQ(xmlEscape("\xC3"), fffd);                         // cut sequence
  EXPECT_EQ(xmlEscape("\xED\xA0\x80"), fffd + fffd + fffd);   // surrogate, byte by byte
  EXPECT_EQ(xmlEscape("\xEF\xBF\xBE"), fffd);                 // U+FFFE
}

}  // namespace
}  // namespace qp
