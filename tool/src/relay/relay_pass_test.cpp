// The relay's matching and outcome rules, one pass at a time and in-process:
// a real chat.db read through the real sqlite3, a sender that plays Messages,
// and a clock the test moves.
#include <gtest/gtest.h>

#include "mac/chatdb_test_support.h"
#include "relay/relay_test_world.h"

namespace qp {
namespace {

using namespace std::chrono_literals;
using testing::createFromSchema;
using testing::kRealSqlite3;
using testing::runSql;

constexpr const char* kTo = kWorldTo;
const SysTime kT0 = kWorldT0;

// One row of table message written by Messages.
struct Row {
  int64_t id = 0;
  std::string text;
  SysTime date = kT0;
  bool fromMe = true;
  std::string handle = kTo;
  int64_t error = 0;
  bool sent = true;
  bool delivered = false;
};

Row outgoing(int64_t id, std::string text, SysTime date) {
  Row r;
  r.id = id;
  r.text = std::move(text);
  r.date = date;
  return r;
}

std::string sqlText(const std::string& s) {
  std::string out = "'";
  for (char c : s) out += c == '\'' ? std::string("''") : std::string(1, c);
  return out + "'";
}

std::string insertSql(const Row& r) {
  static const SysTime kAppleEpoch = *parseRFC3339("2001-01-01T00:00:00Z");
  auto ns = [](SysTime t) { return std::chrono::duration_cast<std::chrono::nanoseconds>(t - kAppleEpoch).count(); };
  std::string h = sqlText(r.handle);
  return "INSERT OR IGNORE INTO handle(id, service) VALUES(" + h + ",'SMS');\n" +
         "INSERT INTO message(ROWID, guid, text, handle_id, service, date, is_from_me, is_sent, is_delivered, "
         "date_delivered, error) VALUES(" +
         std::to_string(r.id) + ", 'G" + std::to_string(r.id) + "', " + sqlText(r.text) +
         ", (SELECT ROWID FROM handle WHERE id = " + h + "), 'SMS', " + std::to_string(ns(r.date)) + ", " +
         (r.fromMe ? "1" : "0") + ", " + (r.sent ? "1" : "0") + ", " + (r.delivered ? "1" : "0") + ", " +
         std::to_string(r.delivered ? ns(r.date) : 0) + ", " + std::to_string(r.error) + ");\n" +
         "INSERT INTO chat_message_join(chat_id, message_id) VALUES(1, " + std::to_string(r.id) + ");\n";
}

// The test world reading a real chat.db file through the real sqlite3.
class PassWorld : public RelayTestWorld {
 public:
  explicit PassWorld(Service service = Service::sms) : RelayTestWorld(service) {
    EXPECT_EQ(createDB(db_), "");
    useChatDB(db_);
  }

  std::string createDB(const std::filesystem::path& path) {
    std::string err = createFromSchema(path, "chatdb-schema-macos-imessage-analysis.sql");
    if (!err.empty()) return err;
    return runSql(path, "INSERT INTO chat(ROWID, guid, style, chat_identifier) VALUES(1,'c1',45,'+15555550100');");
  }
  void rows(const std::vector<Row>& list, const std::filesystem::path& where = {}) {
    std::string sql;
    for (const auto& r : list) sql += insertSql(r);
    ASSERT_EQ(runSql(where.empty() ? db_ : where, sql), "");
  }
  // Another database, with these rows, put in place of the one the relay reads.
  void replaceDB(const std::vector<Row>& list) {
    auto next = dir_.path / "chat.db.new";
    ASSERT_EQ(createDB(next), "");
    rows(list, next);
    std::filesystem::rename(next, db_);
  }
  // The same file, row r.id now holding r's message instead.
  void rewrite(const Row& r) {
    ASSERT_EQ(runSql(db_, "INSERT OR IGNORE INTO handle(id, service) VALUES(" + sqlText(r.handle) +
                              ",'SMS'); UPDATE message SET text = " + sqlText(r.text) +
                              ", handle_id = (SELECT ROWID FROM handle WHERE id = " + sqlText(r.handle) +
                              "), error = " + std::to_string(r.error) + " WHERE ROWID = " + std::to_string(r.id) + ";"),
              "");
  }

 private:
  testing::TempDir dir_;
  std::filesystem::path db_ = dir_.path / "chat.db";
};

TEST(RelayPass, RowOfAnotherJobsEarlierAttemptIsNeverTaken) {
  PassWorld w(Service::automatic);
  // Job a's SMS (row 1) failed and went out again as iMessage (row 2); job b,
  // the same text to the same number a moment later, is row 3.
  w.handed("a", "same text", kT0, {Service::sms, Service::imessage});
  ASSERT_TRUE(w.state().update("a", [](JobRecord& r) {
    r.Skip = {1};
    return true;
  }));
  w.handed("b", "same text", kT0 + 1s);
  Row failedSMS = outgoing(1, "same text", kT0 - 1s);
  failedSMS.error = 22;
  failedSMS.sent = false;
  w.rows({failedSMS, outgoing(2, "same text", kT0 + 500ms), outgoing(3, "same text", kT0 + 1500ms)});
  w.now = kT0 + 2s;
  w.pass();
  EXPECT_EQ(w.job("a").RowID, 2);
  EXPECT_EQ(w.job("b").RowID, 3);
  EXPECT_EQ(w.job("b").Status, JobStatus::sent);
  EXPECT_TRUE(w.messages.texts.empty()) << "b was handed over again";
}

TEST(RelayPass, IdenticalTextsTakeTheirRowsInHandOverOrder) {
  PassWorld w;
  w.handed("z-first", "same", kT0);
  w.handed("a-second", "same", kT0 + 1s);
  Row first = outgoing(10, "same", kT0 + 100ms);
  first.delivered = true;
  w.rows({first, outgoing(11, "same", kT0 + 1100ms)});
  w.now = kT0 + 2s;
  w.pass();
  EXPECT_EQ(w.job("z-first").RowID, 10);
  EXPECT_EQ(w.job("z-first").Status, JobStatus::delivered);
  EXPECT_EQ(w.job("a-second").RowID, 11);
  EXPECT_EQ(w.job("a-second").Status, JobStatus::sent);
}

TEST(RelayPass, UnconfirmedSendFindsItsOwnLateRowAndNoOtherMessage) {
  PassWorld w;
  w.handed("j", "hello there", kT0);
  w.now = kT0 + 46s;
  w.pass();
  ASSERT_EQ(w.job("j").Status, JobStatus::sent);
  EXPECT_EQ(w.job("j").Text, "");
  EXPECT_EQ(stateFileText(w.state().snapshot()).find("hello there"), std::string::npos) << "a final job's text on disk";

  // A photo to the same number: no text at all.
  Row photo = outgoing(5, "", kT0 + 50s);
  photo.delivered = true;
  w.rows({photo});
  w.now = kT0 + 55s;
  w.pass();
  EXPECT_EQ(w.job("j").RowID, 0);
  EXPECT_EQ(w.job("j").Status, JobStatus::sent);

  // Its own row, late and delivered.
  Row own = outgoing(6, "hello there", kT0 + 60s);
  own.delivered = true;
  w.rows({own});
  w.now = kT0 + 65s;
  w.pass();
  EXPECT_EQ(w.job("j").RowID, 6);
  EXPECT_EQ(w.job("j").Status, JobStatus::delivered);
  EXPECT_EQ(w.results("j"), (std::vector<std::string>{"sent", "delivered"}));

  // After a restart such a job has no text: it takes no row at all.
  PassWorld restarted;
  JobRecord r;
  r.ID = "k";
  r.To = kTo;
  r.Status = JobStatus::sent;
  r.Tried = {Service::sms};
  r.StartedAt = kT0;
  r.WatchUntil = kT0 + 5min;
  ASSERT_TRUE(restarted.state().put(r));
  restarted.rows({photo});
  restarted.now = kT0 + 55s;
  restarted.pass();
  EXPECT_EQ(restarted.job("k").RowID, 0);
  EXPECT_EQ(restarted.job("k").Status, JobStatus::sent);
}

TEST(RelayPass, TextWithNulIsMatchedAsHandedOver) {
  PassWorld w;
  // The script's literal cannot carry NUL: Messages gets, and stores, the
  // text without it. This one fails in Messages.
  w.messages.onSend = [&](Service, const std::string& text) -> Status {
    std::string stored = text;
    std::erase(stored, '\0');
    Row r = outgoing(7, stored, w.now);
    r.error = 22;
    r.sent = false;
    w.rows({r});
    return {};
  };
  w.handle(Job{"n", kTo, std::string("a\0b", 3), "", 1});
  w.now = kT0 + 1s;
  w.pass();
  EXPECT_EQ(w.job("n").RowID, 7);
  EXPECT_EQ(w.job("n").Status, JobStatus::failed);
  EXPECT_EQ(w.results("n"), (std::vector<std::string>{"failed"}));
}

TEST(RelayPass, InterruptedHandOverIsLookedForNeverRetriedAsIMessage) {
  PassWorld w(Service::automatic);
  w.messages.onSend = [](Service, const std::string&) -> Status {
    return unexpected(sendError("MESSAGES_INTERRUPTED", "osascript was stopped by a signal.", 0));
  };
  w.handle(Job{"i", kTo, "hi", "", 1});
  EXPECT_EQ(w.messages.texts.size(), 1u);
  JobRecord j = w.job("i");
  EXPECT_EQ(j.Status, JobStatus::confirming);
  EXPECT_TRUE(j.Uncertain.starts_with("MESSAGES_INTERRUPTED: ")) << j.Uncertain;
  EXPECT_TRUE(w.results("i").empty());
}

TEST(RelayPass, ReplacedDatabaseGivesNoStrangerOutcomeAndForwardsNoHistory) {
  struct Case {
    const char* name;
    bool inPlace;  // the same file rewritten, rather than another file put at its path
  } cases[] = {{"another file", false}, {"rewritten in place", true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    PassWorld w;
    w.handed("j", "hello", kT0);
    w.rows({outgoing(3, "hello", kT0 + 1s)});
    w.now = kT0 + 2s;
    w.pass();
    ASSERT_EQ(w.job("j").RowID, 3);
    ASSERT_EQ(w.job("j").Status, JobStatus::sent);

    // The new row 3 is somebody else's failed message; rows 4 and 5 are old
    // texts received long ago.
    Row stranger = outgoing(3, "a stranger's words", kT0 - 24h * 300);
    stranger.handle = "+15555550199";
    stranger.error = 22;
    Row old1 = outgoing(4, "history", kT0 - 24h * 300);
    old1.fromMe = false;
    Row old2 = old1;
    old2.id = 5;
    if (c.inPlace) {
      w.rewrite(stranger);
    } else {
      w.replaceDB({stranger, old1, old2});
    }
    w.now = kT0 + 10s;
    w.pass();
    w.pass();
    EXPECT_EQ(w.job("j").Status, JobStatus::sent);
    EXPECT_EQ(w.job("j").RowID, 0);
    EXPECT_EQ(w.results("j"), (std::vector<std::string>{"sent"}));
    EXPECT_TRUE(w.state().snapshot().PendingReceived.empty());
    EXPECT_NE(w.log().find("chat.db was replaced or rewound"), std::string::npos) << w.log();
  }
}

TEST(RelayPass, OnlyRefusedAccessCutsTheSearchForAnUncertainHandOverShort) {
  struct Case {
    const char* name;
    Error openError;
    bool uncertain;
    std::chrono::milliseconds age;
    JobStatus status;
  } cases[] = {
      {"no access, uncertain", errChatNoAccess("authorization denied"), true, 46s, JobStatus::failed},
      {"missing, uncertain", errChatMissing("/x/chat.db"), true, 46s, JobStatus::failed},
      {"no access, handed over", errChatNoAccess("authorization denied"), false, 46s, JobStatus::sent},
      {"locked, uncertain, early", makeError("database is locked"), true, 46s, JobStatus::confirming},
      {"locked, uncertain, past the window", makeError("database is locked"), true, 301s, JobStatus::failed},
      {"locked, handed over", makeError("database is locked"), false, 46s, JobStatus::sent},
      {"locked, handed over, early", makeError("database is locked"), false, 44s, JobStatus::confirming},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    PassWorld w;
    w.chatCannotOpen(c.openError);
    w.handed("u", "hi", kT0);
    if (c.uncertain) {
      ASSERT_TRUE(w.state().update("u", [](JobRecord& r) {
        r.Uncertain = "MESSAGES_TIMEOUT: Messages did not answer within 150 s.";
        return true;
      }));
    }
    w.now = kT0 + c.age;
    w.pass();
    EXPECT_EQ(w.job("u").Status, c.status);
  }
}

}  // namespace
}  // namespace qp
