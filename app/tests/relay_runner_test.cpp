/*
 * Checks the runner that keeps one relay child alive, turns its output lines into events and
 * restarts it after an exit with growing delays. The first tests feed bytes and JSON in by hand;
 * the others start a fake tool whose run files set what it prints, whether it stays alive and its
 * exit status. Results are seen through onEvent and onExit, which are set before start. Most
 * restart tests also shorten the delay unit first, so that the back-off passes in milliseconds.
 */
#include "relay_runner.h"

#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <QFile>
#include <csignal>

#include "test_support.h"

using namespace quillpost;
using namespace quillpost::test;
using Kind = RelayEvent::Kind;

namespace {

struct Recorder {
  QList<RelayEvent> events;
  QList<int> exits;
  // The callbacks point at this recorder, so it has to stay in place while the runner can still
  // report.
  void attach(RelayRunner& r) {
    r.onEvent = [this](const RelayEvent& e) { events << e; };
    r.onExit = [this](int s) { exits << s; };
  }
};

}  // namespace

TEST(RelayRunnerLines, SplitAcrossChunksAndSkipsBadLines) {
  RelayRunner runner("/nonexistent", false);
  Recorder rec;
  rec.attach(runner);
  // A chunk without a line end is kept back; the event appears once the rest of the line and its
  // newline arrive.
  runner.consume(R"({"event":"sta)");
  EXPECT_TRUE(rec.events.isEmpty());
  runner.consume("rted\",\"at\":\"2024-01-02T03:04:05Z\"}\n");
  ASSERT_EQ(rec.events.size(), 1);
  EXPECT_EQ(rec.events[0].kind, Kind::started);

  // The empty line gives no event and the carriage return before the newline does no harm, so this
  // chunk adds two events to the first.
  runner.consume("{\"event\":\"sent\",\"id\":\"j1\"}\n\n{\"event\":\"received\"}\r\n");
  ASSERT_EQ(rec.events.size(), 3);
  EXPECT_EQ(rec.events[1].kind, Kind::sent);
  EXPECT_EQ(rec.events[1].messageID, QStringLiteral("j1"));
  EXPECT_EQ(rec.events[2].kind, Kind::received);

  // Text that is not JSON, an object without an event and an event that is a number are each
  // dropped without a report, and an empty chunk changes nothing.
  runner.consume("not json\n{\"at\":\"x\"}\n{\"event\":7}\n");
  runner.consume(QByteArray());
  EXPECT_EQ(rec.events.size(), 3);
}

TEST(RelayEventDecoding, FieldsAndFallbacks) {
  // The fallback time is passed in, so an event without its own time can be compared exactly.
  QDateTime now = QDateTime::fromString("2030-01-01T00:00:00Z", Qt::ISODate);
  auto unknown = decodeRelayEvent(R"({"event":"teleported"})", now);
  ASSERT_TRUE(unknown);
  EXPECT_EQ(unknown->kind, Kind::unknown);
  EXPECT_EQ(unknown->at, now);

  auto synced = decodeRelayEvent(R"({"event":"synced","jobs":"three"})", now);
  ASSERT_TRUE(synced);
  EXPECT_EQ(synced->kind, Kind::synced);
  // A field of the wrong type is left out and the event kept, whereas the status decoder would
  // reject the document.
  EXPECT_FALSE(synced->jobs);

  auto failed = decodeRelayEvent(
      R"({"event":"failed","at":"2024-01-02T03:04:05.678Z","id":"j","error":"SEND_FAILED","message":"m","confirmed":true})",
      now);
  ASSERT_TRUE(failed);
  EXPECT_EQ(failed->at.toMSecsSinceEpoch() % 1000, 678);
  EXPECT_EQ(failed->error, QStringLiteral("SEND_FAILED"));
  EXPECT_EQ(failed->message, QStringLiteral("m"));

  auto update = decodeRelayEvent(R"({"event":"update_required","updateUrl":"https://u","jobs":2})", now);
  EXPECT_EQ(update->kind, Kind::updateRequired);
  EXPECT_EQ(update->updateUrl, QStringLiteral("https://u"));
  EXPECT_EQ(update->jobs, 2);

  // Equal text decoded twice gives two ids, so repeated events stay distinct.
  EXPECT_NE(decodeRelayEvent(R"({"event":"sent"})", now)->id, decodeRelayEvent(R"({"event":"sent"})", now)->id);
  // An unfamiliar event name still gives an event of kind unknown, but with no name at all there
  // is none.
  EXPECT_FALSE(decodeRelayEvent(R"({"jobs":1})", now));
}

TEST(RelayRunner, StreamsEventsFromTheChildWithItsArguments) {
  FakeTool tool;
  tool.write("run.lines", "{\"event\":\"started\"}\n{\"event\":\"synced\",\"jobs\":0}\n");
  // Keeps the child alive after its lines, so that it is still running when stop is called.
  tool.write("run.hold", "1");
  RelayRunner runner(tool.helper(), true);
  Recorder rec;
  rec.attach(runner);
  runner.start();
  ASSERT_TRUE(waitUntil([&] { return rec.events.size() == 2; }));
  EXPECT_EQ(tool.calls(), QStringList{"relay\trun\t--events\tjson\t--dry-run"});
  EXPECT_TRUE(runner.childRunning());
  // The pid has to be read before stop, because the runner gives up the child at once.
  qint64 pid = runner.childPid();
  runner.stop();
  EXPECT_FALSE(runner.ownsChild());
  // The exit is still reported after stop, since no new child has taken the old one's place.
  ASSERT_TRUE(waitUntil([&] { return rec.exits.size() == 1; }));
  EXPECT_FALSE(processAlive(pid));
  EXPECT_TRUE(QFile::exists(tool.dir() + "/run.terminated")) << "stopped with SIGTERM";
  spin(100);
  EXPECT_EQ(tool.runCount(), 1) << "no restart after stop";
}

TEST(RelayRunner, RestartsACrashingChildWithGrowingDelays) {
  FakeTool tool;
  tool.write("run.exit", "1");
  RelayRunner runner(tool.helper(), false);
  runner.setDelayUnit(std::chrono::milliseconds(40));
  Recorder rec;
  QList<std::chrono::milliseconds> delays;
  rec.attach(runner);
  QElapsedTimer clock;
  QList<qint64> exitTimes;
  // Replaces the recorder's exit callback. The delay is read inside it because by then it already
  // belongs to the restart this exit leads to: 40 ms after the first exit.
  runner.onExit = [&](int s) {
    rec.exits << s;
    delays << runner.nextDelay();
    exitTimes << clock.elapsed();
  };
  clock.start();
  runner.start();
  ASSERT_TRUE(waitUntil([&] { return rec.exits.size() >= 4; }, 10000));
  runner.stop();
  // A restart never comes before its delay has passed.
  for (int i = 1; i < 4; ++i) EXPECT_GE(exitTimes[i] - exitTimes[i - 1], delays[i - 1].count()) << i;
  // Each exit is followed by the delay for the restart it schedules.
  using ms = std::chrono::milliseconds;
  // Only the first four are compared, as another exit may have come in before stop.
  EXPECT_EQ(delays.mid(0, 4), (QList<ms>{ms(40), ms(80), ms(160), ms(320)}));
  EXPECT_EQ(rec.exits.mid(0, 4), (QList<int>{1, 1, 1, 1}));

  // After stop and a new start the back-off begins again at one unit.
  rec.exits.clear();
  delays.clear();
  runner.start();
  ASSERT_TRUE(waitUntil([&] { return rec.exits.size() >= 1; }));
  EXPECT_EQ(delays.first(), ms(40));
  runner.stop();
}

TEST(RelayRunner, DelayIsCappedAtSixtyUnits) {
  FakeTool tool;
  tool.write("run.exit", "2");
  RelayRunner runner(tool.helper(), false);
  runner.setDelayUnit(std::chrono::milliseconds(1));
  QList<qint64> delays;
  runner.onExit = [&](int) { delays << runner.nextDelay().count(); };
  runner.start();
  ASSERT_TRUE(waitUntil([&] { return delays.size() >= 9; }, 20000));
  runner.stop();
  // The unit is 1 ms, so the numbers are units. Doubling 32 would give 64, which is cut to 60 and
  // stays there. The eight delays before the ninth exit add up to 183 ms.
  EXPECT_EQ(delays.mid(0, 9), (QList<qint64>{1, 2, 4, 8, 16, 32, 60, 60, 60}));
}

TEST(RelayRunner, ExitStatus78IsReportedButNeverRestarted) {
  FakeTool tool;
  tool.write("run.exit", "78");
  RelayRunner runner(tool.helper(), false);
  runner.setDelayUnit(std::chrono::milliseconds(10));
  Recorder rec;
  rec.attach(runner);
  runner.start();
  ASSERT_TRUE(waitUntil([&] { return rec.exits.size() == 1; }));
  EXPECT_EQ(rec.exits.first(), 78);
  // Status 78 makes the runner drop its wish to run, so nothing is scheduled.
  EXPECT_FALSE(runner.wanted());
  EXPECT_FALSE(runner.restartPending());
  // 150 ms is far beyond the 10 ms unit, so a restart would have shown in the run count.
  spin(150);
  EXPECT_EQ(tool.runCount(), 1);
}

TEST(RelayRunner, StopCancelsAPendingRestart) {
  FakeTool tool;
  tool.write("run.exit", "3");
  RelayRunner runner(tool.helper(), false);
  runner.setDelayUnit(std::chrono::milliseconds(100));
  Recorder rec;
  rec.attach(runner);
  runner.start();
  // The child has to have ended first; stopping earlier would end a live child instead of
  // cancelling a restart.
  ASSERT_TRUE(waitUntil([&] { return runner.restartPending(); }));
  runner.stop();
  EXPECT_FALSE(runner.restartPending());
  // Three times the first delay of 100 ms, so a restart that was not cancelled would have run.
  spin(300);
  EXPECT_EQ(tool.runCount(), 1);
}

TEST(RelayRunner, ExitOfAReplacedChildChangesNothing) {
  FakeTool tool;
  tool.write("run.hold", "1");
  RelayRunner runner(tool.helper(), false);
  Recorder rec;
  rec.attach(runner);
  runner.start();
  // The first run must be recorded before stop, so that the first pid in the list is the old
  // child's.
  ASSERT_TRUE(waitUntil([&] { return tool.runCount() == 1; }));
  runner.stop();
  runner.start();  // a new child while the old one is still ending
  qint64 old = tool.runPids().first();
  ASSERT_TRUE(waitUntil([&] { return tool.runCount() == 2 && !processAlive(old); }));
  // The old process is gone by now; this gives its exit notice time to reach the runner.
  spin(50);
  EXPECT_TRUE(rec.exits.isEmpty()) << "the replaced child's exit is not reported";
  EXPECT_TRUE(runner.ownsChild()) << "the old child's exit did not drop the new one";
  EXPECT_TRUE(runner.childRunning());
  EXPECT_FALSE(runner.restartPending());
  runner.stop();
}

TEST(RelayRunner, MissingToolGivesOneErrorEventAndNoRestart) {
  RelayRunner runner("/nonexistent/quillpost", false);
  runner.setDelayUnit(std::chrono::milliseconds(10));
  Recorder rec;
  rec.attach(runner);
  runner.start();
  // There is no wait before this check: the error is reported within start itself.
  ASSERT_EQ(rec.events.size(), 1);
  EXPECT_EQ(rec.events[0].kind, Kind::error);
  EXPECT_EQ(rec.events[0].message, QStringLiteral("The relay inside Quillpost is missing. Download Quillpost again."));
  // The runner still wants to run but plans no restart, as trying a missing tool again would only
  // repeat the error.
  EXPECT_TRUE(runner.wanted());
  EXPECT_FALSE(runner.restartPending());
  spin(50);
  EXPECT_EQ(rec.events.size(), 1);
}

TEST(RelayRunner, AChildKilledByASignalReportsTheSignal) {
  FakeTool tool;
  tool.write("run.hold", "1");
  RelayRunner runner(tool.helper(), false);
  // A long delay keeps the restart pending while the test looks at it.
  runner.setDelayUnit(std::chrono::milliseconds(5000));
  Recorder rec;
  rec.attach(runner);
  runner.start();
  ASSERT_TRUE(waitUntil([&] { return tool.runCount() == 1; }));
  ::kill(static_cast<pid_t>(tool.runPids().first()), SIGKILL);
  ASSERT_TRUE(waitUntil([&] { return rec.exits.size() == 1; }));
  // A child ended by a signal has no exit status, so the signal number is reported in its place,
  // and a restart is planned as after an ordinary failure.
  EXPECT_EQ(rec.exits.first(), SIGKILL);
  EXPECT_TRUE(runner.restartPending());
  runner.stop();
}
