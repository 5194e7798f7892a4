// The root preparer: schemas, incoming texts, odd rows and the lock.

#include <gtest/gtest.h>

#include "macsim_fixture.h"
#include "run_tool.h"
#include "test_support.h"

namespace macsim {
namespace {

using test::runTool;

// A failure comes back as text starting with "error: ", so a test can search one string for either
// rows or a message. timeoutMs is how long sqlite3 waits on a locked database before it gives up.
std::string query(const MacSim& sim, const std::string& sql, int timeoutMs = 5000) {
  auto r = runTool(sim.path("/usr/bin/sqlite3"),
                   {"-readonly", "-json", "-bail", "-cmd", ".timeout " + std::to_string(timeoutMs),
                    sim.chatDB().string(), sql},
                   {});
  return r.exitCode == 0 ? r.out : "error: " + r.err;
}

TEST(MacSimTestkit, SchemasKeepTheirRealColumnsAndUnits) {
  struct Case {
    ChatSchema schema;
    bool hasBody;
    bool hasAssoc;
    DateUnit unit;
  } cases[] = {{ChatSchema::modern, true, true, DateUnit::nanoseconds},
               {ChatSchema::modern2025, true, true, DateUnit::nanoseconds},
               {ChatSchema::osx2015, true, false, DateUnit::seconds},
               {ChatSchema::bare, false, false, DateUnit::nanoseconds}};
  for (const auto& c : cases) {
    // A fresh directory for each schema keeps the databases apart, so each must hold exactly the
    // one row inserted below.
    test::TempDir dir;
    auto sim = MacSim::create(dir.dir(), c.schema);
    ASSERT_TRUE(sim) << sim.error();
    std::string cols = query(*sim, "PRAGMA table_info(message);");
    EXPECT_EQ(cols.find("\"attributedBody\"") != std::string::npos, c.hasBody);
    EXPECT_EQ(cols.find("\"associated_message_type\"") != std::string::npos, c.hasAssoc);
    EXPECT_EQ(sim->dateUnit(), c.unit);
    auto id = sim->insertIncoming({.from = "+15555550123", .text = "hi"});
    ASSERT_TRUE(id) << id.error();
    auto rows = sim->messages();
    ASSERT_TRUE(rows && rows->size() == 1u);
    EXPECT_FALSE(rows->front().fromMe);
    EXPECT_EQ(rows->front().handle, "+15555550123");
    EXPECT_EQ(rows->front().text, "hi");
    // The limit tells the units apart: 10^12 nanoseconds are under 17 minutes past the epoch,
    // while 10^12 seconds are more than 31,000 years.
    bool nanos = rows->front().date > 1000000000000LL;
    EXPECT_EQ(nanos, c.unit == DateUnit::nanoseconds);
  }
}

TEST(MacSimTestkit, OddRowsSurviveAsStored) {
  test::TempDir dir;
  auto sim = MacSim::create(dir.dir());
  ASSERT_TRUE(sim) << sim.error();
  // 2^53 + 1 is the first whole number a double cannot hold; a rowid that passed through floating
  // point would end in 992 instead of 993.
  const std::int64_t big = (1LL << 53) + 1;
  auto a = sim->insertIncoming({.from = "+15555550123", .text = "bad \xFF\xFE bytes", .rowid = big});
  ASSERT_TRUE(a) << a.error();
  EXPECT_EQ(*a, big);
  auto b = sim->insertIncoming({.from = "+15555550123", .text = "only archived", .bodyOnly = true});
  ASSERT_TRUE(b) << b.error();
  // Without a rowid of its own, the second row must take the one after the largest.
  EXPECT_EQ(*b, big + 1);

  std::string json = query(*sim, "SELECT ROWID AS rowid, text, hex(attributedBody) AS body FROM message ORDER BY ROWID;");
  EXPECT_NE(json.find("\"rowid\":9007199254740993"), std::string::npos) << json;
  auto rows = sim->messages();
  ASSERT_TRUE(rows && rows->size() == 2u);
  // FF and FE never occur in valid UTF-8, so equality here shows that the bytes were neither
  // replaced nor dropped.
  EXPECT_EQ((*rows)[0].text, "bad \xFF\xFE bytes");
  // A row with only an archived body must read as having no text, which differs from an empty
  // text.
  EXPECT_FALSE((*rows)[1].text.has_value());
  EXPECT_TRUE((*rows)[1].hasBody);
  // "only archived" in hex after the 0x84 0x01 0x2B marker and its length.
  EXPECT_NE(json.find("84012B0D6F6E6C79206172636869766564"), std::string::npos) << json;
}

TEST(MacSimTestkit, GroupChatsAndEnvironment) {
  test::TempDir dir;
  auto sim = MacSim::create(dir.dir());
  ASSERT_TRUE(sim) << sim.error();
  ASSERT_TRUE(sim->insertIncoming({.from = "+15555550123", .text = "g", .chat = "chat123"}));
  std::string json = query(*sim, "SELECT style, chat_identifier FROM chat;");
  EXPECT_NE(json.find("\"style\":43"), std::string::npos) << json;
  auto env = sim->environment();
  // The order counts as well as the number, since the entries are checked by position; the Privacy
  // tests append XPC_SERVICE_NAME themselves.
  ASSERT_EQ(env.size(), 2u);
  EXPECT_EQ(env[0].first, "QUILLPOST_SYSTEM_ROOT");
  EXPECT_EQ(env[1], std::make_pair(std::string("HOME"), sim->home().string()));
  EXPECT_EQ(sim->chatDB(), sim->home() / "Library/Messages/chat.db");
}

TEST(MacSimTestkit, ExclusiveLockBlocksReaders) {
  test::TempDir dir;
  auto sim = MacSim::create(dir.dir());
  ASSERT_TRUE(sim) << sim.error();
  {
    // The lock lasts as long as this object, so the inner scope must end before the last query can
    // succeed.
    auto lock = sim->lockChatDB();
    ASSERT_TRUE(lock) << lock.error();
    // 100 ms keeps the test short; the default would wait five seconds before reporting the lock.
    std::string r = query(*sim, "SELECT COUNT(*) AS n FROM message;", 100);
    EXPECT_NE(r.find("database is locked"), std::string::npos) << r;
  }
  EXPECT_EQ(query(*sim, "SELECT COUNT(*) AS n FROM message;"), "[{\"n\":0}]\n");
}

}  // namespace
}  // namespace macsim
