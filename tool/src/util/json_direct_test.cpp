/*
 * Holds the direct reader to the library's results over one table of texts. Each text is read
 * three ways: directly, by the library alone and by parseJson(). The table says whether the direct
 * way should take it, and wherever a reading succeeds, typed() turns the results into strings that
 * must match. A second test covers the nesting bound.
 */
#include "util/json_direct.h"

#include <gtest/gtest.h>

#include <string>

namespace qp {
namespace {

// The value with every number's kind, which equality alone does not tell.
std::string typed(const Json& v) {
  // The letter is the library's type number counted from 'a': 7 gives "g7" as unsigned, while -42
  // gives "f-42" as signed.
  std::string out(1, static_cast<char>('a' + static_cast<int>(v.type())));
  if (v.is_structured()) {
    // For an array, items() gives the index as the key, so [7] becomes "c0=g7;". Members come in
    // document order, so a difference in order shows as well.
    for (const auto& [k, m] : v.items()) out += k + "=" + typed(m) + ";";
  } else {
    out += dumpCompact(v);
  }
  return out;
}

TEST(JsonDirect, ReadsExactlyWhatTheLibraryReads) {
  struct Case {
    std::string text;
    bool direct;  // read directly rather than handed to the library
  };
  // Eighteen nines, the longest run of digits read directly. A case below puts a 1 in front to
  // make nineteen, which goes to the library.
  const std::string maxInt = "999999999999999999";
  const Case cases[] = {
      // The forms the server and sqlite3 write.
      {"[{\"ROWID\":1,\"text\":\"hi\",\"handle\":null}]\n", true},
      {"[{\"ROWID\":1,\"text\":\"a\"},\n{\"ROWID\":2,\"text\":\"b\"}]\n", true},
      {"{\"messages\":[{\"id\":\"msg_1\",\"to\":[\"+1555\"],\"n\":0}],\"next\":null}", true},
      {"[]", true},
      {" [ { } , {\"a\" : -0 }, [ ] ]\t\r\n", true},
      {"{\"n\":-42,\"z\":0,\"t\":true,\"f\":false,\"u\":\"caf\xc3\xa9 \xf0\x9f\x98\x80\"}", true},
      {"{\"n\":" + maxInt + ",\"m\":-" + maxInt + "}", true},
      {"\"just text\"", true},
      {"7", true},
      {"{\"e\":\"q\\\" b\\\\ s\\/ \\b\\f\\n\\r\\t end\"}", true},
      {"{\"u\":\"\\u00e9\\u20AC\\u0000\\ud83d\\ude00\\u007f\"}", true},
      {"{\"\\u006b\\n\":1}", true},
      {"{\"a\":{\"b\":{\"c\":[1,[2,[3]]]}}}", true},
      // Handed to the library, which decides them.
      {"{\"n\":1" + maxInt + "}", false},
      {"{\"n\":18446744073709551616}", false},
      {"{\"n\":1.5}", false},
      {"{\"n\":1e3}", false},
      {"{\"n\":01}", false},
      {"{\"n\":-}", false},
      {"{\"n\":+1}", false},
      {"{\"t\":\"a\\ud800\"}", false},
      {"{\"t\":\"a\\ud800\\u0041\"}", false},
      {"{\"t\":\"a\\udc00\"}", false},
      {"{\"t\":\"a\\u12\"}", false},
      {"{\"t\":\"a\\q\"}", false},
      {"{\"t\":\"tab\there\"}", false},
      {std::string("{\"nul\":\"a\0b\"}", 13), false},
      {"{\"a\":1,\"a\":2}", false},
      {"{\"a\":1,\"b\":{\"c\":1,\"c\":1}}", false},
      {"[{\"a\":1},]", false},
      {"[{\"a\":1}", false},
      {"[{\"a\":1}] x", false},
      {"[{\"a\":1} {\"b\":2}]", false},
      {"[nul]", false},
      {"[truex]", false},
      {"[12x]", false},
      {"{\"a\" 1}", false},
      {"{a:1}", false},
      {"{\"a\":\"unterminated}", false},
      {"\xef\xbb\xbf[]", false},
      {"", false},
      {"  ", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    auto direct = readPlainJson(c.text, 256);
    // A text read directly against the table fails too, even when the value is right, so a change
    // in what the direct path takes has to be made here as well.
    EXPECT_EQ(direct.has_value(), c.direct);
    auto library = parseJsonWithLibrary(c.text);
    if (direct) {
      // Stops the test before the next line dereferences a result that holds no value.
      ASSERT_TRUE(library);
      EXPECT_EQ(typed(*direct), typed(*library));
    }
    auto read = parseJson(c.text);
    // parseJson() must agree on refusals too, whichever path it took. Past this line, a value in
    // read means there is one in library.
    ASSERT_EQ(read.has_value(), library.has_value());
    if (read) {
      EXPECT_EQ(typed(*read), typed(*library));
    }
  }
}

TEST(JsonDirect, NestingBeyondTheBoundGoesToTheLibrary) {
  auto nested = [](size_t depth) { return std::string(depth, '[') + std::string(depth, ']'); };
  EXPECT_TRUE(readPlainJson(nested(3), 3));
  EXPECT_FALSE(readPlainJson(nested(4), 3));
  // A million open brackets: the reader must return at level 257 rather than recurse to the end
  // and exhaust the stack.
  EXPECT_FALSE(readPlainJson(std::string(1'000'000, '['), 256));
}

}  // namespace
}  // namespace qp
