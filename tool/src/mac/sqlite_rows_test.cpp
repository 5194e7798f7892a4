#include "mac/sqlite_rows.h"

#include <gtest/gtest.h>

#include <string>

namespace qp {
namespace {

// The value with every number's kind, which equality alone does not tell.
std::string typed(const Json& v) {
  std::string out(1, static_cast<char>('a' + static_cast<int>(v.type())));
  if (v.is_structured()) {
    for (const auto& [k, m] : v.items()) out += k + "=" + typed(m) + ";";
  } else {
    out += dumpCompact(v);
  }
  return out;
}

std::string typedRows(const std::vector<Json>& rows) {
  std::string out;
  for (const auto& r : rows) out += typed(r) + "\n";
  return out;
}

// What the general reader makes of the output, as readSqliteRows would give it.
std::string generalRows(const std::string& out) {
  auto doc = parseJson(out);
  if (!doc || !doc->is_array()) return "(no rows)";
  return typedRows(std::vector<Json>(doc->begin(), doc->end()));
}

TEST(SqliteRows, ThePlainReaderReadsWhatTheGeneralReaderReads) {
  struct Case {
    std::string out;
    bool plain;  // read by the plain reader rather than handed on
  };
  const std::string maxInt = "999999999999999999";
  const Case cases[] = {
      // sqlite3's own forms.
      {"[{\"ROWID\":1,\"text\":\"hi\",\"handle\":null}]\n", true},
      {"[{\"ROWID\":1,\"text\":\"a\"},\n{\"ROWID\":2,\"text\":\"b\"}]\n", true},
      {"[]", true},
      {" [ { } , {\"a\" : -0 } ]\t\r\n", true},
      {"[{\"n\":-42,\"z\":0,\"t\":true,\"f\":false,\"u\":\"caf\xc3\xa9 \xf0\x9f\x98\x80\"}]", true},
      {"[{\"n\":" + maxInt + ",\"m\":-" + maxInt + "}]", true},
      // Handed to the general reader, which decides them.
      {"[{\"n\":1" + maxInt + "}]", false},
      {"[{\"n\":18446744073709551616}]", false},
      {"[{\"n\":1.5}]", false},
      {"[{\"n\":1e3}]", false},
      {"[{\"n\":01}]", false},
      {"[{\"n\":-}]", false},
      {"[{\"t\":\"a\\\"b\"}]", false},
      {"[{\"t\":\"a\\u00e9\"}]", false},
      {"[{\"t\":\"a\\ud800\"}]", false},
      {"[{\"t\":\"tab\there\"}]", false},
      {"[{\"t\":\"bad \xff utf-8\"}]", false},
      {"[{\"t\":\"over\xc0\xaf\"}]", false},
      {"[{\"a\":1,\"a\":2}]", false},
      {"[{\"a\":[1]}]", false},
      {"[{\"a\":{\"b\":1}}]", false},
      {"[1,2]", false},
      {"[[]]", false},
      {"{\"a\":1}", false},
      {"[{\"a\":1},]", false},
      {"[{\"a\":1}", false},
      {"[{\"a\":1}] x", false},
      {"[{\"a\":1} {\"b\":2}]", false},
      {"[{\"a\":nul}]", false},
      {"[{\"a\":truex}]", false},
      {"[{\"a\":12x}]", false},
      {"[{\"a\" 1}]", false},
      {"[{a:1}]", false},
      {"[{\"a\":\"unterminated}]", false},
      {std::string("[{\"nul\":\"a\0b\"}]", 15), false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.out);
    auto plain = readPlainRows(c.out);
    EXPECT_EQ(plain.has_value(), c.plain);
    if (plain) {
      EXPECT_EQ(typedRows(*plain), generalRows(c.out));
    }
    auto rows = readSqliteRows(c.out);
    if (rows) {
      EXPECT_EQ(typedRows(*rows), generalRows(c.out));
    }
  }
}

TEST(SqliteRows, OutputThatIsNotRowsIsAnError) {
  auto blank = readSqliteRows(" \n");
  ASSERT_TRUE(blank);
  EXPECT_TRUE(blank->empty());
  for (std::string out : {"{\"a\":1}", "[1]", "[{\"a\":1},[]]", "[{\"a\":"}) {
    SCOPED_TRACE(out);
    auto rows = readSqliteRows(out);
    ASSERT_FALSE(rows);
    EXPECT_NE(rows.error().text().find("sqlite3 output"), std::string::npos) << rows.error().text();
  }
}

}  // namespace
}  // namespace qp
