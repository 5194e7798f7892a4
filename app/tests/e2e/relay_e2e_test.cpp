// The application's core with the real tool, the stand-in server and the
// simulated Mac: pairing from a link, the relay child's life, and removal.
#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <QUrl>
#include <QUrlQuery>
#include <csignal>

#include "app_delegate.h"
#include "e2e_world.h"
#include "pairing.h"

using namespace quillpost;
using namespace quillpost::e2e;
using test::waitUntil;

namespace {

constexpr int kBoundMs = 20000;

bool loadedAndRunning(AppModel& model) {
  return model.loaded() && model.runner().childRunning() && countEvents(model, RelayEvent::Kind::started) > 0;
}

}  // namespace

// The user agrees to pair with the server a link names.
class AgreeingPrompter final : public Prompter {
 public:
  int questions = 0;
  void alert(const QString&, const QString&) override {}
  int ask(const QString&, const QString&, const QStringList&) override {
    ++questions;
    return 0;
  }
};

TEST(RelayEndToEnd, PairingLinkPairsStartsTheRelayAndTextsGoOut) {
  E2EWorld w;
  ASSERT_TRUE(w.problem().isEmpty()) << w.problem().toStdString();
  AppModel model(w.modelOptions());
  AgreeingPrompter prompter;
  AppDelegate::Options d;
  d.model = &model;
  d.prompter = &prompter;
  d.singleInstance = false;
  d.setupCheckDelay = std::chrono::hours(1);
  AppDelegate delegate(std::move(d));
  ASSERT_TRUE(delegate.applicationDidFinishLaunching());
  ASSERT_TRUE(waitUntil([&] { return model.loaded(); }, kBoundMs));
  EXPECT_FALSE(model.status().paired);
  EXPECT_FALSE(model.runner().wanted()) << "nothing to run before pairing";

  QUrl link(QStringLiteral("quillpost-mac://pair"));
  QUrlQuery query;
  query.addQueryItem(QStringLiteral("code"), QString::fromStdString(w.server().createPairingCode()));
  query.addQueryItem(QStringLiteral("server"), w.serverURL());
  link.setQuery(query);
  delegate.handle(link);
  std::optional<MacPairLink> pending = model.pairingRequest().take();
  EXPECT_EQ(prompter.questions, 1) << "the local server is not the default one";
  ASSERT_TRUE(pending && pending->server);

  // What the setup window does with the link it takes.
  std::optional<RelayResult<RelayDevice>> paired;
  model.pair(pending->code, *pending->server, [&](RelayResult<RelayDevice> r) { paired = r; });
  ASSERT_TRUE(waitUntil([&] { return paired.has_value(); }, kBoundMs));
  ASSERT_TRUE(paired->has_value()) << paired->error().description().toStdString();
  EXPECT_TRUE(model.status().paired);
  EXPECT_EQ(model.status().server.value_or(QString()).toStdString(), w.serverURL().toStdString());
  ASSERT_TRUE(waitUntil([&] { return loadedAndRunning(model); }, kBoundMs));
  testkit::Json devices = w.server().devices();
  ASSERT_EQ(devices["devices"].size(), 1u);

  // The counts rise as the relay hands texts to Messages.
  ASSERT_TRUE(w.queueText(QStringLiteral("+15551230001"), QStringLiteral("first")));
  ASSERT_TRUE(w.queueText(QStringLiteral("+15551230002"), QStringLiteral("second")));
  ASSERT_TRUE(waitUntil([&] { return model.today().sent >= 2; }, 30000)) << "sent " << model.today().sent;
  EXPECT_EQ(w.mac().handovers().size(), 2u);
  EXPECT_EQ(model.today().failed, 0);
}

TEST(RelayEndToEnd, RemovedMacGetsUnpairedEventRefreshesAndStops) {
  E2EWorld w;
  ASSERT_TRUE(w.problem().isEmpty()) << w.problem().toStdString();
  QString device = w.pairWithTool();
  ASSERT_FALSE(device.isEmpty());
  AppModel model(w.modelOptions());
  model.start();
  ASSERT_TRUE(waitUntil([&] { return loadedAndRunning(model); }, kBoundMs));
  ASSERT_TRUE(model.status().paired);

  w.server().removeDevice(device.toStdString());
  // The removal ends the wake stream; the relay's next check-in learns it.
  ASSERT_TRUE(waitUntil([&] { return countEvents(model, RelayEvent::Kind::unpaired) > 0; }, 30000));
  ASSERT_TRUE(waitUntil([&] { return !model.status().paired && !model.isChecking(); }, kBoundMs));
  EXPECT_FALSE(model.runner().wanted());
  ASSERT_TRUE(waitUntil([&] { return !model.runner().ownsChild(); }, kBoundMs));
  // Past the first restart delay: nothing comes back.
  test::spin(1500);
  EXPECT_FALSE(model.runner().ownsChild());
  EXPECT_FALSE(model.runner().restartPending());
  EXPECT_EQ(model.phase().kind, RelayPhase::Kind::attention);
  EXPECT_EQ(model.phase().attention, RelayPhase::Attention::notPaired);
}

TEST(RelayEndToEnd, RunnerNeverRestartsARelayThatIsNotSetUp) {
  E2EWorld w;
  ASSERT_TRUE(w.problem().isEmpty()) << w.problem().toStdString();
  RelayRunner runner(E2EWorld::tool(), false);
  QList<int> exits;
  int unpairedEvents = 0;
  runner.onExit = [&](int status) { exits << status; };
  runner.onEvent = [&](const RelayEvent& e) {
    if (e.kind == RelayEvent::Kind::unpaired) ++unpairedEvents;
  };
  runner.start();
  ASSERT_TRUE(waitUntil([&] { return !exits.isEmpty(); }, kBoundMs));
  EXPECT_EQ(exits, QList<int>{78});
  EXPECT_EQ(unpairedEvents, 1);
  test::spin(1500);
  EXPECT_EQ(exits.size(), 1) << "never started again";
  EXPECT_FALSE(runner.wanted());
  EXPECT_FALSE(runner.restartPending());
}

TEST(RelayEndToEnd, RunnerRestartsACrashingRelayAfterOneTwoFourSeconds) {
  E2EWorld w;
  ASSERT_TRUE(w.problem().isEmpty()) << w.problem().toStdString();
  ASSERT_FALSE(w.pairWithTool().isEmpty());
  RelayRunner runner(E2EWorld::tool(), false);
  int started = 0;
  QElapsedTimer sinceExit;
  runner.onExit = [&](int) { sinceExit.start(); };
  runner.onEvent = [&](const RelayEvent& e) {
    if (e.kind == RelayEvent::Kind::started) ++started;
  };
  runner.start();
  ASSERT_TRUE(waitUntil([&] { return started == 1; }, kBoundMs));

  for (int expectedMs : {1000, 2000, 4000}) {
    SCOPED_TRACE(expectedMs);
    qint64 pid = runner.childPid();
    ASSERT_GT(pid, 0);
    int before = started;
    ::kill(static_cast<pid_t>(pid), SIGKILL);
    ASSERT_TRUE(waitUntil([&] { return !runner.ownsChild(); }, kBoundMs));
    EXPECT_TRUE(runner.restartPending());
    ASSERT_TRUE(waitUntil([&] { return runner.childRunning(); }, expectedMs + kBoundMs));
    qint64 waited = sinceExit.elapsed();
    EXPECT_GE(waited, expectedMs - 20) << "restarted too early";
    // Generous: the machine may be busy; the delay's order is what counts.
    EXPECT_LT(waited, expectedMs + 3000);
    EXPECT_NE(runner.childPid(), pid);
    ASSERT_TRUE(waitUntil([&] { return started == before + 1; }, kBoundMs)) << "the new relay took over";
  }
  runner.stop();
}
