/*
 * Checks how State keeps job records, queued results, the inbound position and the sync time in a
 * JSON file, and that the quick reader and writer of that file agree with the general JSON route.
 * Fixture tests change a State, then compare memory, the bytes at path and a second State loaded
 * from there as after a restart. The State takes its time from a callback returning the fixture's
 * now, so changing that field ages records. To show that a call writes nothing, a test deletes the
 * file first and looks whether it came back. The reader and vocabulary tests work on text in
 * memory.
 */
#include "relay/state.h"

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <random>

#include "config/private_json.h"
#include "temp_dir.h"
#include "util/atomic_file.h"
#include "util/json_shape.h"

// Records are spelled with designated initializers: the fields left out are the point.
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"

namespace qp {
namespace {

using namespace std::chrono_literals;

// GoogleTest builds a new fixture for each test, so a test starts with its own temporary directory
// and its own clock, and nothing saved by one test can be seen by another.
class StateTest : public ::testing::Test {
 protected:
  void SetUp() override {
    path = (dir / "relay-state.json").string();
    // A fixed noon with no fraction: expected times can be spelled out as plain text, and steps of
    // a few seconds or minutes stay on the same day.
    now = *parseRFC3339("2026-03-10T12:00:00.000Z");
  }
  // The State is handed a lambda holding this, so it must not outlive the fixture. It sees later
  // changes to now without being loaded again. Calling load() twice in a test gives two
  // independent States over one file.
  std::unique_ptr<State> load() {
    auto s = loadState(path, [this] { return now; });
    EXPECT_TRUE(s.has_value());
    return std::move(*s);
  }
  // Reads the file afresh and bypasses any State, so checks made through it are about what was
  // saved, not what is in memory. A failed read is recorded as a test failure and gives a null
  // document.
  Json onDisk() {
    auto j = readPrivateJSON(path);
    EXPECT_TRUE(j.has_value());
    return j.value_or(Json());
  }
  bool exists() { return std::filesystem::exists(path); }

  // Must stay declared before dir, which is initialized from it: members are initialized in
  // declaration order. It is also destroyed after dir and path.
  testsupport::TempDir tmp{"qp-state"};
  std::filesystem::path dir = tmp.dir();
  std::string path;
  SysTime now;
};

// Loading alone creates nothing; the first put does. The expected bytes fix the details of the
// format: jobs sorted by id although msg_b is put first, unset texts and a zero row left out, the
// three times written even when unset, and empty lists written as null.
TEST_F(StateTest, MissingFileIsEmptyAndFirstSaveWritesTheFormat) {
  auto s = load();
  EXPECT_FALSE(exists());
  JobRecord r{
      .ID = "msg_b", .To = "+15555550100", .Text = "hello", .Status = JobStatus::sending, .Service = Service::sms};
  r.Tried = {Service::sms};
  r.StartedAt = now;
  ASSERT_TRUE(s->put(r));
  // Already final when it is put, so its text "bye" is missing from the bytes below. Neither
  // record sets HandledAt, yet both are written with the current time there: put fills it in when
  // it is zero.
  ASSERT_TRUE(s->put(JobRecord{.ID = "msg_a", .To = "x@y.z", .Text = "bye", .Status = JobStatus::sent}));
  auto bytes = readWholeFile(path);
  ASSERT_TRUE(bytes);
  EXPECT_EQ(*bytes,
            "{\n"
            "  \"lastInboundRowId\": 0,\n"
            "  \"inboundStarted\": false,\n"
            "  \"jobs\": {\n"
            "    \"msg_a\": {\n"
            "      \"id\": \"msg_a\",\n"
            "      \"to\": \"x@y.z\",\n"
            "      \"status\": \"sent\",\n"
            "      \"startedAt\": \"0001-01-01T00:00:00Z\",\n"
            "      \"watchUntil\": \"0001-01-01T00:00:00Z\",\n"
            "      \"handledAt\": \"2026-03-10T12:00:00Z\"\n"
            "    },\n"
            "    \"msg_b\": {\n"
            "      \"id\": \"msg_b\",\n"
            "      \"to\": \"+15555550100\",\n"
            "      \"text\": \"hello\",\n"
            "      \"status\": \"sending\",\n"
            "      \"service\": \"sms\",\n"
            "      \"tried\": [\n"
            "        \"sms\"\n"
            "      ],\n"
            "      \"startedAt\": \"2026-03-10T12:00:00Z\",\n"
            "      \"watchUntil\": \"0001-01-01T00:00:00Z\",\n"
            "      \"handledAt\": \"2026-03-10T12:00:00Z\"\n"
            "    }\n"
            "  },\n"
            "  \"pendingResults\": null,\n"
            "  \"pendingReceived\": null\n"
            "}\n");
  // The mask drops the file type bits and leaves the permissions, which must be read and write for
  // the owner and nothing for others, since the file holds message texts and numbers.
  struct stat st {};
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  // And it reads back the same.
  auto again = load();
  auto b = again->seen("msg_b");
  ASSERT_TRUE(b);
  EXPECT_EQ(b->Text, "hello");
  EXPECT_EQ(b->StartedAt, now);
  EXPECT_EQ(b->Tried, std::vector<Named<Service>>{Service::sms});
}

// The text goes when a record becomes final, here inside update: the callback changes just the
// status, and update clears the text afterwards, in memory as well as on disk. The callback's
// return value says whether it changed the record.
TEST_F(StateTest, FinalJobsNeverKeepTheirText) {
  auto s = load();
  ASSERT_TRUE(s->put(JobRecord{.ID = "j", .To = "1", .Text = "secret body", .Status = JobStatus::confirming}));
  EXPECT_EQ(s->seen("j")->Text, "secret body");
  ASSERT_TRUE(s->update("j", [](JobRecord& r) {
    r.Status = JobStatus::failed;
    return true;
  }));
  EXPECT_EQ(s->seen("j")->Text, "");
  EXPECT_EQ(onDisk()["jobs"]["j"].count("text"), 0u);
  // Unknown ids and unchanged records write nothing.
  std::filesystem::remove(path);
  // An unknown id counts as success, not as an error, and its callback's true does not create a
  // record. The file was deleted just above, so its absence after both calls proves that neither
  // one saved.
  ASSERT_TRUE(s->update("nope", [](JobRecord&) { return true; }));
  ASSERT_TRUE(s->update("j", [](JobRecord&) { return false; }));
  EXPECT_FALSE(exists());
}

TEST_F(StateTest, AFinalRecordAndItsResultAreStoredTogether) {
  auto s = load();
  // One put takes both the final record and the result to report, so a single save holds the pair.
  // With two saves, a stop between them could leave a job marked sent whose result is not queued.
  ASSERT_TRUE(s->put(JobRecord{.ID = "j", .To = "1", .Text = "body", .Status = JobStatus::sent, .At = iso(now)},
                     JobResult{"j", JobStatus::sent, "", iso(now)}));
  Json disk = onDisk();
  EXPECT_EQ(disk["jobs"]["j"]["status"], "sent");
  EXPECT_EQ(disk["jobs"]["j"].count("text"), 0u);
  ASSERT_EQ(disk["pendingResults"].size(), 1u);
  EXPECT_EQ(disk["pendingResults"][0]["id"], "j");
  EXPECT_EQ(disk["pendingResults"][0]["status"], "sent");
  // What a restart reads back is the same pair.
  auto again = load();
  EXPECT_EQ(again->seen("j")->Status, JobStatus::sent);
  ASSERT_EQ(again->pending().results.size(), 1u);
  EXPECT_EQ(again->pending().results[0].ID, "j");
}

// Saves copy the text of jobs that did not change since the last one; after
// any mix of steps, the file must still be what the state written afresh is.
TEST_F(StateTest, EverySaveWritesTheStateAsItIsNow) {
  // Random steps over a small set of ids, with the file compared after each step. This is aimed at
  // text reused from an earlier save: a job changed without its stored text being renewed would
  // show up as a difference in bytes.
  auto s = load();
  // The seed is fixed and the generator's sequence is set by the standard, so a failure comes back
  // at the same step number, which SCOPED_TRACE prints.
  std::mt19937 rng(7);
  auto pick = [&](int n) { return static_cast<int>(rng() % static_cast<unsigned>(n)); };
  const JobStatus statuses[] = {JobStatus::sending, JobStatus::confirming, JobStatus::sent, JobStatus::delivered,
                                JobStatus::failed};
  // Twelve ids over 600 steps make puts land on existing records again and again, so replacing is
  // tested as much as adding, and updates hit both known and missing ids.
  auto id = [&] { return fmt::format("msg_{}", pick(12)); };
  for (int step = 0; step < 600; ++step) {
    SCOPED_TRACE(step);
    // Of the seven draws, two put, two change a record, and one each unties rows, moves the clock
    // or acknowledges results. Some of these may save nothing, which is why a result is added
    // after the switch.
    switch (pick(7)) {
      case 0:
      case 1: {
        JobRecord r{.ID = id(), .To = "+1555", .Text = fmt::format("text {}", step), .Status = statuses[pick(5)]};
        // A third of the records have no row. The others get 1000 plus the step, so no two puts
        // share a row number.
        r.RowID = pick(3) == 0 ? 0 : 1000 + step;
        r.WatchUntil = pick(2) == 0 ? kZeroTime : now + 1h;
        // Thirty hours is past the age at which a final, unwatched job is forgotten, so some
        // records are ready to be dropped at once. The zero value leaves the stamping to put.
        r.HandledAt = pick(3) == 0 ? now - 30h : kZeroTime;
        if (pick(2) == 0) {
          ASSERT_TRUE(s->put(r));
        } else {
          ASSERT_TRUE(s->put(r, JobResult{r.ID, r.Status, "", iso(now)}));
        }
        break;
      }
      case 2:
      case 3: {
        // A change that says it changed nothing still reaches the file at the next save.
        bool says = pick(2) == 0;
        // Error changes on each call, whatever says holds. When it is false the record differs in
        // memory though no save was asked for, and a writer trusting the return value alone would
        // keep writing the old text.
        auto change = [&](JobRecord& r) {
          r.Error = fmt::format("error {}", step);
          if (pick(3) == 0) r.Status = statuses[pick(5)];
          return says;
        };
        if (pick(2) == 0) {
          ASSERT_TRUE(s->update(id(), change));
        } else {
          ASSERT_TRUE(s->settle(id(), change, JobResult{"x", JobStatus::sent, "", ""}));
        }
        break;
      }
      case 4:
        ASSERT_TRUE(s->untieRows());
        break;
      case 5:
        // Moves on by 0 to 7 hours. The steps add up over the run, so records stamped earlier grow
        // old and watches of one hour run out.
        now += std::chrono::hours(pick(8));
        (void)s->seen(id());  // forgets old final jobs
        break;
      default:
        // Takes 0 to 2 results from the front of the queue. That may be more than it holds, which
        // ack accepts.
        ASSERT_TRUE(s->ack(static_cast<size_t>(pick(3)), 0));
        break;
    }
    // A save of whatever the state holds now.
    ASSERT_TRUE(s->addResult("probe", JobStatus::sent, "", iso(now)));
    auto bytes = readWholeFile(path);
    ASSERT_TRUE(bytes);
    // The snapshot is written from scratch with no earlier text to copy, so it serves as the
    // reference for what the incremental save left on disk.
    ASSERT_EQ(*bytes, stateFileText(s->snapshot()));
  }
}

// Forgetting needs three things together: a final status, an age beyond a limit between 23 and 25
// hours, and no watch still running. Each of the three kept records fails exactly one of them.
TEST_F(StateTest, SeenForgetsOldFinalJobsButKeepsWatchedOnes) {
  auto s = load();
  SysTime old = now - 25h;
  ASSERT_TRUE(s->put(JobRecord{.ID = "failed", .Status = JobStatus::failed, .HandledAt = old}));
  // At 125 hours this is the oldest record here, and final too, so the watch ending an hour from
  // now is the one thing that keeps it.
  JobRecord watched{.ID = "watched", .Status = JobStatus::sent, .HandledAt = old - 100h};
  watched.WatchUntil = now + 1h;
  ASSERT_TRUE(s->put(watched));
  ASSERT_TRUE(s->put(JobRecord{.ID = "sending", .Status = JobStatus::sending, .HandledAt = old}));
  ASSERT_TRUE(s->put(JobRecord{.ID = "fresh", .Status = JobStatus::delivered, .HandledAt = now - 23h}));
  // The lookup itself applies the age rule, so a caller asking about a job this old gets the same
  // answer as for an id that was never stored.
  EXPECT_FALSE(s->seen("failed"));
  EXPECT_TRUE(s->seen("watched"));
  EXPECT_TRUE(s->seen("sending"));
  EXPECT_TRUE(s->seen("fresh"));
}

// open() gives the jobs whose outcome may still change: a confirming one, and a sent one while its
// watch lasts. claimed() goes by row instead, so the delivered job's 9 is in the set although that
// job is not open, and records without a row add nothing.
TEST_F(StateTest, OpenAndClaimed) {
  auto s = load();
  JobRecord sent{.ID = "sent", .Status = JobStatus::sent, .RowID = 7};
  sent.WatchUntil = now + 1s;
  ASSERT_TRUE(s->put(sent));
  ASSERT_TRUE(s->put(JobRecord{.ID = "conf", .Status = JobStatus::confirming}));
  ASSERT_TRUE(s->put(JobRecord{.ID = "del", .Status = JobStatus::delivered, .RowID = 9}));
  ASSERT_TRUE(s->put(JobRecord{.ID = "unwatched", .Status = JobStatus::sent}));
  std::set<std::string> ids;
  for (const auto& r : s->open()) ids.insert(r.ID);
  EXPECT_EQ(ids, (std::set<std::string>{"sent", "conf"}));
  EXPECT_EQ(s->claimed(), (std::set<std::int64_t>{7, 9}));
  // One second past the end of the watch. The sent job leaves open() through the passing of time
  // alone, with no call that changes it, while the confirming job has no watch and stays.
  now += 2s;
  ids.clear();
  for (const auto& r : s->open()) ids.insert(r.ID);
  EXPECT_EQ(ids, (std::set<std::string>{"conf"}));
}

// Results and received texts wait in queues until acknowledged. pending() copies a batch from the
// front without removing it, and ack drops by count from the front, so new items must go to the
// back or an acknowledgement would drop the wrong ones.
TEST_F(StateTest, PendingAckKeepsLaterItemsAndCapsBatches) {
  // In memory: a file rewrite per result would make this slow.
  auto s = std::make_unique<State>("", [this] { return now; });
  // 1200 is more than two full batches of 500, and the 250 texts below are more than one batch of
  // 200, so both limits are reached.
  for (int i = 0; i < 1200; ++i) ASSERT_TRUE(s->addResult("r" + std::to_string(i), JobStatus::sent, "", "at"));
  std::vector<Received> inbound(250, Received{"+1", "hi", "t", "mac-1"});
  ASSERT_TRUE(s->addReceived(inbound, 10));
  auto p = s->pending();
  EXPECT_EQ(p.results.size(), 500u);
  EXPECT_EQ(p.received.size(), 200u);
  EXPECT_EQ(p.results.front().ID, "r0");
  // A result added while the sync is in flight survives its acknowledgement.
  ASSERT_TRUE(s->addResult("late", JobStatus::failed, "E", "at"));
  // The counts are those of the batch that was handed out, not of the queue as it is now. Of 1201
  // results 500 go, leaving r500 in front and "late" at the back; of 250 texts 200 go, leaving 50.
  ASSERT_TRUE(s->ack(p.results.size(), p.received.size()));
  p = s->pending();
  EXPECT_EQ(p.results.front().ID, "r500");
  EXPECT_EQ(p.received.size(), 50u);
  // Counts beyond the queue's length empty it instead of failing.
  ASSERT_TRUE(s->ack(100000, 100000));
  EXPECT_FALSE(s->hasPending());

  // A State with a path this time, to see how the queue looks in the file: an empty error is left
  // out of a result, and a list emptied by ack goes back to null.
  auto disk = load();
  ASSERT_TRUE(disk->addResult("r", JobStatus::sent, "", "at"));
  EXPECT_EQ(onDisk()["pendingResults"], Json::parse(R"([{"id":"r","status":"sent","at":"at"}])"));
  ASSERT_TRUE(disk->ack(1, 5));
  EXPECT_TRUE(onDisk()["pendingResults"].is_null());
  // Ack of nothing does not touch the file.
  std::filesystem::remove(path);
  // The result was acknowledged above, so both queues are empty and both counts are zero. The call
  // succeeds without saving.
  ASSERT_TRUE(disk->ack(0, 0));
  EXPECT_FALSE(exists());
}

// The position is the highest row handled, and its flag tells a position that was set from the
// initial 0. The day's count is kept beside the day it belongs to, so a new day needs no reset at
// midnight.
TEST_F(StateTest, InboundPositionAndDayCounter) {
  auto s = load();
  EXPECT_EQ(s->inbound(), (std::pair<std::int64_t, bool>{0, false}));
  // A call without texts still moves the position to 40 and sets the flag, but it starts no day
  // count, so receivedDay stays out of the file.
  ASSERT_TRUE(s->addReceived({}, 40));
  EXPECT_EQ(s->inbound(), (std::pair<std::int64_t, bool>{40, true}));
  EXPECT_EQ(s->today(now).received, 0);
  EXPECT_EQ(onDisk().count("receivedDay"), 0u);
  ASSERT_TRUE(s->addReceived({{"+1", "a", "t", "mac-41"}, {"+1", "b", "t", "mac-42"}}, 42));
  EXPECT_EQ(s->today(now).received, 2);
  // Lower positions only through setInbound (a replaced database).
  ASSERT_TRUE(s->addReceived({}, 5));
  // The call with 5 succeeded but left 42 in place: addReceived can only raise the position. Going
  // back would have rows up to 42 read a second time.
  EXPECT_EQ(s->inbound().first, 42);
  ASSERT_TRUE(s->setInbound(3));
  EXPECT_EQ(s->inbound().first, 3);
  // The next day reads as 0 until a text arrives, which restarts the count.
  now += 24h;
  // The stored count is still 2, but it belongs to the day before, so it reads as 0. The next text
  // then gives 1, not 3.
  EXPECT_EQ(s->today(now).received, 0);
  ASSERT_TRUE(s->addReceived({{"+1", "c", "t", "mac-43"}}, 43));
  EXPECT_EQ(s->today(now).received, 1);
}

// One record per case: a and c count, as sent and as failed. b is left out because At is
// yesterday, though it was delivered today; d is not final; e has a time that cannot be read,
// which is passed over without an error.
TEST_F(StateTest, TodayCountsByTheDayOfAt) {
  auto s = load();
  std::string today = iso(now), yesterday = iso(now - 24h);
  ASSERT_TRUE(s->put(JobRecord{.ID = "a", .Status = JobStatus::sent, .At = today}));
  ASSERT_TRUE(s->put(JobRecord{.ID = "b", .Status = JobStatus::delivered, .At = yesterday, .DeliveredAt = today}));
  ASSERT_TRUE(s->put(JobRecord{.ID = "c", .Status = JobStatus::failed, .At = today}));
  ASSERT_TRUE(s->put(JobRecord{.ID = "d", .Status = JobStatus::confirming, .At = today}));
  ASSERT_TRUE(s->put(JobRecord{.ID = "e", .Status = JobStatus::sent, .At = "garbage"}));
  auto c = s->today(now);
  EXPECT_EQ(c.sent, 1);
  EXPECT_EQ(c.failed, 1);
}

// The sync time moves in memory on each call, but a save needs a changed flag or enough time since
// the previous sync. Frequent syncs therefore do not rewrite the file each time, and the time on
// disk may lag behind the one in memory.
TEST_F(StateTest, SyncedWritesOnlyAfterAMinuteOrAFlagChange) {
  auto s = load();
  ASSERT_TRUE(s->synced(now, false));  // never synced before: written
  EXPECT_EQ(onDisk()["lastSyncAt"], iso(now));
  std::filesystem::remove(path);
  ASSERT_TRUE(s->synced(now + 30s, false));
  EXPECT_FALSE(exists());
  // Read from memory: the file is gone at this point, and the skipped save did not hold back the
  // new time.
  EXPECT_EQ(s->lastSync().first, iso(now + 30s));
  ASSERT_TRUE(s->synced(now + 40s, true));  // the flag changed
  EXPECT_EQ(onDisk()["updateRequired"], true);
  std::filesystem::remove(path);
  // The sync before was at 40 seconds, so 61 seconds have passed. The flag is true both times,
  // which leaves the elapsed time as the only reason to save.
  ASSERT_TRUE(s->synced(now + 101s, true));  // a minute after the previous in memory
  EXPECT_TRUE(exists());
}

// Reading is lenient about what is absent or unknown: null lists count as empty and the key
// "future" is passed over. Text that is not JSON makes the load fail instead of starting empty, as
// an empty start would lose track of jobs already handled.
TEST_F(StateTest, ReadsNullListsUnknownKeysAndRefusesBrokenFiles) {
  ASSERT_TRUE(makePrivateDirs(dir.string()));
  ASSERT_TRUE(writeFileAtomic(path, R"({"lastInboundRowId":9007199254740993,"inboundStarted":true,
    "pendingResults":null,"future":1,"jobs":{"k":{"status":"confirming","rowId":5,"skip":[1,2]}}})"));
  auto s = load();
  EXPECT_FALSE(s->hasPending());
  // This is 2 to the power 53 plus 1, which a double cannot hold. Had the number passed through
  // floating point, it would come back as 9007199254740992.
  EXPECT_EQ(s->inbound().first, 9007199254740993LL);
  auto k = s->seen("k");
  ASSERT_TRUE(k);
  // The record in the file has no id of its own, so it takes the key it is stored under.
  EXPECT_EQ(k->ID, "k");
  EXPECT_EQ(k->Skip, (std::vector<std::int64_t>{1, 2}));
  ASSERT_TRUE(writeFileAtomic(path, "{not json"));
  auto bad = loadState(path, [this] { return now; });
  EXPECT_FALSE(bad.has_value());
}

// Unset times are stored as the first second of year 1, and an empty text reads as unset too.
// Fractions lose their trailing zeros, 120 ms being written as .12, and a text with an offset is
// turned into UTC: 13:00 at +01:00 is 12:00.
TEST_F(StateTest, StateTimeFormat) {
  EXPECT_EQ(stateTime(kZeroTime), "0001-01-01T00:00:00Z");
  EXPECT_EQ(parseStateTime("0001-01-01T00:00:00Z"), kZeroTime);
  EXPECT_EQ(stateTime(now + 120ms), "2026-03-10T12:00:00.12Z");
  EXPECT_EQ(parseStateTime("2026-03-10T13:00:00.12+01:00"), now + 120ms);
  EXPECT_EQ(parseStateTime(""), kZeroTime);
}

// The state file's own forms of time are read and written directly; they
// must agree with the general RFC 3339 reader and the seconds-and-fraction
// form on every text and time.
TEST_F(StateTest, StateTimesAgreeWithTheGeneralForms) {
  // A mix of good and bad texts: leap days, days past the end of a month, a second of 60,
  // lower-case letters, signs among the digits, a missing zone. The list does not say which are
  // valid; the general reader decides.
  for (std::string_view text : {"2026-03-10T12:00:00Z",      "2026-03-10T12:00:00.1Z",    "2026-03-10T12:00:00.12Z",
                                "2026-03-10T12:00:00.123Z",  "2026-03-10T12:00:00.1234Z", "2026-03-10T12:00:00.Z",
                                "0001-01-01T00:00:00Z",      "0000-12-31T23:59:59Z",      "9999-12-31T23:59:59.999Z",
                                "2024-02-29T00:00:00Z",      "2026-02-29T00:00:00Z",      "2026-02-31T00:00:00Z",
                                "2026-04-31T10:00:00Z",      "2026-13-01T00:00:00Z",      "2026-00-10T00:00:00Z",
                                "2026-03-00T00:00:00Z",      "2026-03-10T24:00:00Z",      "2026-03-10T23:60:00Z",
                                "2026-12-31T23:59:60Z",      "2026-03-10t12:00:00z",      "2026-03-10 12:00:00Z",
                                "2026-03-10T12:00:00+01:00", "+026-03-10T12:00:00Z",      "2026-0a-10T12:00:00Z",
                                "2026-03-10T12:00:00.-1Z",   "2026-03-10T12:00:00.5",     "1969-12-31T23:59:59.5Z",
                                "2026-03-10X12:00:00Z",      "2026-03-10T12:00:00ZZ",     ""}) {
    // A text the general reader refuses must come out of parseStateTime as the unset time, since
    // that function has no other way to report failure.
    auto general = parseRFC3339(text);
    EXPECT_EQ(parseStateTime(text), general ? *general : kZeroTime) << text;
  }
  auto reference = [](SysTime t) {
    std::string s = isoSeconds(t);
    // The remainder is negative for times before 1970: 1 ms before the epoch gives -1, which
    // becomes 999, the milliseconds counted forward from the start of that second.
    auto ms = t.time_since_epoch().count() % 1000;
    if (ms < 0) ms += 1000;
    // Whole seconds carry no fraction. Returning here also keeps the trimming loop from running on
    // "000", which it would empty and then read past.
    if (ms == 0) return s;
    // Padding to three digits keeps the place value: 10 ms is "010", trimmed to "01" and written
    // as .01, where a bare "10" would end up as .1.
    std::string frac = fmt::format("{:03d}", ms);
    while (frac.back() == '0') frac.pop_back();
    s.insert(s.size() - 1, "." + frac);
    return s;
  };
  // Covers one, two and three digits of fraction, both sides of 1970, and the two ends of the
  // writable range with one millisecond beyond each.
  for (SysTime t : {kZeroTime, kLastTime, now, now + 1ms, now + 10ms, now + 100ms, now + 120ms, now + 999ms,
                    SysTime{} - 1ms, SysTime{}, kZeroTime + 86399999ms, kZeroTime - 1ms, kLastTime + 1ms}) {
    EXPECT_EQ(stateTime(t), reference(t)) << t.time_since_epoch().count();
    // A writable time must survive the round trip unchanged. For one outside the range that is not
    // asked; its text need only read the same as the reference text does.
    EXPECT_EQ(parseStateTime(stateTime(t)), writableTime(t) ? t : parseStateTime(reference(t)));
  }
}

// The file is written piecewise for speed; it must stay the very document
// the records describe, whatever the texts hold.
TEST_F(StateTest, FileTextIsTheIndentedDocument) {
  // The reference is the plain way: build the whole document, then print it indented. Comparing on
  // an empty file, then with jobs, then with the lists and optional members filled, covers the
  // places where a separator or a null depends on what is there.
  StateFile f;
  EXPECT_EQ(stateFileText(f), dumpIndented(toJson(f)) + "\n");
  f.LastInboundRowID = 42;
  f.InboundStarted = true;
  // The text holds a quote, a line break, a control character and something that looks like the
  // file's own "jobs" member, so a writer that searched its output for that member could be
  // misled. "SMS" and "iMessage" are not known service names and must be written as they came.
  f.Jobs["a"] = JobRecord{.ID = "a",
                          .To = "+1555",
                          .Text = "line\nbreak \"jobs\": {} \x01",
                          .Status = JobStatus::sending,
                          .Tried = {Named<Service>::read("SMS"), Named<Service>::read("iMessage")},
                          .StartedAt = now,
                          .Skip = {7, 9},
                          .HandledAt = now};
  // The key differs from the ID inside the record and holds a quote and a byte that is not valid
  // UTF-8, so keys need the same escaping and mending as values.
  f.Jobs["b\xff\"q"] = JobRecord{.ID = "b\xff",
                                 .Status = JobStatus::failed,
                                 .Error = "bad \xc3(",
                                 .RowID = 9007199254740993LL,
                                 .WatchUntil = now + 1h};
  f.Jobs["c"] = JobRecord{.ID = "c", .Status = JobStatus::delivered, .DeliveredAt = "2026-03-10T12:00:01Z"};
  EXPECT_EQ(stateFileText(f), dumpIndented(toJson(f)) + "\n");
  f.PendingResults = {JobResult{.ID = "a", .Status = JobStatus::sent, .At = "x"}};
  f.PendingReceived = {Received{.From = "+1", .Text = "\"jobs\": {}", .ReceivedAt = "t", .LocalID = "1"}};
  f.LastSyncAt = "2026-03-10T12:00:00Z";
  f.UpdateRequired = true;
  f.ReceivedDay = "2026-03-10";
  f.ReceivedToday = 3;
  std::string text = stateFileText(f);
  EXPECT_EQ(text, dumpIndented(toJson(f)) + "\n");
  // Equal bytes would not show that the document can be read, so it is parsed once more. Three
  // jobs must come back, whatever the texts that resemble structure contain.
  auto back = parseJson(text);
  ASSERT_TRUE(back);
  EXPECT_EQ(stateFileFromJson(*back).Jobs.size(), 3u);
}

// Every kind of text a member may hold, in every text member and as a job's
// key: the piecewise writer escapes each exactly as the library does.
TEST_F(StateTest, FileTextEscapesEveryTextAsTheDocumentDoes) {
  // The string with a NUL is built with its length, 12, because a plain literal would end at the
  // NUL and leave the rest untested. The later entries are cut, overlong or surrogate byte
  // sequences, which are not valid UTF-8.
  const std::string texts[] = {
      "",
      "plain ascii",
      "quote \" backslash \\ slash /",
      "controls \x01\x08\t\n\x0b\x0c\r\x1f\x7f end",
      std::string("nul \0 inside", 12),
      "caf\xc3\xa9 \xe2\x80\x9cquoted\xe2\x80\x9d \xf0\x9f\x98\x80",
      "bad \xc3( lone \x80 cut \xe2\x82",
      "\xff\xfe",
      "overlong \xc0\xaf surrogate \xed\xa0\x80",
  };
  // Plain text is copied eight bytes at a time: each special byte at every
  // place of a word, in the first word and the second, and the tail after.
  std::vector<std::string> all(std::begin(texts), std::end(texts));
  for (const std::string& special :
       std::vector<std::string>{"\"", "\\", "\x1f", std::string(1, '\0'), "\x7f", "\xc3\xa9", "\xff", " "}) {
    // The 19 letters make two words of eight and a tail of three. Positions 0 to 18 replace one
    // letter; at 19 nothing is replaced and the special text is added at the end.
    for (size_t at = 0; at <= 19; ++at) {
      std::string t(19, 'a');
      all.push_back(t.replace(at, at < 19 ? 1 : 0, special));
    }
  }
  for (const auto& t : all) {
    StateFile f;
    JobRecord r{.ID = t, .To = t, .Text = t, .Error = t, .At = t, .DeliveredAt = t, .Uncertain = t, .PrevError = t};
    // A text that names no status or service is kept as it was read, so the same odd strings also
    // pass through the members that normally hold fixed words.
    r.Status = Named<JobStatus>::read(t);
    r.Service = Named<Service>::read(t);
    r.Tried = {Named<Service>::read(t), Service::sms};
    r.Skip = {-1, 0, 9223372036854775807LL};
    // The lowest 64-bit value is written as a subtraction because its digits without the sign do
    // not fit a signed 64-bit literal.
    r.RowID = -9223372036854775807LL - 1;
    f.Jobs[t] = r;
    // A second job puts a separator after the first one, and having nothing but an ID, it shows
    // the unset members directly beside the filled ones.
    f.Jobs[t + "2"] = JobRecord{.ID = t};
    f.PendingResults = {JobResult{.ID = t, .Status = JobStatus::sent, .Error = t, .At = t}, JobResult{.ID = t}};
    f.PendingReceived = {Received{.From = t, .Text = t, .ReceivedAt = t, .LocalID = t}};
    f.LastSyncAt = t;
    f.ReceivedDay = t;
    f.ReceivedToday = -3;
    EXPECT_EQ(stateFileText(f), dumpIndented(toJson(f)) + "\n") << testing::PrintToString(t);
    EXPECT_EQ(stateFileText(f, 1), stateFileText(f)) << "a wrong size hint changes nothing";
    // The buffer is lent for its storage alone. Its 5000 braces are longer than many of these
    // files, so content left at either end would show in the comparison.
    EXPECT_EQ(stateFileText(f, 1, std::string(5000, '{')), stateFileText(f)) << "a lent buffer's content is not kept";
  }
}

// The plain file is read event by event; whatever it reads must be what the
// general reader (parse, shape, records) reads from the same bytes, and every
// file this relay writes must be plain. Each case is compared both ways.
TEST(StateFileReader, ReadsWhatTheGeneralReaderReads) {
  // The reference reader: parse, check the shape, then build the records. Nothing is returned when
  // either of the first two steps fails, so damaged text and text of the wrong shape look alike
  // here.
  auto general = [](std::string_view text) -> std::optional<StateFile> {
    auto doc = parseJson(text);
    if (!doc || shapeMisfit(*doc, stateFileShape())) return std::nullopt;
    return stateFileFromJson(*doc);
  };
  // Compares two files through their written form. Differences that writing hides are not seen
  // this way, which is why some members are compared one by one further down.
  auto describe = [](const StateFile& f) { return dumpIndented(toJson(f)); };
  // Brackets nested 300 deep where a list of names belongs; the plain reader must give up on it
  // and not follow it down.
  std::string deep = R"({"jobs":{"a":{"tried":)" + std::string(300, '[') + std::string(300, ']') + "}}}";
  // A false plain does not mean that the text is broken. It says that the plain reader must
  // decline; the general reader may still accept it, as it does a file with an unknown key.
  struct Case {
    std::string text;
    bool plain;  // read without the general reader
  };
  // Many cases come in near pairs. 9223372036854775807 is the largest signed 64-bit number and is
  // plain, while one more is not. A job key given twice is plain when the first value was null,
  // but not when a record was already read. Spaces and escapes are accepted, but unknown keys,
  // fractions and bytes that are not UTF-8 are not.
  const Case cases[] = {
      {"{}", true},
      {R"({"lastInboundRowId":7,"inboundStarted":true,"jobs":{},"pendingResults":null,"pendingReceived":null})", true},
      // Null reads as absent at every level below the top; unknown states are kept.
      {R"({"lastInboundRowId":null,"inboundStarted":null,"jobs":{"a":null,"b":{"id":null,"to":null,"status":null,)"
       R"("tried":null,"skip":null,"rowId":null,"startedAt":null}},"pendingResults":null,"lastSyncAt":null,)"
       R"("updateRequired":null,"receivedDay":null,"receivedToday":null})",
       true},
      {R"({"jobs":{"k":{"id":"","status":"paused","service":"SMS","tried":["sms",null,"carrier"],"skip":[1,null,-3],)"
       R"("rowId":-5,"startedAt":"garbage","watchUntil":"2026-03-10T13:00:00.12+01:00","handledAt":""}}})",
       true},
      {R"({"jobs":{"b":{"status":"sent"},"a":{"status":"failed"}}})", true},  // out of order
      {R"({"jobs":{"a":null,"a":{"status":"sent"}}})", true},
      {R"({"lastInboundRowId":9223372036854775807,"receivedToday":-9223372036854775808})", true},
      {R"({"pendingResults":[{"id":"a","status":"sent","at":"x"},{"id":"b","status":"bogus","error":null},{}],)"
       R"("pendingReceived":[{"from":"+1","text":"hi","receivedAt":"t","localId":"mac-1"},{"text":null}]})",
       true},
      {"\xef\xbb\xbf{\"lastSyncAt\":\"x\"}", true},
      {"  {\"receivedDay\" : \"2026-03-10\" }  \n", true},
      {R"({"jobs":{"a":{"text":"caf\u00e9 \ud83d\ude00 \n \" \\"}}})", true},
      {R"({"lastInboundRowId":-0,"receivedToday":1234567890123456789})", true},
      {"{\"jobs\":{\"a\":{\"text\":\"del \x7f caf\xc3\xa9\",\"to\":\"x\\u0041\"}}}", true},
      {"\t{\r\n\"jobs\"\n:\n{ } , \"pendingResults\" : [ ] }\n", true},
      {R"({"lastSyncAt":"x"})" + std::string(1, '\0'), true},  // the library ends its input at a NUL
      // Everything below is left to the general reader.
      {R"({"lastInboundRowId":1,})", false},
      {R"({"lastInboundRowId":01})", false},
      {R"({"lastInboundRowId":-})", false},
      {R"({"lastInboundRowId":1 "inboundStarted":true})", false},
      {R"({"lastInboundRowId":123456789012345678901})", false},
      {R"({"jobs":{"a":{"skip":[1,]}}})", false},
      {R"({"jobs":{"a":{"skip":[,1]}}})", false},
      {R"({"inboundStarted":tru})", false},
      {R"({"inboundStarted":truex})", false},
      {R"({"lastSyncAt":"open)", false},
      {R"({"lastSyncAt" "x"})", false},
      {R"({,"lastSyncAt":"x"})", false},
      {R"({"lastInboundRowId":1,"lastInboundRowId":2})", false},
      {R"({"jobs":{"a":{"status":"sent"},"a":{"status":"failed"}}})", false},
      {R"({"jobs":{"a":{"status":"sent"},"a":null}})", false},
      {R"({"jobs":{"a":{"id":"x","id":"y"}}})", false},
      {R"({"future":1,"jobs":{"k":{"status":"confirming","later":{"x":[1]}}}})", false},
      {R"({"jobs":{"k":{"status":"confirming","later":1}}})", false},
      {R"({"pendingResults":[{"id":"a","extra":true}]})", false},
      {R"({"pendingResults":[null]})", false},
      {R"({"pendingResults":[{"id":"a","status":"sent"},{"id":"a","id":"b"}]})", false},
      {R"({"jobs":[]})", false},
      {R"({"jobs":{"a":5}})", false},
      {R"({"jobs":{"a":{"rowId":"7"}}})", false},
      {R"({"jobs":{"a":{"rowId":1.5}}})", false},
      {R"({"jobs":{"a":{"rowId":1e3}}})", false},
      {R"({"jobs":{"a":{"rowId":2.0}}})", false},
      {R"({"jobs":{"a":{"skip":["x"]}}})", false},
      {R"({"jobs":{"a":{"tried":[1]}}})", false},
      {R"({"jobs":{"a":{"tried":[["sms"]]}}})", false},
      {R"({"jobs":{"a":{"status":true}}})", false},
      {R"({"inboundStarted":"yes"})", false},
      {R"({"inboundStarted":1})", false},
      {R"({"lastInboundRowId":18446744073709551615})", false},
      {R"({"lastInboundRowId":9223372036854775808})", false},
      {R"({"lastInboundRowId":1e999})", false},
      {R"({"lastInboundRowId":-1e999,"receivedToday":3})", false},
      {"{\"jobs\":{\"a\":{\"to\":\"\xff\xfe\",\"status\":\"sent\"}}}", false},
      {"{\"jobs\":{\"\xc3(\":{\"status\":\"sent\"}}}", false},
      {"{\"lastSyncAt\":\"\xed\xa0\x80\"}", false},
      {R"({"jobs":{"a":{"to":"\q","text":"\ud800 lone","error":"\udc00"}}})", false},
      {"{\"jobs\":{\"a\":{\"text\":\"raw\ttab\nline\"}}}", false},
      {deep, false},
      {"[]", false},
      {"null", false},
      {"\"x\"", false},
      {"5", false},
      {"", false},
      {"{not json", false},
      {R"({"jobs":{}} trailing)", false},
      {R"({"jobs":{"a":{"status":"sent"})", false},
  };
  for (const auto& c : cases) {
    auto plain = readPlainStateFile(c.text);
    auto want = general(c.text);
    // Both directions matter: accepting too much risks a reading that differs from the general
    // one, and declining a text marked plain would quietly send it the slower way with the same
    // result.
    EXPECT_EQ(plain.has_value(), c.plain) << c.text;
    if (plain) {
      // The plain reader may not accept a text that the general one refuses. Stopping here also
      // keeps want from being used when it is empty.
      ASSERT_TRUE(want) << c.text;
      EXPECT_EQ(describe(*plain), describe(*want)) << c.text;
      // What the records do not write: the unset times and unknown states as read.
      for (const auto& [id, rec] : want->Jobs) {
        // Using at() makes a missing job throw and fail the test, where the index operator could
        // not be used on a const map.
        const JobRecord& mine = plain->Jobs.at(id);
        EXPECT_EQ(mine.Status, rec.Status) << c.text;
        EXPECT_EQ(mine.Service, rec.Service) << c.text;
        EXPECT_EQ(mine.StartedAt, rec.StartedAt) << c.text;
        EXPECT_EQ(mine.WatchUntil, rec.WatchUntil) << c.text;
      }
    }
    // Whatever either reads, the file written from it is plain and reads back the same.
    if (want) {
      // Runs for the declined cases as well, provided the general reader accepts them: one load
      // and save is enough to turn such a file into a plain one.
      std::string text = stateFileText(*want);
      auto again = readPlainStateFile(text);
      ASSERT_TRUE(again) << c.text;
      EXPECT_EQ(stateFileText(*again), text) << c.text;
    }
  }
}

// loadState takes the plain reader's way for the file it wrote and the
// general reader's for anything else, with the general reader's errors.
TEST_F(StateTest, LoadReadsPlainAndMendedFilesAlike) {
  // Follows one file through both ways: a first version that needs the general reader, the save
  // that makes it plain, then a version that neither way accepts.
  ASSERT_TRUE(makePrivateDirs(dir.string()));
  ASSERT_TRUE(
      writeFileAtomic(path, "{\"jobs\":{\"a\":{\"to\":\"\xff\",\"status\":\"confirming\",\"rowId\":4}},\"x\":1}"));
  auto mended = load();
  ASSERT_TRUE(mended->seen("a"));
  // The invalid byte was replaced on reading by U+FFFD, the Unicode replacement character, whose
  // UTF-8 form is these three bytes. The rest of the record is kept, as its row shows.
  EXPECT_EQ(mended->seen("a")->To, "\xef\xbf\xbd");
  EXPECT_EQ(mended->claimed(), (std::set<std::int64_t>{4}));
  // Adding b saves the whole state, so the mended a is written along with it, and the unknown
  // member "x" is gone from the file.
  ASSERT_TRUE(mended->put(JobRecord{.ID = "b", .Status = JobStatus::sending, .StartedAt = now}));
  auto written = readWholeFile(path);
  ASSERT_TRUE(written);
  ASSERT_TRUE(readPlainStateFile(*written));
  auto plain = load();
  // Loading and writing again gives the same bytes, so nothing is lost or reordered between the
  // file and the records.
  EXPECT_EQ(stateFileText(plain->snapshot()), *written);
  // Valid JSON with a text where a number belongs. The load must fail as damaged and say what was
  // expected, so that the cause can be found from the message.
  ASSERT_TRUE(writeFileAtomic(path, R"({"jobs":{"a":{"rowId":"x"}}})"));
  auto bad = loadState(path, [this] { return now; });
  ASSERT_FALSE(bad);
  EXPECT_TRUE(isKind(bad.error(), ErrorKind::damaged));
  EXPECT_NE(bad.error().text().find("should be a whole number"), std::string::npos) << bad.error().text();
}

// The texts are the file's vocabulary: each value has exactly this name both ways.
TEST(StateVocabulary, EveryJobStatusAndServiceHasItsTextBothWays) {
  // Spelled out a second time on purpose: these words are stored in files, so renaming one in the
  // code would leave existing records unreadable as that status, and this table would then fail.
  const std::pair<JobStatus, std::string_view> statuses[] = {
      {JobStatus::sending, "sending"},     {JobStatus::confirming, "confirming"}, {JobStatus::sent, "sent"},
      {JobStatus::delivered, "delivered"}, {JobStatus::failed, "failed"},
  };
  for (const auto& [value, text] : statuses) {
    EXPECT_EQ(toText(value), text);
    EXPECT_EQ(fromText<JobStatus>(text), value) << text;
    // Ties finality to the words: sent, delivered and failed are final, sending and confirming are
    // not. Forgetting old jobs and dropping their text both depend on this split.
    EXPECT_EQ(isFinal(value), text == "sent" || text == "delivered" || text == "failed") << text;
  }
  const std::pair<Service, std::string_view> services[] = {
      {Service::sms, "sms"},
      {Service::imessage, "imessage"},
      {Service::automatic, "auto"},
      {Service::dryRun, "dry-run"},
  };
  for (const auto& [value, text] : services) {
    EXPECT_EQ(toText(value), text);
    EXPECT_EQ(fromText<Service>(text), value) << text;
  }
  // Matching is exact: other capitals, a trailing space or a word from elsewhere gives no value.
  // Nor does the empty text read as unknown, although unknown is written as empty, so that pair
  // does not work both ways.
  for (std::string_view other : {"", "Sent", "sent ", "queued", "SMS", "iMessage"}) {
    EXPECT_EQ(fromText<JobStatus>(other), std::nullopt) << other;
    EXPECT_EQ(fromText<Service>(other), std::nullopt) << other;
  }
  EXPECT_EQ(toText(JobStatus::unknown), "");
  EXPECT_EQ(toText(Service::unknown), "");
}

// A file written by another version may hold states this one does not know:
// they read as unknown and are written back exactly as they came.
TEST(StateVocabulary, UnknownStatesAreKeptThroughAReadAndAWrite) {
  // Members stand in the order in which the writer puts them, and the three times are given
  // although unset, because the result is compared as text with this very string.
  const char* kJob =
      R"({"id":"j","to":"+1","status":"paused","service":"carrier","tried":["sms","SMS","imessage"],)"
      R"("startedAt":"0001-01-01T00:00:00Z","watchUntil":"0001-01-01T00:00:00Z","handledAt":"0001-01-01T00:00:00Z"})";
  auto j = parseJson(kJob);
  ASSERT_TRUE(j);
  JobRecord r = jobRecordFromJson(*j);
  EXPECT_EQ(r.Status, JobStatus::unknown);
  // A status that is not known does not count as final, so such a job is not treated as finished.
  EXPECT_FALSE(r.final());
  EXPECT_EQ(r.Service, Service::unknown);
  ASSERT_EQ(r.Tried.size(), 3u);
  EXPECT_EQ(r.Tried[0], Service::sms);
  // The value alone would lose the word "SMS"; it is unknown here, yet the comparison of the whole
  // text below needs it back exactly as it was.
  EXPECT_EQ(r.Tried[1], Service::unknown);
  EXPECT_EQ(r.Tried[2], Service::imessage);
  EXPECT_EQ(dumpCompact(toJson(r)), kJob);

  JobRecord known = jobRecordFromJson(*parseJson(R"({"id":"k","status":"delivered","service":"auto"})"));
  EXPECT_EQ(known.Status, JobStatus::delivered);
  EXPECT_TRUE(known.final());
  EXPECT_EQ(known.Service, Service::automatic);
  // No status at all also reads as unknown, but there is no word to give back, so the member is
  // written with an empty text instead of being left out.
  JobRecord blank = jobRecordFromJson(*parseJson(R"({"id":"b"})"));
  EXPECT_EQ(blank.Status, JobStatus::unknown);
  EXPECT_NE(dumpCompact(toJson(blank)).find(R"("status":"",)"), std::string::npos)
      << "an unset status is written as before";
}

}  // namespace
}  // namespace qp
