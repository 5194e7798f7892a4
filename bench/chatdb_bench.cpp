// Messages' database reads as the relay's watch task makes them.
//  - A confirmation pass (outgoingSince + byRowIDs) against the two bare
//    sqlite3 runs it needs: the ratio is the reader's own cost on top of the
//    tool (argument building, JSON decoding, body decoding).
//  - Incoming on a chat.db of 1,000,000 messages against one of 1,000: the
//    query must stay bounded by its LIMIT and the row-id index, not the size.
#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>

#include "bench_turns.h"
#include "file_text.h"
#include "mac/chatdb.h"
#include "spawn_child.h"
#include "temp_dir.h"
#include "util/subprocess.h"

namespace {

namespace fs = std::filesystem;
constexpr const char* kSqlite3 = "/usr/bin/sqlite3";

// The project's folder, from this file's own place.

bool runSql(const fs::path& db, const std::string& sql) {
  qp::ProcessSpec call;
  call.program = kSqlite3;
  call.args = {"-bail", db.string()};
  call.input = sql;
  call.timeout = std::chrono::minutes(10);
  auto r = qp::runProcess(qp::StopToken{}, call);
  return r && r->success();
}

// A chat.db from the real modern schema with `n` messages: every tenth sent
// from this Mac, the rest received, spread over a few handles and chats.
struct ChatFile {
  qp::testsupport::TempDir dir{"qp-bench"};
  fs::path path;
  explicit ChatFile(int64_t n) {
    path = dir.dir() / "chat.db";
    std::string schema;
    std::istringstream in(
        qp::testsupport::readText(fs::path(QP_TEST_DATA_DIR) / "chatdb-schema-macos-imessage-analysis.sql"));
    for (std::string line; std::getline(in, line);) {
      if (line.starts_with("--") || line.starts_with("CREATE TABLE sqlite_") || line.starts_with("CREATE TRIGGER"))
        continue;
      schema += line + "\n";
    }
    std::string fill =
        "BEGIN;\n"
        "WITH RECURSIVE k(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM k WHERE i < 20)\n"
        "INSERT INTO handle(ROWID, id, service) SELECT i, '+1555555' || printf('%04d', i), 'SMS' FROM k;\n"
        "WITH RECURSIVE k(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM k WHERE i < 20)\n"
        "INSERT INTO chat(ROWID, guid, style, chat_identifier) SELECT i, 'chat' || i, 45, '+1555555' || printf('%04d', "
        "i) FROM k;\n"
        "WITH RECURSIVE k(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM k WHERE i < " +
        std::to_string(n) +
        ")\n"
        "INSERT INTO message(ROWID, guid, text, handle_id, service, date, is_from_me, is_sent, is_delivered, "
        "date_delivered)\n"
        "  SELECT i, 'G' || i, 'message number ' || i, 1 + i % 20, 'SMS', 700000000000000000 + i * 1000000000,\n"
        "         i % 10 = 0, i % 10 = 0, i % 10 = 0, 0 FROM k;\n"
        "INSERT INTO chat_message_join(chat_id, message_id) SELECT handle_id, ROWID FROM message;\n"
        "COMMIT;\n";
    if (!runSql(path, schema + fill)) std::fprintf(stderr, "could not build %s\n", path.c_str());
  }
};

ChatFile& small() {
  static ChatFile f(1000);
  return f;
}
ChatFile& large() {
  static ChatFile f(1000000);
  return f;
}

qp::ChatDB openOrDie(const ChatFile& f) {
  auto db = qp::openChatDBWith(f.path.string(), kSqlite3);
  if (!db) {
    std::fprintf(stderr, "open: %s\n", db.error().text().c_str());
    std::exit(1);
  }
  return *db;
}

// The watch pass of one confirming job (the recent sent rows, then the rows
// of the jobs already tied to one) and the same two questions as bare sqlite3
// runs with their output discarded, in turns: medians of 41 passes each.
const std::map<std::string, std::vector<double>>& watchRuns() {
  static qp::ChatDB db = openOrDie(small());
  std::string from =
      "\nFROM message m\nLEFT JOIN handle h ON h.ROWID = m.handle_id\nLEFT JOIN chat_message_join cmj ON "
      "cmj.message_id = m.ROWID\nLEFT JOIN chat c ON c.ROWID = cmj.chat_id";
  std::string q1 = "SELECT " + db.selectList() + " " + from +
                   " WHERE m.is_from_me = 1 AND m.date >= 700000900000000000 GROUP BY m.ROWID ORDER BY m.ROWID ASC "
                   "LIMIT 500;";
  std::string q2 = "SELECT " + db.selectList() + " " + from +
                   " WHERE m.ROWID IN (910,920,930,940,950) GROUP BY m.ROWID ORDER BY m.ROWID ASC;";
  std::vector<std::string> base{"-readonly", "-json", "-bail", "-cmd", ".timeout 5000", db.Path};
  auto bare = [=] {
    for (const auto* q : {&q1, &q2}) {
      auto args = base;
      args.push_back(*q);
      if (!qp::testsupport::runQuiet(kSqlite3, args)) return false;
    }
    return true;
  };
  auto watch = [] {
    qp::SysTime since = db.fromAppleDate(700000000000000000 + 900 * int64_t{1000000000});
    std::vector<int64_t> ids{910, 920, 930, 940, 950};
    auto sent = db.outgoingSince(since, 500);
    auto rows = db.byRowIDs(ids);
    return sent && rows && sent->size() == 11 && rows->size() == ids.size();
  };
  return qpbench::inTurns("watch", {{"bare", bare}, {"watch", watch}});
}

void BM_BareSqlite3Pass(benchmark::State& state) {
  state.SetLabel("floor");
  qpbench::reportMedian(state, watchRuns(), "bare");
}
void BM_WatchPass(benchmark::State& state) { qpbench::reportMedian(state, watchRuns(), "watch"); }
BENCHMARK(BM_BareSqlite3Pass)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(1);
BENCHMARK(BM_WatchPass)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(1);

void incoming(benchmark::State& state, ChatFile& file) {
  if (&file == &small()) state.SetLabel("floor");
  qp::ChatDB db = openOrDie(file);
  auto max = db.maxRowID();
  if (!max) {
    state.SkipWithError("MaxRowID failed");
    return;
  }
  // The relay's steady state: the newest 200 rows after its position.
  for (auto _ : state) {
    auto rows = db.incoming(*max - 300, 200);
    if (!rows || rows->size() != 200) state.SkipWithError("bad answer");
  }
}
void BM_Incoming1K(benchmark::State& state) { incoming(state, small()); }
void BM_Incoming1M(benchmark::State& state) { incoming(state, large()); }
BENCHMARK(BM_Incoming1K)->Unit(benchmark::kMillisecond)->MinTime(2.0)->UseRealTime();
BENCHMARK(BM_Incoming1M)->Unit(benchmark::kMillisecond)->MinTime(2.0)->UseRealTime();

// Keeps each run's mean time so the ratios can be printed at the end.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  std::map<std::string, double> ms;
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const auto& r : runs) {
      if (r.run_type == Run::RT_Iteration && r.iterations > 0) ms[r.benchmark_name()] = r.GetAdjustedRealTime();
    }
    ConsoleReporter::ReportRuns(runs);
  }
};

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  auto timeOf = [&](const std::string& name) -> double {
    for (const auto& [k, v] : reporter.ms) {
      if (k == name || k.starts_with(name + "/")) return v;
    }
    return 0;
  };
  auto ratio = [&](const std::string& a, const std::string& b) {
    double ta = timeOf(a), tb = timeOf(b);
    if (ta > 0 && tb > 0) std::printf("%-40s %.2f\n", (a + " / " + b).c_str(), ta / tb);
  };
  ratio("BM_WatchPass", "BM_BareSqlite3Pass");
  ratio("BM_Incoming1M", "BM_Incoming1K");
  benchmark::Shutdown();
  return 0;
}
