#include "mac/sqlite_rows.h"

#include <gtest/gtest.h>

#include <string>

namespace qp {
namespace {

TEST(SqliteRows, OutputThatIsNotRowsIsAnError) {
  auto blank = readSqliteRows(" \n");
  ASSERT_TRUE(blank);
  EXPECT_TRUE(blank->empty());
  auto two = readSqliteRows("[{\"ROWID\":1,\"text\":\"a\"},\n{\"ROWID\":2,\"text\":null}]\n");
  ASSERT_TRUE(two);
  ASSERT_EQ(two->size(), 2u);
  EXPECT_EQ((*two)[1].dump(), "{\"ROWID\":2,\"text\":null}");
  for (std::string out : {"{\"a\":1}", "[1]", "[{\"a\":1},[]]", "[{\"a\":"}) {
    SCOPED_TRACE(out);
    auto rows = readSqliteRows(out);
    ASSERT_FALSE(rows);
    EXPECT_NE(rows.error().text().find("sqlite3 output"), std::string::npos) << rows.error().text();
  }
}

}  // namespace
}  // namespace qp
