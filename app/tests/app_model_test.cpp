#include "app_model.h"

#include <gtest/gtest.h>

#include <QSignalSpy>
#include <csignal>

#include "test_support.h"

using namespace quillpost;
using namespace quillpost::test;
using Kind = RelayEvent::Kind;
using A = RelayPhase::Attention;

namespace {

RelayEvent event(Kind kind, std::optional<qint64> jobs = std::nullopt) {
  RelayEvent e = RelayEvent::make(kind, QDateTime::currentDateTimeUtc());
  e.jobs = jobs;
  return e;
}

// Starts the model and waits for its first refresh.
void startAndLoad(AppModel& model) {
  model.start();
  ASSERT_TRUE(waitUntil([&] { return model.loaded(); }, 10000));
}

}  // namespace

TEST(AppModelPhase, TableOfCases) {
  struct Case {
    const char* name;
    QByteArray status;
    QByteArray doctor;
    int permission;  // the system's status code
    bool paused;
    RelayPhase expected;
  };
  const QByteArray fdaFail = R"({"checks":[{"id":"chatdb","status":"fail"}]})";
  const QByteArray automationFail = R"({"checks":[{"id":"automation","status":"fail"}]})";
  const QByteArray notPairedUpdate = R"({"paired":false,"updateRequired":true})";
  const QByteArray update = R"({"paired":true,"updateRequired":true})";
  const QByteArray serverOff = R"({"paired":true,"sendingEnabled":false})";
  const QByteArray paired = R"({"paired":true})";
  Case cases[] = {
      {"not paired beats update", notPairedUpdate, kHealthyDoctor, 0, false, RelayPhase::attentionFor(A::notPaired)},
      {"update required", update, kHealthyDoctor, 0, false, RelayPhase::attentionFor(A::updateRequired)},
      {"full disk access", paired, fdaFail, 0, false, RelayPhase::attentionFor(A::fullDiskAccess)},
      {"denied", paired, kHealthyDoctor, -1743, false, RelayPhase::attentionFor(A::automation)},
      {"automation check", paired, automationFail, 0, false, RelayPhase::attentionFor(A::automation)},
      {"user pause beats server pause", serverOff, kHealthyDoctor, 0, true, RelayPhase::paused(false)},
      {"server pause", serverOff, kHealthyDoctor, 0, false, RelayPhase::paused(true)},
      {"idle", paired, kHealthyDoctor, -1744, false, RelayPhase::idle(std::nullopt)},
  };
  for (const Case& c : cases) {
    ModelRig rig;
    rig.tool.answer("status", c.status);
    rig.tool.answer("doctor", c.doctor);
    rig.tool.write("run.hold", "1");
    rig.messages->status = c.permission;
    rig.prefs->values[kPausedKey] = c.paused;
    auto model = rig.make();
    EXPECT_EQ(model->phase(), RelayPhase::starting()) << c.name;
    startAndLoad(*model);
    EXPECT_EQ(model->phase(), c.expected) << c.name;
  }
}

TEST(AppModelPhase, RelayErrorShowsOnlyWhileNoChildRuns) {
  ModelRig rig;
  rig.tool.answer("status", R"({"paired":true})");
  rig.tool.answer("doctor", kHealthyDoctor);
  rig.tool.write("run.hold", "1");
  auto model = rig.make();
  startAndLoad(*model);
  ASSERT_TRUE(waitUntil([&] { return model->runner().childRunning(); }));
  RelayEvent err = event(Kind::error);
  err.message = QStringLiteral("boom");
  model->handle(err);
  EXPECT_EQ(model->relayError(), QStringLiteral("boom"));
  EXPECT_EQ(model->phase().kind, RelayPhase::Kind::idle) << "a running child hides a leftover error";
  model->runner().stop();
  EXPECT_EQ(model->phase(), RelayPhase::attentionFor(A::relayStopped, "boom"));

  model->handle(event(Kind::synced, 2));
  EXPECT_FALSE(model->relayError()) << "a sync clears the error";
  EXPECT_EQ(model->phase(), RelayPhase::sending(0, 2));
}

// The child's exit alone moves the phase: views hear of it at once, even when
// the error it shows was already set while the child ran.
TEST(AppModelPhase, ChildExitAnnouncesThePhase) {
  ModelRig rig;
  rig.tool.answer("status", R"({"paired":true})");
  rig.tool.answer("doctor", kHealthyDoctor);
  rig.tool.write("run.hold", "1");
  auto model = rig.make();
  startAndLoad(*model);
  ASSERT_TRUE(waitUntil([&] { return model->runner().childRunning(); }));
  RelayEvent err = event(Kind::error);
  err.message = QStringLiteral("boom");
  model->handle(err);
  ASSERT_EQ(model->phase().kind, RelayPhase::Kind::idle);

  QList<RelayPhase> announced;
  QObject::connect(model.get(), &AppModel::changed, model.get(), [&] { announced << model->phase(); });
  QSignalSpy phaseSpy(model.get(), &AppModel::phaseChanged);
  // Long enough that the stopped phase is seen before the restart.
  model->runner().setDelayUnit(std::chrono::milliseconds(1000));
  const qint64 pid = model->runner().childPid();
  ASSERT_GT(pid, 0);
  ::kill(static_cast<pid_t>(pid), SIGKILL);
  ASSERT_TRUE(waitUntil([&] { return !announced.isEmpty(); }, 5000)) << "the exit was not announced";
  EXPECT_EQ(announced.front(), RelayPhase::attentionFor(A::relayStopped, "boom"));
  EXPECT_EQ(phaseSpy.count(), 1);

  // The restarted child hides the leftover error again, also without a
  // property change.
  ASSERT_TRUE(waitUntil([&] { return announced.size() >= 2; }, 5000));
  EXPECT_EQ(announced.back().kind, RelayPhase::Kind::idle);
  EXPECT_TRUE(model->runner().childRunning());
  EXPECT_EQ(phaseSpy.count(), 2);
}

// Without the tool nothing is checked; the reason is kept for the views, and
// the next report clears it.
TEST(AppModelDoctor, AReportThatCouldNotRunKeepsItsReason) {
  ModelRig rig;
  AppModelOptions o = rig.options();
  o.helper = rig.tool.dir() + QStringLiteral("/no-such-tool");
  AppModel missing(o);
  bool done = false;
  missing.refresh([&] { done = true; });
  ASSERT_TRUE(waitUntil([&] { return done; }));
  EXPECT_EQ(missing.doctorError(), QStringLiteral("The relay inside Quillpost is missing. Download Quillpost again."));
  EXPECT_TRUE(missing.doctor().checks.isEmpty());

  auto model = rig.make();
  rig.tool.answer("doctor", "garbage", 0);
  done = false;
  model->refresh([&] { done = true; });
  ASSERT_TRUE(waitUntil([&] { return done; }));
  EXPECT_TRUE(model->doctorError().has_value());
  rig.tool.answer("doctor", kHealthyDoctor);
  done = false;
  model->refresh([&] { done = true; });
  ASSERT_TRUE(waitUntil([&] { return done; }));
  EXPECT_FALSE(model->doctorError());
  EXPECT_FALSE(model->doctor().checks.isEmpty());
}

TEST(AppModelEvents, BatchesFromSyncsAndSends) {
  ModelRig rig;
  auto model = rig.make();
  model->handle(event(Kind::synced, 2));
  EXPECT_EQ(model->batch(), (Batch{0, 2}));
  model->handle(event(Kind::sent));
  EXPECT_EQ(model->batch(), (Batch{1, 2}));
  model->handle(event(Kind::synced, 3));
  EXPECT_EQ(model->batch(), (Batch{1, 5})) << "a running batch grows";
  model->handle(event(Kind::failed));
  model->handle(event(Kind::sent));
  model->handle(event(Kind::sent));
  model->handle(event(Kind::sent));
  EXPECT_EQ(model->batch(), (Batch{5, 5}));
  EXPECT_EQ(model->today(), (RelayToday{4, 1, 0}));
  model->handle(event(Kind::synced, 3));
  EXPECT_EQ(model->batch(), (Batch{0, 3})) << "a finished batch is replaced";
}

TEST(AppModelEvents, FinishedBatchClearsAfterTheDelay) {
  ModelRig rig;
  auto model = rig.make();
  model->handle(event(Kind::synced, 2));
  model->handle(event(Kind::sent));
  model->handle(event(Kind::sent));
  EXPECT_EQ(model->batch(), (Batch{2, 2}));
  ASSERT_TRUE(waitUntil([&] { return !model->batch(); }, 3000));
}

TEST(AppModelEvents, QuietSyncsTakeOneFeedLine) {
  ModelRig rig;
  auto model = rig.make();
  for (int i = 0; i < 3; ++i) model->handle(event(Kind::synced));
  EXPECT_EQ(model->events().size(), 1);
  model->handle(event(Kind::sent));
  model->handle(event(Kind::synced, 0));
  model->handle(event(Kind::synced));
  ASSERT_EQ(model->events().size(), 3);
  EXPECT_EQ(model->events().front().kind, Kind::synced);
  EXPECT_EQ(model->events().at(1).kind, Kind::sent);
}

TEST(AppModelEvents, FeedKeepsTheNewestTwelve) {
  ModelRig rig;
  auto model = rig.make();
  QList<QUuid> ids;
  // Alternating kinds, so that no two neighbours fold into one row.
  for (int i = 0; i < 13; ++i) {
    RelayEvent e = event(i % 2 ? Kind::sent : Kind::received);
    ids << e.id;
    model->handle(e);
  }
  ASSERT_EQ(model->events().size(), 12);
  EXPECT_EQ(model->events().front().id, ids.last());
  EXPECT_EQ(model->events().back().id, ids.at(1));
  EXPECT_EQ(model->today().received, 7);
  EXPECT_EQ(model->today().sent, 6);
}

TEST(AppModelEvents, RepeatedLinesFoldIntoOneRow) {
  auto failed = [](std::optional<QString> message, std::optional<QString> error = {}) {
    RelayEvent e = event(Kind::failed);
    e.message = std::move(message);
    e.error = std::move(error);
    return e;
  };
  auto error = [](std::optional<QString> message) {
    RelayEvent e = event(Kind::error);
    e.message = std::move(message);
    return e;
  };
  const QString down = QStringLiteral("Can't reach the server");
  struct Case {
    const char* name;
    QList<RelayEvent> events;  // oldest first
    QList<int> repeats;        // of the feed, newest first
  };
  const QList<Case> cases = {
      {"identical errors", {error(down), error(down), error(down)}, {3}},
      {"a different text breaks the run", {error(down), error(QStringLiteral("other")), error(down)}, {1, 1, 1}},
      {"another kind breaks the run", {error(down), event(Kind::received), error(down)}, {1, 1, 1}},
      {"the same reason reads the same",
       {failed(QStringLiteral("x"), QStringLiteral("E1")), failed(QStringLiteral("x"), QStringLiteral("E2"))},
       {2}},
      {"a reason from the code alone", {failed({}, QStringLiteral("E1")), failed({}, QStringLiteral("E2"))}, {1, 1}},
      {"syncs with the same count", {event(Kind::synced, 2), event(Kind::synced, 2), event(Kind::synced, 3)}, {1, 2}},
      {"sent texts", {event(Kind::sent), event(Kind::sent)}, {2}},
  };
  for (const Case& c : cases) {
    ModelRig rig;
    auto model = rig.make();
    for (const RelayEvent& e : c.events) model->handle(e);
    QList<int> repeats;
    for (const RelayEvent& e : model->events()) repeats << e.repeats;
    EXPECT_EQ(repeats, c.repeats) << c.name;
    EXPECT_EQ(model->events().front().id, c.events.back().id) << c.name << ": the newest is shown";
  }

  // Folding happens before the cap: a long outage leaves the older rows.
  ModelRig rig;
  auto model = rig.make();
  model->handle(event(Kind::sent));
  QDateTime last;
  for (int i = 0; i < 40; ++i) {
    RelayEvent e = error(down);
    e.at = QDateTime::currentDateTimeUtc().addSecs(i);
    last = e.at;
    model->handle(e);
  }
  ASSERT_EQ(model->events().size(), 2);
  EXPECT_EQ(model->events().front().repeats, 40);
  EXPECT_EQ(model->events().front().at, last);
  EXPECT_EQ(model->events().back().kind, Kind::sent);
  EXPECT_EQ(model->today().sent, 1);
}

TEST(AppModelEvents, ErrorEventsAndExitTexts) {
  ModelRig rig;
  rig.tool.answer("status", R"({"paired":true})");
  rig.tool.write("run.exit", "1");
  auto model = rig.make();
  RelayEvent err = event(Kind::error);
  err.message = QStringLiteral("first");
  model->handle(err);
  model->runner().onExit(1);
  EXPECT_EQ(model->relayError(), QStringLiteral("first")) << "an existing error stays";
  model->handle(event(Kind::error));
  EXPECT_FALSE(model->relayError()) << "an error event without a message clears it";
  model->runner().onExit(0);
  EXPECT_FALSE(model->relayError());
  model->runner().onExit(9);
  EXPECT_EQ(model->relayError(), QStringLiteral("The relay stopped (exit 9). Quillpost restarts it."));
}

TEST(AppModelEvents, UpdateRequiredStopsTheRelay) {
  ModelRig rig;
  rig.tool.answer("status", R"({"paired":true})");
  rig.tool.answer("doctor", kHealthyDoctor);
  rig.tool.write("run.hold", "1");
  auto model = rig.make();
  startAndLoad(*model);
  ASSERT_TRUE(waitUntil([&] { return model->runner().childRunning(); }));
  RelayEvent e = event(Kind::updateRequired);
  e.updateUrl = QStringLiteral("https://get.test/new");
  model->handle(e);
  EXPECT_TRUE(model->status().updateRequired);
  EXPECT_EQ(model->status().updateUrl, QStringLiteral("https://get.test/new"));
  EXPECT_FALSE(model->runner().wanted());
  EXPECT_EQ(model->phase(), RelayPhase::attentionFor(A::updateRequired));
}

TEST(AppModelEvents, UnpairedEventStopsTheRelayAndRefreshes) {
  ModelRig rig;
  rig.tool.answer("status", kPairedStatus);
  rig.tool.answer("doctor", kHealthyDoctor);
  rig.tool.write("run.hold", "1");
  rig.tool.write("run.lines", "{\"event\":\"started\"}\n");
  auto model = rig.make();
  startAndLoad(*model);
  ASSERT_TRUE(waitUntil([&] { return model->events().size() == 1; }));
  qint64 pid = rig.tool.runPids().first();
  int statusCalls = static_cast<int>(rig.tool.calls().filter("status").size());

  rig.tool.answer("status", kUnpairedStatus);
  rig.tool.write("run.lines", "");
  // The relay reports it was removed, as the real one does before exiting 78.
  model->runner().consume("{\"event\":\"unpaired\"}\n");
  EXPECT_FALSE(model->status().paired);
  EXPECT_FALSE(model->runner().wanted());
  ASSERT_TRUE(waitUntil([&] { return !processAlive(pid); }));
  ASSERT_TRUE(
      waitUntil([&] { return rig.tool.calls().filter("status").size() > statusCalls && !model->isChecking(); }));
  EXPECT_EQ(model->phase(), RelayPhase::attentionFor(A::notPaired));
  spin(100);
  EXPECT_EQ(rig.tool.runCount(), 1);
}

TEST(AppModelEvents, Exit78Refreshes) {
  ModelRig rig;
  rig.tool.answer("status", kPairedStatus);
  rig.tool.answer("doctor", kHealthyDoctor);
  rig.tool.write("run.exit", "78");
  // The relay exits only once the server's answer has changed, so the
  // refresh its exit brings cannot read the old one.
  rig.tool.write("run.gate", "1");
  auto model = rig.make();
  startAndLoad(*model);
  ASSERT_TRUE(waitUntil([&] { return rig.tool.runCount() == 1; }));
  rig.tool.answer("status", kUnpairedStatus);
  rig.tool.write("run.go", "1");
  ASSERT_TRUE(waitUntil([&] { return !model->status().paired; }));
  EXPECT_FALSE(model->relayError());
  EXPECT_EQ(rig.tool.runCount(), 1);
}

TEST(AppModelProperties, NotifyOnlyOnChange) {
  ModelRig rig;
  auto model = rig.make();
  QSignalSpy today(model.get(), &AppModel::todayChanged);
  QSignalSpy error(model.get(), &AppModel::relayErrorChanged);
  QSignalSpy any(model.get(), &AppModel::changed);
  model->handle(event(Kind::started));  // clears an already empty error
  EXPECT_EQ(error.count(), 0);
  EXPECT_EQ(today.count(), 0);
  model->handle(event(Kind::received));
  EXPECT_EQ(today.count(), 1);

  rig.tool.answer("status", R"({"paired":false})");
  rig.tool.answer("doctor", "{}");
  QSignalSpy status(model.get(), &AppModel::statusChanged);
  bool done = false;
  model->refreshStatus([&] { done = true; });
  ASSERT_TRUE(waitUntil([&] { return done; }));
  EXPECT_EQ(status.count(), 0) << "the same status again is silent";
  EXPECT_GT(any.count(), 0);
}

TEST(AppModelStatus, LastSyncNeverMovesBackAndFailuresChangeNothing) {
  ModelRig rig;
  auto model = rig.make();
  auto refresh = [&] {
    bool done = false;
    model->refreshStatus([&] { done = true; });
    EXPECT_TRUE(waitUntil([&] { return done; }));
  };
  rig.tool.answer("status", R"({"paired":true,"lastSyncAt":"2024-05-01T10:00:00Z"})");
  refresh();
  QDateTime first = *model->lastSyncAt();
  rig.tool.answer("status", R"({"paired":true,"lastSyncAt":"2024-05-01T09:00:00Z"})");
  refresh();
  EXPECT_EQ(*model->lastSyncAt(), first);
  EXPECT_EQ(model->status().lastSyncAt->time().hour(), 9);
  rig.tool.answer("status", "garbage", 1);
  refresh();
  EXPECT_TRUE(model->status().paired) << "a failed status keeps the last one";
}

TEST(AppModelStatus, PollRefreshesTheStatus) {
  ModelRig rig;
  rig.tool.answer("status", kUnpairedStatus);
  rig.tool.answer("doctor", kHealthyDoctor);
  auto options = rig.options();
  options.pollInterval = std::chrono::milliseconds(50);
  AppModel model(options);
  model.start();
  ASSERT_TRUE(waitUntil([&] { return rig.tool.calls().filter("status").size() >= 3; }));
  EXPECT_EQ(rig.tool.calls().filter("doctor").size(), 1) << "the poll reads the status only";
}

TEST(AppModelDerived, IsLocalAndDashboard) {
  struct Case {
    std::optional<QString> server;
    bool local;
  } cases[] = {
      {QStringLiteral("http://127.0.0.1:8080"), true},
      {QStringLiteral("http://localhost"), true},
      {QStringLiteral("http://LOCALHOST:1/"), true},
      {QStringLiteral("http://[::1]:9000"), true},
      {QStringLiteral("https://dev.localhost"), true},
      {QStringLiteral("https://api.quillpost.app"), false},
      {QStringLiteral("https://localhost.example.com"), false},
      {QStringLiteral("localhost"), false},
      {QStringLiteral("127.0.0.1:8080"), false},
      {std::nullopt, false},
  };
  for (const Case& c : cases)
    EXPECT_EQ(AppModel::isLocal(c.server), c.local) << c.server.value_or("none").toStdString();

  ModelRig rig;
  auto model = rig.make();
  EXPECT_EQ(model->dashboardURL()->toString(), QStringLiteral("https://api.quillpost.app/app"));
}

TEST(AppModelDerived, Diagnostics) {
  ModelRig rig;
  rig.tool.answer("status", kPairedStatus);
  rig.tool.answer("doctor", "{}");
  auto model = rig.make();
  EXPECT_EQ(model->diagnostics(), QStringLiteral("Quillpost for Mac 1.0.0, macOS Version 14.2.1 (Build 23C71)\n"
                                                 "App: /Applications/Quillpost.app\n"
                                                 "Messages permission: unknown"));
  rig.tool.answer("doctor", R"({"checks":[{"id":"chatdb","status":"fail","detail":"no access","fix":"turn it on"},)"
                            R"({"id":"relay","status":"ok","detail":"running"}]})");
  bool done = false;
  model->refresh([&] { done = true; });
  ASSERT_TRUE(waitUntil([&] { return done; }));
  EXPECT_TRUE(model->diagnostics().endsWith(
      "Messages permission: granted\n[fail] chatdb: no access | fix: turn it on\n[ok] relay: running"));
}

TEST(AppModelDerived, DiagnosticsNameTheSystemOnce) {
  const QList<std::pair<QString, QString>> cases = {
      {QStringLiteral("Version 14.2.1 (Build 23C71)"), QStringLiteral("macOS Version 14.2.1 (Build 23C71)")},
      {QStringLiteral("macOS Sonoma (14.4)"), QStringLiteral("macOS Sonoma (14.4)")},
      {QStringLiteral("Mac OS X 10.15"), QStringLiteral("macOS 10.15")},
      {QStringLiteral("Debian GNU/Linux 12 (bookworm)"), QStringLiteral("macOS Debian GNU/Linux 12 (bookworm)")},
  };
  for (const auto& [version, shown] : cases) {
    ModelRig rig;
    AppModelOptions o = rig.options(false);
    o.osVersion = version;
    AppModel model(o);
    EXPECT_EQ(model.diagnostics().section(QLatin1Char('\n'), 0, 0),
              QStringLiteral("Quillpost for Mac 1.0.0, ") + shown);
  }
}

TEST(AppModelRunState, PauseAndResume) {
  ModelRig rig;
  rig.tool.answer("status", kPairedStatus);
  rig.tool.answer("doctor", kHealthyDoctor);
  rig.tool.write("run.hold", "1");
  auto model = rig.make();
  startAndLoad(*model);
  ASSERT_TRUE(waitUntil([&] { return rig.tool.runCount() == 1; }));
  model->handle(event(Kind::synced, 4));
  model->setPaused(true);
  EXPECT_TRUE(rig.prefs->values[kPausedKey]);
  EXPECT_FALSE(model->batch());
  EXPECT_FALSE(model->runner().wanted());
  EXPECT_EQ(model->events().front().kind, Kind::paused);
  EXPECT_EQ(model->phase(), RelayPhase::paused(false));
  model->setPaused(false);
  EXPECT_TRUE(model->runner().wanted());
  EXPECT_EQ(model->events().front().kind, Kind::resumed);
  EXPECT_TRUE(waitUntil([&] { return rig.tool.runCount() == 2; })) << rig.tool.calls().join(",").toStdString();
}

TEST(AppModelRunState, DryRunRefusesARemoteServer) {
  ModelRig rig;
  rig.tool.answer("status", R"({"paired":true,"server":"https://api.quillpost.app"})");
  rig.tool.answer("doctor", kHealthyDoctor);
  rig.tool.write("run.hold", "1");
  auto model = rig.make(true);
  startAndLoad(*model);
  EXPECT_EQ(model->relayError(), AppModel::dryRunRefusal());
  EXPECT_FALSE(model->runner().wanted());
  EXPECT_EQ(rig.tool.runCount(), 0);

  std::optional<RelayResult<RelayDevice>> paired;
  model->pair("K7Q4M2", "https://api.quillpost.app", [&](auto r) { paired = r; });
  ASSERT_TRUE(waitUntil([&] { return paired.has_value(); }));
  ASSERT_FALSE(*paired);
  EXPECT_EQ(paired->error().code, QStringLiteral("dry_run"));
  EXPECT_EQ(paired->error().description(), AppModel::dryRunRefusal());
  EXPECT_TRUE(rig.tool.calls().filter("pair").isEmpty()) << "the tool is not run";
}

TEST(AppModelRunState, DryRunAgainstALocalServerRunsWithTheFlag) {
  ModelRig rig;
  rig.tool.answer("status", kPairedStatus);
  rig.tool.answer("doctor", kHealthyDoctor);
  rig.tool.write("run.hold", "1");
  auto model = rig.make(true);
  startAndLoad(*model);
  ASSERT_TRUE(waitUntil([&] { return rig.tool.runCount() == 1; }));
  EXPECT_TRUE(rig.tool.calls().contains("relay\trun\t--events\tjson\t--dry-run"));
}

TEST(AppModelPairing, PairRefreshesAndStartsTheRelay) {
  ModelRig rig;
  rig.tool.answer("status", kUnpairedStatus);
  rig.tool.answer("doctor", kHealthyDoctor);
  rig.tool.answer("pair", R"({"ok":true,"device":{"id":"d1","name":"Mac relay"}})");
  rig.tool.write("run.hold", "1");
  auto model = rig.make();
  startAndLoad(*model);
  EXPECT_EQ(rig.tool.runCount(), 0);
  rig.tool.answer("status", kPairedStatus);
  std::optional<RelayResult<RelayDevice>> result;
  model->pair("K7Q4M2", "http://127.0.0.1:8080", [&](auto r) { result = r; });
  ASSERT_TRUE(waitUntil([&] { return result.has_value(); }));
  ASSERT_TRUE(*result);
  EXPECT_EQ(**result, (RelayDevice{"d1", "Mac relay"}));
  EXPECT_TRUE(model->status().paired);
  ASSERT_TRUE(waitUntil([&] { return rig.tool.runCount() == 1; }));
}

TEST(AppModelPairing, UnpairStopsFirstAndStaysStopped) {
  ModelRig rig;
  rig.tool.answer("status", kPairedStatus);
  rig.tool.answer("doctor", kHealthyDoctor);
  rig.tool.write("run.hold", "1");
  rig.tool.answer("unpair", R"({"ok":false,"error":{"code":"server","message":"Server down."}})", 1);
  auto model = rig.make();
  startAndLoad(*model);
  ASSERT_TRUE(waitUntil([&] { return model->runner().childRunning(); }));

  std::optional<RelayResult<void>> failed;
  model->unpair([&](auto r) { failed = r; });
  EXPECT_FALSE(model->runner().wanted()) << "stopped before the tool runs";
  ASSERT_TRUE(waitUntil([&] { return failed.has_value(); }));
  ASSERT_FALSE(*failed);
  EXPECT_EQ(failed->error().description(), QStringLiteral("Server down."));
  EXPECT_TRUE(model->status().paired) << "no refresh after a failed unpair";
  EXPECT_FALSE(model->runner().wanted());

  rig.tool.answer("unpair", R"({"ok":true})");
  rig.tool.answer("status", kUnpairedStatus);
  std::optional<RelayResult<void>> ok;
  model->unpair([&](auto r) { ok = r; });
  ASSERT_TRUE(waitUntil([&] { return ok.has_value(); }));
  EXPECT_TRUE(*ok);
  EXPECT_EQ(model->phase(), RelayPhase::attentionFor(A::notPaired));
  EXPECT_FALSE(model->runner().wanted());
}

TEST(AppModelLoginItem, FirstSetUpLaunchTurnsItOnOnce) {
  ModelRig rig;
  rig.tool.answer("status", kPairedStatus);
  rig.tool.answer("doctor", kHealthyDoctor);
  rig.tool.write("run.hold", "1");
  {
    auto model = rig.make();
    startAndLoad(*model);
    EXPECT_TRUE(model->loginItemEnabled());
    EXPECT_TRUE(rig.prefs->values[kLoginItemDecidedKey]);
    model->setLoginItem(false);  // the user switches it off
    EXPECT_FALSE(model->loginItemEnabled());
  }
  auto again = rig.make();
  startAndLoad(*again);
  EXPECT_FALSE(again->loginItemEnabled()) << "not switched back on at the next launch";
  EXPECT_EQ(rig.login->registers, 1);
}

TEST(AppModelLoginItem, NotSetUpLeavesItAlone) {
  ModelRig rig;
  rig.tool.answer("status", kUnpairedStatus);
  rig.tool.answer("doctor", kHealthyDoctor);
  auto model = rig.make();
  startAndLoad(*model);
  EXPECT_EQ(rig.login->registers, 0);
  EXPECT_FALSE(rig.prefs->values.value(kLoginItemDecidedKey));
}

TEST(AppModelLoginItem, ErrorsGoToRelayErrorUnlessOneIsThere) {
  ModelRig rig;
  rig.login->error = QStringLiteral("Operation not permitted");
  auto model = rig.make();
  model->setLoginItem(true);
  EXPECT_EQ(model->relayError(), QStringLiteral("Operation not permitted"));
  EXPECT_FALSE(model->loginItemEnabled());
  rig.login->error = QStringLiteral("another");
  model->setLoginItem(false);
  EXPECT_EQ(model->relayError(), QStringLiteral("Operation not permitted"));
}

namespace {

const QByteArray kUpdateRequiredStatus =
    R"({"paired":true,"server":"http://127.0.0.1:8080","sendingEnabled":true,"updateRequired":true})";

QString hoursAgo(int hours) {
  return QDateTime::currentDateTimeUtc().addSecs(-3600LL * hours).toString(Qt::ISODateWithMs);
}

}  // namespace

// While an update is required nothing but a relay run can clear it: the relay
// runs once when the application or its tool changed version, or a day after
// the last such run.
TEST(AppModelUpdate, RelayRunsOnceToLetTheServerDecideAgain) {
  struct Case {
    const char* name;
    QString seen;       // versions stored at the last launch
    QString checkedAt;  // the last such run
    QByteArray status;
    bool paused;
    bool runs;
  };
  const Case cases[] = {
      {"first launch", "", "", kUpdateRequiredStatus, false, true},
      {"same versions, checked an hour ago", "1.0.0/2.0.0", hoursAgo(1), kUpdateRequiredStatus, false, false},
      {"same versions, checked two days ago", "1.0.0/2.0.0", hoursAgo(48), kUpdateRequiredStatus, false, true},
      {"tool updated", "1.0.0/1.9.0", hoursAgo(1), kUpdateRequiredStatus, false, true},
      {"application updated", "0.9.0/2.0.0", hoursAgo(1), kUpdateRequiredStatus, false, true},
      {"application updated, but paused", "0.9.0/2.0.0", hoursAgo(1), kUpdateRequiredStatus, true, false},
      {"application updated, not paired", "0.9.0/2.0.0", hoursAgo(1), kUnpairedStatus, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ModelRig rig;
    rig.tool.answer("status", c.status);
    rig.tool.answer("doctor", kHealthyDoctor);
    rig.tool.answer("version", R"({"version":"2.0.0"})");
    rig.tool.write("run.hold", "1");
    rig.prefs->strings[kVersionsSeenKey] = c.seen;
    rig.prefs->strings[kUpdateCheckedAtKey] = c.checkedAt;
    rig.prefs->values[kPausedKey] = c.paused;
    auto model = rig.make();
    startAndLoad(*model);
    ASSERT_TRUE(waitUntil([&] { return rig.prefs->strings[kVersionsSeenKey] == "1.0.0/2.0.0"; }));
    if (c.runs) {
      ASSERT_TRUE(waitUntil([&] { return rig.tool.runCount() == 1; }));
      EXPECT_TRUE(model->checkingUpdate());
      EXPECT_NE(rig.prefs->strings[kUpdateCheckedAtKey], c.checkedAt) << "the run is noted";
      EXPECT_EQ(model->phase(), RelayPhase::attentionFor(A::updateRequired))
          << "the run alone changes nothing the user sees";
    } else {
      spin(300);
      EXPECT_EQ(rig.tool.runCount(), 0);
      EXPECT_FALSE(model->checkingUpdate());
    }
  }
}

TEST(AppModelUpdate, TheServersAnswerDecides) {
  for (bool stillRequired : {true, false}) {
    SCOPED_TRACE(stillRequired ? "still required" : "accepted");
    ModelRig rig;
    rig.tool.answer("status", kUpdateRequiredStatus);
    rig.tool.answer("doctor", kHealthyDoctor);
    rig.tool.answer("version", R"({"version":"2.0.0"})");
    rig.tool.write("run.hold", "1");
    rig.tool.write("run.sleep", "300");
    QByteArray lines = R"({"event":"synced","jobs":0})"
                       "\n";
    if (stillRequired)
      lines += R"({"event":"update_required","updateUrl":"https://x.test/u"})"
               "\n";
    rig.tool.write("run.lines", lines);
    auto model = rig.make();
    startAndLoad(*model);
    ASSERT_TRUE(waitUntil([&] { return !rig.tool.calls().filter("relay\trun").isEmpty(); }));
    // What the relay records once the server accepted this version.
    if (!stillRequired)
      rig.tool.answer("status", R"({"paired":true,"server":"http://127.0.0.1:8080","updateRequired":false})");
    ASSERT_TRUE(waitUntil([&] { return !model->checkingUpdate(); }, 5000));
    if (stillRequired) {
      EXPECT_EQ(model->phase(), RelayPhase::attentionFor(A::updateRequired));
      ASSERT_TRUE(waitUntil([&] { return !model->runner().childRunning(); }));
      EXPECT_FALSE(model->runner().wanted());
    } else {
      EXPECT_EQ(model->phase().kind, RelayPhase::Kind::idle);
      EXPECT_TRUE(model->runner().wanted());
      EXPECT_TRUE(model->runner().childRunning());
    }
    spin(200);
    EXPECT_EQ(rig.tool.runCount(), 1);
  }
}

// A relay that gets no answer does not run on while an update is required.
TEST(AppModelUpdate, AnUnansweredCheckEnds) {
  ModelRig rig;
  rig.tool.answer("status", kUpdateRequiredStatus);
  rig.tool.answer("version", R"({"version":"2.0.0"})");
  rig.tool.write("run.hold", "1");
  AppModelOptions o = rig.options();
  o.updateCheckLimit = std::chrono::milliseconds(300);
  AppModel model(o);
  startAndLoad(model);
  ASSERT_TRUE(waitUntil([&] { return model.runner().childRunning(); }));
  ASSERT_TRUE(waitUntil([&] { return !model.checkingUpdate(); }, 3000));
  EXPECT_FALSE(model.runner().wanted());
  ASSERT_TRUE(waitUntil([&] { return !model.runner().childRunning(); }));
}
