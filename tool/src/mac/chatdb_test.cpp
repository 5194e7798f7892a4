#include "mac/chatdb.h"

#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/stat.h>

#include <cstdlib>
#include <fstream>
#include <limits>
#include <thread>

#include "mac/chatdb_test_support.h"
#include "util/joining_thread.h"
#include "util/timefmt.h"

namespace qp {
namespace {

using testing::createFromSchema;
using testing::kRealSqlite3;
using testing::runSql;
using testing::TempDir;

struct SchemaCase {
  const char* file;
  bool full;     // has guid, service, attributedBody and the status columns
  bool seconds;  // dates stored in seconds
};

constexpr SchemaCase kSchemas[] = {
    {"chatdb-schema-macos-imessage-analysis.sql", true, false},
    {"chatdb-schema-macos-2025-11-imsg-grep.sql", true, false},
    {"chatdb-schema-osx-2015-plaso.sql", true, true},
    {"chatdb-schema-bare.sql", false, true},
};

struct Row {
  int64_t rowid = 0;
  std::string handle;
  std::string textSql = "NULL";  // an SQL expression
  std::string bodyHex;           // attributedBody, full schemas only
  bool fromMe = false;
  int64_t date = 0;
  std::vector<int> chats{1};
  int64_t isSent = 0, isDelivered = 0, dateDelivered = 0, error = 0;
  std::string service = "SMS";
};

std::string insertSql(const Row& r, bool full) {
  std::string h = "'" + r.handle + "'";
  std::string sql = "INSERT OR IGNORE INTO handle(id, service) VALUES(" + h + ",'SMS');\n";
  std::string cols = "ROWID, text, handle_id, date, is_from_me";
  std::string vals = std::to_string(r.rowid) + ", " + r.textSql + ", (SELECT ROWID FROM handle WHERE id = " + h +
                     "), " + std::to_string(r.date) + ", " + (r.fromMe ? "1" : "0");
  if (full) {
    cols += ", guid, service, attributedBody, is_sent, is_delivered, date_delivered, error";
    vals += ", 'G" + std::to_string(r.rowid) + "', '" + r.service + "', " +
            (r.bodyHex.empty() ? std::string("NULL") : "x'" + r.bodyHex + "'") + ", " + std::to_string(r.isSent) +
            ", " + std::to_string(r.isDelivered) + ", " + std::to_string(r.dateDelivered) + ", " +
            std::to_string(r.error);
  }
  sql += "INSERT INTO message(" + cols + ") VALUES(" + vals + ");\n";
  for (int c : r.chats) {
    sql += "INSERT INTO chat_message_join(chat_id, message_id) VALUES(" + std::to_string(c) + ", " +
           std::to_string(r.rowid) + ");\n";
  }
  return sql;
}

std::string hexOfFixture(const std::string& name) {
  std::string hex;
  for (char c : testing::readTestData(name)) {
    if (!std::isspace(static_cast<unsigned char>(c))) hex.push_back(c);
  }
  return hex;
}

class RealSchema : public ::testing::TestWithParam<SchemaCase> {};

// Every real schema, through the real sqlite3: empty table, then the rows
// that have broken readers before (two chats, ids above 2^53, bad UTF-8).
TEST_P(RealSchema, ReadsMessagesExactly) {
  const SchemaCase sc = GetParam();
  TempDir dir;
  auto path = dir.path / "chat.db";
  ASSERT_EQ(createFromSchema(path, sc.file), "");
  ASSERT_EQ(runSql(path,
                   "INSERT INTO chat(ROWID, guid, style, chat_identifier) VALUES(1,'c1',45,'+15555550100'),"
                   "(2,'c2',43,'chat42'),(3,'c3',43,'chat43');"),
            "");

  auto empty = openChatDBWith(path.string(), kRealSqlite3);
  ASSERT_TRUE(empty) << empty.error().text();
  EXPECT_TRUE(empty->dateNS);
  EXPECT_EQ(empty->maxRowID().value(), 0);
  EXPECT_TRUE(empty->incoming(0, 200).value().empty());

  const int64_t base = sc.seconds ? 700000000 : 700000000123456789;
  const int64_t big = (int64_t{1} << 53) + 1;
  std::string sql;
  auto row = [&](int64_t id, std::string textSql) {
    Row r;
    r.rowid = id;
    r.handle = "+15555550100";
    r.textSql = std::move(textSql);
    r.date = base;
    return r;
  };
  Row in = row(10, "'hello'");
  Row twoChats = row(11, "'in two chats'");
  twoChats.chats = {2, 3};
  Row out = row(12, "'sent'");
  out.fromMe = true;
  out.isSent = out.isDelivered = 1;
  out.dateDelivered = base;
  Row badUtf8 = row(13, "CAST(x'ff41' AS TEXT)");
  Row bodyOnly = row(14, "NULL");
  bodyOnly.bodyHex = hexOfFixture("typedstream-9.hex");
  Row huge = row(big, "'big'");
  for (const Row* r : {&in, &twoChats, &out, &badUtf8, &bodyOnly, &huge}) sql += insertSql(*r, sc.full);
  ASSERT_EQ(runSql(path, sql), "");

  auto db = openChatDBWith(path.string(), kRealSqlite3);
  ASSERT_TRUE(db) << db.error().text();
  EXPECT_EQ(db->dateNS, !sc.seconds);
  EXPECT_EQ(db->maxRowID().value(), big);

  auto incoming = db->incoming(0, 200);
  ASSERT_TRUE(incoming) << incoming.error().text();
  std::vector<int64_t> ids;
  for (const auto& m : *incoming) ids.push_back(m.RowID);
  EXPECT_EQ(ids, (std::vector<int64_t>{10, 11, 13, 14, big}));
  const auto& first = (*incoming)[0];
  EXPECT_EQ(first.Text, "hello");
  EXPECT_EQ(first.Handle, "+15555550100");
  EXPECT_FALSE(first.FromMe);
  EXPECT_EQ(first.GUID, sc.full ? "G10" : "");
  EXPECT_EQ(first.Service, sc.full ? "SMS" : "");
  EXPECT_EQ(iso(first.Date), sc.seconds ? "2023-03-08T20:26:40.000Z" : "2023-03-08T20:26:40.123Z");
  EXPECT_TRUE((*incoming)[1].GroupChat);
  EXPECT_FALSE(first.GroupChat);
  EXPECT_EQ((*incoming)[2].Text,
            "\xEF\xBF\xBD"
            "A")
      << "one bad message must not fail the answer";
  EXPECT_EQ((*incoming)[3].Text, sc.full ? "Aww okay fab! " : "");
  EXPECT_EQ((*incoming)[4].Text, "big");
  EXPECT_EQ(db->toAppleDate(first.Date), sc.seconds ? base : 700000000123000000);

  auto after = db->incoming(11, 2);
  ASSERT_TRUE(after);
  ASSERT_EQ(after->size(), 2u);
  EXPECT_EQ((*after)[0].RowID, 13);

  auto sent = db->outgoingSince(first.Date, 500);
  ASSERT_TRUE(sent) << sent.error().text();
  ASSERT_EQ(sent->size(), 1u);
  EXPECT_EQ((*sent)[0].RowID, 12);
  EXPECT_TRUE((*sent)[0].FromMe);
  EXPECT_EQ((*sent)[0].IsSent, sc.full);
  EXPECT_EQ((*sent)[0].IsDelivered, sc.full);
  EXPECT_EQ((*sent)[0].DateDelivered, sc.full ? first.Date : kZeroTime);
  EXPECT_TRUE(db->outgoingSince(first.Date + std::chrono::seconds(1), 500).value().empty());

  auto byIds = db->byRowIDs({big, 11, 999});
  ASSERT_TRUE(byIds);
  ASSERT_EQ(byIds->size(), 2u);
  EXPECT_EQ((*byIds)[0].RowID, 11);
  EXPECT_EQ((*byIds)[1].RowID, big);

  auto count = db->countSince("SMS", first.Date);
  ASSERT_TRUE(count);
  EXPECT_EQ(*count, sc.full ? 6 : 0);
}

INSTANTIATE_TEST_SUITE_P(ChatDB, RealSchema, ::testing::ValuesIn(kSchemas), [](const auto& info) {
  return std::string(info.param.full ? (info.param.seconds ? "osx2015" : (info.index == 0 ? "modern" : "modern2025"))
                                     : "bare");
});

TEST(ChatDB, SelectListSubstitutesMissingColumns) {
  ChatDB all;
  all.cols = {"guid",
              "attributedbody",
              "service",
              "error",
              "is_sent",
              "is_delivered",
              "date_delivered",
              "item_type",
              "associated_message_type",
              "cache_has_attachments"};
  all.chatCol = {"style"};
  EXPECT_EQ(all.selectList(),
            "m.ROWID AS rowid, COALESCE(m.guid,'') AS guid, CAST(substr(CAST(m.text AS BLOB),1,65539) AS TEXT) AS "
            "text, hex(substr(m.attributedBody,1,66560)) AS body, "
            "COALESCE(m.service,'') AS service, COALESCE(m.date,0) AS date, COALESCE(m.is_from_me,0) AS from_me, "
            "COALESCE(m.error,0) AS error, COALESCE(m.is_sent,0) AS is_sent, COALESCE(m.is_delivered,0) AS "
            "is_delivered, COALESCE(m.date_delivered,0) AS date_delivered, COALESCE(m.item_type,0) AS item_type, "
            "COALESCE(m.associated_message_type,0) AS assoc, COALESCE(m.cache_has_attachments,0) AS att, "
            "COALESCE(MAX(h.id), MAX(c.chat_identifier), '') AS handle, COALESCE(MAX(c.style),0) AS style");
  ChatDB none;
  EXPECT_EQ(none.selectList(),
            "m.ROWID AS rowid, COALESCE('','') AS guid, CAST(substr(CAST(m.text AS BLOB),1,65539) AS TEXT) AS text, "
            "NULL AS body, COALESCE('','') AS service, "
            "COALESCE(m.date,0) AS date, COALESCE(m.is_from_me,0) AS from_me, COALESCE(0,0) AS error, "
            "COALESCE(0,0) AS is_sent, COALESCE(0,0) AS is_delivered, COALESCE(0,0) AS date_delivered, "
            "COALESCE(0,0) AS item_type, COALESCE(0,0) AS assoc, COALESCE(0,0) AS att, "
            "COALESCE(MAX(h.id), MAX(c.chat_identifier), '') AS handle, 0 AS style");
}

TEST(ChatDB, RowReadersKeepIntegersExact) {
  auto row = parseJson(R"({"big":9007199254740993,"neg":-5,"f":12.9,"nf":-12.9,"s":"42","bad":"4x","plus":"+7",)"
                       R"("n":null,"t":"text","b":true,"u64":18446744073709551615,"huge":1e300,"nhuge":-1e300})")
                 .value();
  EXPECT_EQ(rowInt(row, "u64"), std::numeric_limits<int64_t>::max());
  EXPECT_EQ(rowInt(row, "huge"), std::numeric_limits<int64_t>::max());
  EXPECT_EQ(rowInt(row, "nhuge"), std::numeric_limits<int64_t>::min());
  EXPECT_EQ(rowInt(row, "big"), 9007199254740993);
  EXPECT_EQ(rowInt(row, "neg"), -5);
  EXPECT_EQ(rowInt(row, "f"), 12);
  EXPECT_EQ(rowInt(row, "nf"), -12);
  EXPECT_EQ(rowInt(row, "s"), 42);
  EXPECT_EQ(rowInt(row, "plus"), 7);
  EXPECT_EQ(rowInt(row, "bad"), 0);
  EXPECT_EQ(rowInt(row, "n"), 0);
  EXPECT_EQ(rowInt(row, "missing"), 0);
  EXPECT_EQ(rowInt(row, "b"), 0);
  EXPECT_EQ(rowText(row, "t"), "text");
  EXPECT_EQ(rowText(row, "big"), "9007199254740993");
  EXPECT_EQ(rowText(row, "n"), "");
  EXPECT_EQ(rowText(row, "b"), "");
}

TEST(ChatDB, FromMeAndStyleNeedExactValues) {
  ChatDB db;
  auto rows =
      parseJson(R"([{"rowid":1,"from_me":1,"style":43,"att":1},{"rowid":2,"from_me":2,"style":45,"att":2}])").value();
  auto msgs = db.scan({rows[0], rows[1]});
  EXPECT_TRUE(msgs[0].FromMe);
  EXPECT_TRUE(msgs[0].GroupChat);
  EXPECT_TRUE(msgs[0].HasAttachments);
  EXPECT_FALSE(msgs[1].FromMe);
  EXPECT_FALSE(msgs[1].GroupChat);
  EXPECT_FALSE(msgs[1].HasAttachments);
}

TEST(ChatDB, AppleDatesInBothUnits) {
  ChatDB ns;
  ChatDB s;
  s.dateNS = false;
  EXPECT_EQ(ns.fromAppleDate(0), kZeroTime);
  EXPECT_EQ(s.fromAppleDate(0), kZeroTime);
  EXPECT_EQ(iso(s.fromAppleDate(700000000)), "2023-03-08T20:26:40.000Z");
  EXPECT_EQ(s.toAppleDate(s.fromAppleDate(700000000)), 700000000);
  EXPECT_EQ(iso(ns.fromAppleDate(700000000123456789)), "2023-03-08T20:26:40.123Z");
  EXPECT_EQ(iso(ns.fromAppleDate(-1)), "2000-12-31T23:59:59.999Z");
  EXPECT_EQ(iso(s.fromAppleDate(-1)), "2000-12-31T23:59:59.000Z");
  // The fraction of a second is dropped toward the past.
  EXPECT_EQ(s.toAppleDate(SysTime(std::chrono::milliseconds(978307199500))), -1);
  // Out-of-range values saturate instead of overflowing.
  EXPECT_EQ(ns.toAppleDate(kZeroTime), std::numeric_limits<int64_t>::min());
  EXPECT_NO_FATAL_FAILURE((void)iso(s.fromAppleDate(std::numeric_limits<int64_t>::max())));
  // Corrupt values land on the ends of the range every formatter can write.
  EXPECT_EQ(iso(s.fromAppleDate(std::numeric_limits<int64_t>::max())), "9999-12-31T23:59:59.999Z");
  EXPECT_EQ(s.fromAppleDate(std::numeric_limits<int64_t>::min()), kZeroTime);
}

TEST(ChatDB, CountSinceRefusesUnknownServicesBeforeAnySQL) {
  ChatDB db;
  db.sqlite = "/nonexistent/sqlite3";
  db.cols = {"service"};
  auto r = db.countSince("SMS' OR 1=1 --", nowTime());
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().text(), "unknown service \"SMS' OR 1=1 --\"");
  EXPECT_FALSE(db.countSince("sms", nowTime()));
  EXPECT_TRUE(db.byRowIDs({}).value().empty()) << "an empty list runs nothing";
}

TEST(ChatDB, OpenFailures) {
  TempDir dir;
  auto missing = openChatDBWith((dir.path / "nope.db").string(), kRealSqlite3);
  ASSERT_FALSE(missing);
  EXPECT_TRUE(isKind(missing.error(), ErrorKind::chatMissing));
  EXPECT_EQ(missing.error().text(), "chat.db not found at " + (dir.path / "nope.db").string());

  auto notMessages = dir.path / "other.db";
  ASSERT_EQ(runSql(notMessages,
                   "CREATE TABLE message (ROWID INTEGER PRIMARY KEY, text TEXT, handle_id INTEGER, "
                   "date INTEGER); CREATE TABLE chat (ROWID INTEGER PRIMARY KEY);"),
            "");
  auto r = openChatDBWith(notMessages.string(), kRealSqlite3);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().text(),
            notMessages.string() + " has no message.is_from_me column; this does not look like a Messages database");
}

// A stand-in sqlite3 that prints `err` and exits with `code` (printing `out` first).
std::string fakeTool(const std::filesystem::path& dir, const std::string& out, const std::string& err, int code) {
  auto p = dir / "sqlite3";
  std::ofstream f(p);
  f << "#!/bin/sh\nprintf '%s' '" << out << "'\nprintf '%s\\n' '" << err << "' >&2\nexit " << code << "\n";
  f.close();
  chmod(p.c_str(), 0755);
  return p.string();
}

TEST(ChatDB, ToolFailuresAreClassified) {
  TempDir dir;
  ChatDB db;
  db.Path = (dir.path / "chat.db").string();
  struct Case {
    std::string out, err;
    int code;
    bool noAccess;
    std::string text;
  } cases[] = {
      {"", "Error: unable to open database \"chat.db\": authorization denied", 1, true,
       "no access to chat.db: Error: unable to open database \"chat.db\": authorization denied"},
      {"", "Error: Operation not permitted", 1, true, "no access to chat.db: Error: Operation not permitted"},
      {"", "Parse error: no such column: x", 1, false, "sqlite3: Parse error: no such column: x"},
      {"", "", 3, false, "sqlite3: exit status 3"},
      {"not json", "", 0, false, ""},
      {"{\"a\":1}", "", 0, false, "sqlite3 output: not a JSON array of rows"},
  };
  for (const auto& c : cases) {
    db.sqlite = fakeTool(dir.path, c.out, c.err, c.code);
    auto r = db.query("SELECT 1;");
    ASSERT_FALSE(r) << c.err;
    EXPECT_EQ(isKind(r.error(), ErrorKind::chatNoAccess), c.noAccess) << c.err;
    if (!c.text.empty()) {
      EXPECT_EQ(r.error().text(), c.text);
    } else {
      EXPECT_TRUE(r.error().text().starts_with("sqlite3 output: ")) << r.error().text();
    }
  }
  db.sqlite = fakeTool(dir.path, "  \n", "", 0);
  auto empty = db.query("SELECT 1;");
  ASSERT_TRUE(empty) << "the tool prints nothing for no rows";
  EXPECT_TRUE(empty->empty());
}

// Messages holding a write lock: the tool waits its 5 s and gives a plain error.
TEST(ChatDB, LockedDatabaseIsAPlainError) {
  TempDir dir;
  auto path = dir.path / "chat.db";
  ASSERT_EQ(createFromSchema(path, "chatdb-schema-bare.sql"), "");
  auto db = openChatDBWith(path.string(), kRealSqlite3);
  ASSERT_TRUE(db);
  ProcessSpec holder;
  holder.program = kRealSqlite3;
  holder.args = {path.string()};
  // Holds an exclusive transaction while it sleeps, then gives up.
  holder.input = "BEGIN EXCLUSIVE;\nINSERT INTO message(text) VALUES('x');\n.shell sleep 20\n";
  holder.timeout = std::chrono::seconds(30);
  // Leaving the test stops the holder (and so releases the lock).
  JoiningThread lock([&](StopToken st) { (void)runProcess(st, holder); });
  // Wait (bounded) until the lock is in place.
  bool locked = false;
  for (int i = 0; i < 50 && !locked; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    ProcessSpec probe;
    probe.program = kRealSqlite3;
    probe.args = {"-bail", path.string(), "SELECT 1 FROM message;"};
    auto r = runProcess(StopToken{}, probe);
    locked = r && !r->success();
  }
  ASSERT_TRUE(locked);
  auto r = db->maxRowID();
  ASSERT_FALSE(r);
  EXPECT_FALSE(isKind(r.error(), ErrorKind::chatNoAccess));
  EXPECT_TRUE(r.error().text().starts_with("sqlite3: ")) << r.error().text();
  EXPECT_NE(r.error().text().find("locked"), std::string::npos) << r.error().text();
}

TEST(ChatDB, OpenUsesTheSystemRoot) {
  TempDir root;
  std::filesystem::create_directories(root.path / "usr/bin");
  std::filesystem::create_symlink(kRealSqlite3, root.path / "usr/bin/sqlite3");
  auto path = root.path / "chat.db";
  ASSERT_EQ(createFromSchema(path, "chatdb-schema-bare.sql"), "");
  setenv("QUILLPOST_SYSTEM_ROOT", root.path.c_str(), 1);
  auto db = openChatDB(path.string());
  unsetenv("QUILLPOST_SYSTEM_ROOT");
  ASSERT_TRUE(db) << db.error().text();
  EXPECT_EQ(db->sqlite, (root.path / "usr/bin/sqlite3").string());
  EXPECT_EQ(db->maxRowID().value(), 0);
}

}  // namespace
}  // namespace qp

namespace qp {
namespace {

// An archived body whose NSString holds `text` (0x82: a 32-bit length).
std::string bodyHexHolding(const std::string& text) {
  std::string body =
      std::string("\x04\x0bstreamtyped\x81\xe8\x03\x84\x01\x40\x84\x84\x84\x08NSString\x01\x94\x84\x01\x2b");
  body.push_back('\x82');
  for (int shift = 0; shift < 32; shift += 8) body.push_back(static_cast<char>((text.size() >> shift) & 0xFF));
  body += text;
  static constexpr char kDigits[] = "0123456789ABCDEF";
  std::string hex;
  for (unsigned char c : body) {
    hex.push_back(kDigits[c >> 4]);
    hex.push_back(kDigits[c & 15]);
  }
  return hex;
}

std::string repeated(std::string_view piece, size_t times) {
  std::string s;
  for (size_t i = 0; i < times; ++i) s += piece;
  return s;
}

// A received text over kMaxTextBytes, in the text column or only in the
// archived body, arrives cut at the last whole character at or before the
// bound and says so; a text of exactly the bound arrives whole.
TEST(ChatDB, HugeTextsArriveCutAtACharacterBoundary) {
  TempDir dir;
  auto path = dir.path / "chat.db";
  ASSERT_EQ(createFromSchema(path, "chatdb-schema-macos-imessage-analysis.sql"), "");
  const std::string euros = repeated("\xE2\x82\xAC", 60000);  // 180,000 bytes; 65,536 is not a multiple of 3
  struct Case {
    const char* name;
    std::string textSql;
    std::string bodyHex;
    std::string want;
    bool cut;
  } cases[] = {
      {"text column", "replace(hex(zeroblob(30000)),'0','\xE2\x82\xAC')", "", euros.substr(0, 65535), true},
      {"exactly the bound", "replace(hex(zeroblob(32768)),'0','a')", "", std::string(65536, 'a'), false},
      {"body only", "NULL", bodyHexHolding(euros), euros.substr(0, 65535), true},
      {"body with a short text", "NULL", bodyHexHolding("short") + std::string(4000, 'A'), "short", false},
  };
  std::string sql;
  int64_t id = 0;
  for (const auto& c : cases) {
    Row r;
    r.rowid = ++id;
    r.handle = "+15555550100";
    r.textSql = c.textSql;
    r.bodyHex = c.bodyHex;
    r.date = 700000000123456789;
    sql += insertSql(r, true);
  }
  ASSERT_EQ(runSql(path, sql), "");
  auto db = openChatDBWith(path.string(), kRealSqlite3);
  ASSERT_TRUE(db) << db.error().text();
  auto rows = db->incoming(0, 200);
  ASSERT_TRUE(rows) << rows.error().text();
  ASSERT_EQ(rows->size(), std::size(cases));
  for (size_t i = 0; i < std::size(cases); ++i) {
    const auto& got = (*rows)[i];
    EXPECT_EQ(got.Text.size(), cases[i].want.size()) << cases[i].name;
    EXPECT_TRUE(got.Text == cases[i].want) << cases[i].name;
    EXPECT_EQ(got.TextCut, cases[i].cut) << cases[i].name;
  }
}

// An answer over the tool's output cap is an error of its own, never parsed
// half; the message queries then ask for fewer rows (at least one), so a run
// of huge messages slows the reading down but never stops it.
TEST(ChatDB, OutputOverTheCapIsItsOwnErrorAndQueriesShrink) {
  TempDir dir;
  auto path = dir.path / "chat.db";
  ASSERT_EQ(createFromSchema(path, "chatdb-schema-bare.sql"), "");
  std::string sql;
  for (int64_t id = 1; id <= 3; ++id) {
    Row r;
    r.rowid = id;
    r.handle = "+15555550100";
    r.textSql = "'secret-" + std::to_string(id) + "' || replace(hex(zeroblob(40000)),'0','x')";
    r.date = 700000000;
    sql += insertSql(r, false);
  }
  ASSERT_EQ(runSql(path, sql), "");
  auto db = openChatDBWith(path.string(), kRealSqlite3);
  ASSERT_TRUE(db) << db.error().text();
  db->outputCap = 100000;  // one row fits, two do not

  bool overCap = false;
  auto whole = db->query("SELECT text FROM message;", &overCap);
  ASSERT_FALSE(whole);
  EXPECT_TRUE(overCap);
  EXPECT_EQ(whole.error().text(), "sqlite3 output over 100000 bytes");

  auto incoming = db->incoming(0, 200);
  ASSERT_TRUE(incoming) << incoming.error().text();
  ASSERT_EQ(incoming->size(), 1u);
  EXPECT_EQ(incoming->front().RowID, 1);
  EXPECT_TRUE(incoming->front().Text.starts_with("secret-1"));

  auto byIds = db->byRowIDs({1, 2, 3});
  ASSERT_TRUE(byIds) << byIds.error().text();
  ASSERT_EQ(byIds->size(), 3u);
  for (int64_t i = 0; i < 3; ++i) EXPECT_EQ((*byIds)[static_cast<size_t>(i)].RowID, i + 1);
}

// A user's ~/.sqliterc (.eqp on, .stats on, .print) would mix its output into
// every answer. sqlite3 finds the home folder through the password database,
// so the test mounts a folder with such a file over it in a private mount
// namespace (skipped where that is not allowed).
TEST(ChatDB, UsersSqliteRcIsNeverRead) {
  if (geteuid() != 0 || std::system("unshare -m true >/dev/null 2>&1") != 0) GTEST_SKIP() << "needs unshare -m";
  const passwd* pw = getpwuid(geteuid());
  ASSERT_NE(pw, nullptr);
  std::string realHome = pw->pw_dir;
  TempDir dir;
  auto path = dir.path / "chat.db";
  ASSERT_EQ(createFromSchema(path, "chatdb-schema-bare.sql"), "");
  ASSERT_EQ(runSql(path, "INSERT INTO message(ROWID, text, is_from_me, date) VALUES(7, 'hi', 0, 1);"), "");
  auto rcHome = dir.path / "home";
  std::filesystem::create_directories(rcHome);
  std::ofstream(rcHome / ".sqliterc") << ".print FROM-RC\n.eqp on\n.stats on\n.mode csv\n";
  auto tool = dir.path / "sqlite3";
  std::ofstream(tool) << "#!/bin/sh\nexec unshare -m sh -c 'mount --bind \"$1\" \"$2\" && shift 2 && exec "
                      << kRealSqlite3 << " \"$@\"' sh " << rcHome.string() << " " << realHome << " \"$@\"\n";
  chmod(tool.c_str(), 0755);
  auto db = openChatDBWith(path.string(), tool.string());
  ASSERT_TRUE(db) << db.error().text();
  auto rows = db->incoming(0, 10);
  ASSERT_TRUE(rows) << rows.error().text();
  ASSERT_EQ(rows->size(), 1u);
  EXPECT_EQ(rows->front().Text, "hi");
}

}  // namespace
}  // namespace qp
