/*
 * Checks the texts and icons of the menu bar panel and its label, first through the plain text
 * functions and then through whole widgets on a staged model. Relay events are fed in one by one
 * with stage.event(), and the panel and label are expected to have changed by the time it returns.
 * The stage also holds the clock, so ages can be tested to the second without waiting. Clicks end
 * in hooks that record opened addresses, opened windows and quits. The panel and the label read
 * the same model, so several tests check that they agree.
 */
#include "status_panel.h"

#include <gtest/gtest.h>

#include <QLabel>
#include <QLocale>
#include <QProgressBar>
#include <QPushButton>
#include <QSystemTrayIcon>

#include "menu_bar_label.h"
#include "panel_rows.h"
#include "panel_texts.h"
#include "status_line.h"
#include "ui_stage.h"
#include "widgets.h"

namespace quillpost::test {
namespace {

using K = RelayEvent::Kind;

// Both sides of each limit: up to 59 s in seconds, then whole minutes rounded down, so 3599 s is
// 59 min, and from 3600 s the time of day. The fixed now keeps the result free of the real clock.
TEST(PanelTextsTest, AgoBoundaries) {
  const QDateTime now(QDate(2025, 3, 14), QTime(15, 30, 0));
  EXPECT_EQ(ago(now.addSecs(-59), now), "59 s ago");
  EXPECT_EQ(ago(now.addSecs(-60), now), "1 min ago");
  EXPECT_EQ(ago(now.addSecs(-3599), now), "59 min ago");
  EXPECT_EQ(ago(now.addSecs(-3600), now), eventTime(now.addSecs(-3600)));
  // The hour's form depends on the locale, so only the minutes are checked: one hour before 15:30
  // still has 30 in it.
  EXPECT_TRUE(eventTime(now.addSecs(-3600)).contains("30"));
  EXPECT_FALSE(eventTime(now.addSecs(-3600)).contains("30:00"));  // no seconds
  EXPECT_EQ(ago(now.addSecs(30), now), "0 s ago");                // a clock ahead counts as now
}

TEST(PanelTextsTest, EventRowTexts) {
  const QDateTime at(QDate(2025, 3, 14), QTime(9, 5));
  // Builds an event with just the fields a case needs; the others stay unset, which is itself one
  // of the cases.
  auto text = [&](K kind, std::optional<qint64> jobs = {}, std::optional<QString> message = {},
                  std::optional<QString> error = {}) {
    RelayEvent e = RelayEvent::make(kind, at);
    e.jobs = jobs;
    e.message = message;
    e.error = error;
    return eventRowContent(e).text;
  };
  // The reason is chosen in order: the message, then the error code, then unknown reason. In the
  // third case both are set and the message wins.
  EXPECT_EQ(text(K::failed), "Not sent: unknown reason");
  EXPECT_EQ(text(K::failed, {}, {}, QStringLiteral("MESSAGES_TIMEOUT")), "Not sent: MESSAGES_TIMEOUT");
  EXPECT_EQ(text(K::failed, {}, QStringLiteral("Messages is not signed in"), QStringLiteral("X")),
            "Not sent: Messages is not signed in");
  // A count of 0 and no count at all read the same, and 1 takes the singular.
  EXPECT_EQ(text(K::synced, 0), "Synced · nothing to send");
  EXPECT_EQ(text(K::synced), "Synced · nothing to send");
  EXPECT_EQ(text(K::synced, 1), "Synced · 1 text to send");
  EXPECT_EQ(text(K::synced, 5), "Synced · 5 texts to send");
  EXPECT_EQ(text(K::error), "Relay error");
  EXPECT_EQ(text(K::error, {}, QStringLiteral("disk full")), "disk full");
  EXPECT_EQ(text(K::unpaired), "This Mac was removed from the account");
  EXPECT_EQ(text(K::updateRequired), "Update required");

  RelayEvent received = RelayEvent::make(K::received, at);
  EXPECT_EQ(eventRowContent(received).symbol, "arrow.down.circle.fill");
  EXPECT_EQ(eventRowContent(received).color, ColorRole::info);
  RelayEvent sent = RelayEvent::make(K::sent, at);
  EXPECT_EQ(eventRowContent(sent).color, ColorRole::success);
}

// Without start() there is no status, so the panel uses its neutral texts and a general device
// name, and offers no action.
TEST(StatusPanelTest, StartingBeforeTheFirstRefresh) {
  Stage stage;
  StatusPanel panel(stage.model(), stage.hooks);
  EXPECT_EQ(panel.statusLine()->headline()->text(), "Starting…");
  EXPECT_TRUE(panel.statusLine()->detail()->isHidden());
  EXPECT_TRUE(panel.statusLine()->action()->isHidden());
  EXPECT_EQ(panel.deviceName()->text(), "Mac relay");
  EXPECT_TRUE(panel.dryRunLine()->isHidden());
  EXPECT_EQ(panel.feed()->emptyText()->text(), "Nothing yet. Texts show up here as they go out.");
  EXPECT_FALSE(panel.feed()->emptyText()->isHidden());
}

// One sync event is followed past both limits of ago() by moving the stage's clock and not the
// event.
TEST(StatusPanelTest, IdleWithLastSyncAgesAcrossTheBoundaries) {
  Stage stage;
  answerHealthy(stage);
  ASSERT_TRUE(stage.start());
  StatusPanel panel(stage.model(), stage.hooks);
  stage.event(K::synced, stage.now.addSecs(-59));
  EXPECT_EQ(panel.statusLine()->headline()->text(), "Online · last sync 59 s ago");
  EXPECT_EQ(panel.statusLine()->detail()->text(), "Texts go out from your iPhone's number as soon as they're queued.");
  EXPECT_EQ(panel.statusLine()->symbol()->symbol(), "message");

  stage.now = stage.now.addSecs(1);
  // Moving the clock sends no signal, so the headline would keep its old age without this call.
  panel.statusLine()->refresh();  // what the minute timer does
  EXPECT_EQ(panel.statusLine()->headline()->text(), "Online · last sync 1 min ago");
  stage.now = stage.now.addSecs(3540);
  panel.statusLine()->refresh();
  // 59 + 1 + 3540 is 3600 seconds since the sync, so this is exactly the first moment that shows a
  // time of day.
  EXPECT_EQ(panel.statusLine()->headline()->text(), "Online · last sync " + eventTime(stage.now.addSecs(-3600)));

  EXPECT_EQ(panel.deviceName()->text(), "Studio Mac");
  // These are the counts from the healthy status; the sync event adds nothing to them.
  EXPECT_EQ(panel.todayRow()->sent()->text(), "12");
  EXPECT_EQ(panel.todayRow()->failed()->text(), "1");
  EXPECT_EQ(panel.todayRow()->received()->text(), "4");
  EXPECT_EQ(panel.todayRow()->received()->accessibleDescription(), "4 today");
  EXPECT_FALSE(panel.pauseButton()->isHidden());
  EXPECT_EQ(panel.pauseButton()->text(), "Pause");
  EXPECT_EQ(panel.pauseButton()->toolTip(), "Stop sending until you resume");
}

TEST(StatusPanelTest, SendingShowsProgressAndTheLabelCount) {
  Stage stage;
  answerHealthy(stage);
  ASSERT_TRUE(stage.start());
  StatusPanel panel(stage.model(), stage.hooks);
  // The last argument is the callback for registering the label. It is left empty because this
  // test never shows the label.
  MenuBarLabel label(stage.model(), stage.hooks, {});
  stage.event(K::synced, stage.now, 10);
  for (int i = 0; i < 3; ++i) stage.event(K::sent, stage.now);

  // Three of ten are done, so the fourth is under way. The headline names the text being sent, the
  // progress bar counts the finished ones, and the label shows the 7 that remain.
  EXPECT_EQ(panel.statusLine()->headline()->text(), "Sending 4 of 10");
  EXPECT_TRUE(panel.statusLine()->detail()->isHidden());
  EXPECT_FALSE(panel.statusLine()->progress()->isHidden());
  EXPECT_EQ(panel.statusLine()->progress()->value(), 3);
  EXPECT_EQ(panel.statusLine()->progress()->maximum(), 10);
  EXPECT_EQ(panel.statusLine()->progress()->accessibleDescription(), "3 of 10 sent");
  EXPECT_EQ(label.shownCount(), 7);
  EXPECT_EQ(label.shownSymbol(), "paperplane.fill");
  EXPECT_EQ(label.accessibleLabel(), "Quillpost, sending, 7 to go");
  EXPECT_EQ(label.tray()->toolTip(), "Quillpost, sending, 7 to go");
  // The 12 from the status plus the 3 sent since: events are added to the day's count without a
  // new status.
  EXPECT_EQ(panel.todayRow()->sent()->text(), "15");

  // Six more make nine sent, so the tenth is under way and one is left.
  for (int i = 0; i < 6; ++i) stage.event(K::sent, stage.now);
  EXPECT_EQ(panel.statusLine()->headline()->text(), "Sending 10 of 10");
  EXPECT_EQ(label.shownCount(), 1);
}

// Nine events go in and six rows come out, newest first. The oldest three, started, synced and the
// first sent, fall off.
TEST(StatusPanelTest, FeedShowsTheFirstSixNewestFirst) {
  Stage stage;
  answerHealthy(stage);
  ASSERT_TRUE(stage.start());
  StatusPanel panel(stage.model(), stage.hooks);
  stage.event(K::started, stage.now);
  stage.event(K::synced, stage.now, 3);
  stage.event(K::sent, stage.now);
  stage.event(K::failed, stage.now);
  stage.event(K::received, stage.now);
  stage.event(K::sent, stage.now);
  stage.event(K::error, stage.now, {}, QStringLiteral("database locked"));
  stage.event(K::unpaired, stage.now);
  stage.event(K::unknown, stage.now);
  // The model keeps all nine, so the limit of six belongs to the feed alone.
  ASSERT_EQ(stage.model().events().size(), 9);
  const QStringList rows = panel.feed()->rowTexts();
  // An event of unknown kind still gets a row with a general text instead of being left out.
  EXPECT_EQ(rows, (QStringList{"Relay update", "This Mac was removed from the account", "database locked", "Text sent",
                               "Reply received", "Not sent: unknown reason"}));
  EXPECT_TRUE(panel.feed()->emptyText()->isHidden());
}

TEST(StatusPanelTest, AttentionHeadlinesDetailsAndActions) {
  // One way to need attention, with the three texts it must produce. arrange changes a single
  // answer on a healthy stage, so nothing else can be the cause of the headline.
  struct Case {
    const char* name;
    std::function<void(Stage&)> arrange;
    const char* headline;
    const char* detail;
    const char* action;
  };
  const Case cases[] = {
      {"not paired", [](Stage& s) { s.answerStatus({.paired = false}); }, "Not paired yet",
       "Pair this Mac with a code from the dashboard.", "Pair this Mac"},
      {"full disk access", [](Stage& s) { s.answerDoctor({{QStringLiteral("chatdb"), QStringLiteral("fail")}}, 1); },
       "Needs Full Disk Access", "Quillpost reads replies and send errors from Messages' database.", "Open Setup"},
      {"automation", [](Stage& s) { s.answerPermission(-1743); }, "Needs permission for Messages",
       "Allow Quillpost to use Messages so it can send.", "Open Setup"},
      {"update", [](Stage& s) { s.answerStatus({.updateRequired = true}); }, "Update Quillpost",
       "This version is older than the server accepts, so sending has stopped.", "Download the update"},
  };
  // Each case gets a fresh stage, and arrange runs after answerHealthy() and before start():
  // earlier it would be overwritten, later the model would have missed it.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Stage stage;
    answerHealthy(stage);
    c.arrange(stage);
    ASSERT_TRUE(stage.start());
    StatusPanel panel(stage.model(), stage.hooks);
    MenuBarLabel label(stage.model(), stage.hooks, {});
    EXPECT_EQ(panel.statusLine()->headline()->text(), c.headline);
    EXPECT_EQ(panel.statusLine()->detail()->text(), c.detail);
    EXPECT_EQ(panel.statusLine()->action()->text(), c.action);
    EXPECT_FALSE(panel.statusLine()->action()->isHidden());
    EXPECT_EQ(panel.statusLine()->symbol()->symbolColor(), Palette::warning());
    EXPECT_EQ(label.accessibleLabel(), "Quillpost, needs attention");
    // Without an update address every action opens the setup window.
    panel.statusLine()->action()->click();
    // This holds for the update case too, although its button says Download the update: the staged
    // status has no address to open.
    EXPECT_EQ(stage.windows, QStringList{"setup"});
    EXPECT_TRUE(stage.opened.isEmpty());
  }
}

// The counterpart to the update case above: once the status carries an address, the click goes to
// the browser and no setup window opens.
TEST(StatusPanelTest, UpdateWithAnAddressOpensTheBrowser) {
  Stage stage;
  answerHealthy(stage);
  stage.answerStatus({.updateRequired = true, .updateUrl = QStringLiteral("https://quillpost.app/download")});
  ASSERT_TRUE(stage.start());
  StatusPanel panel(stage.model(), stage.hooks);
  panel.statusLine()->action()->click();
  EXPECT_EQ(stage.opened, QList<QUrl>{QUrl(QStringLiteral("https://quillpost.app/download"))});
  EXPECT_TRUE(stage.windows.isEmpty());
}

TEST(StatusPanelTest, RelayStoppedShowsTheStopMessage) {
  Stage stage;
  answerHealthy(stage);
  stage.relayExits(1);
  ASSERT_TRUE(stage.start());
  ASSERT_TRUE(waitUntil([&] { return stage.model().relayError().has_value(); }));
  // The model restarts a relay that ended. Stopping the runner keeps the state still while the
  // panel is read, and the error stays in place.
  stage.model().runner().stop();
  StatusPanel panel(stage.model(), stage.hooks);
  EXPECT_EQ(panel.statusLine()->headline()->text(), "The relay stopped");
  EXPECT_EQ(panel.statusLine()->detail()->text(), "The relay stopped (exit 1). Quillpost restarts it.");
  EXPECT_EQ(panel.statusLine()->action()->text(), "Open Setup");
}

// The server's pause and the user's are separate. While only the server has paused, the button
// still offers Pause, because the user has not paused anything yet.
TEST(StatusPanelTest, PausedByUserAndByServer) {
  {
    Stage stage;
    answerHealthy(stage);
    stage.answerStatus({.sendingEnabled = false});
    ASSERT_TRUE(stage.start());
    StatusPanel panel(stage.model(), stage.hooks);
    EXPECT_EQ(panel.statusLine()->headline()->text(), "Paused for now");
    EXPECT_EQ(panel.statusLine()->detail()->text(), "Quillpost has paused sending everywhere. It resumes by itself.");
    EXPECT_EQ(panel.pauseButton()->text(), "Pause");

    panel.pauseButton()->click();  // the user pauses as well: theirs wins
    EXPECT_TRUE(stage.model().userPaused());
    EXPECT_EQ(panel.statusLine()->headline()->text(), "Paused");
    EXPECT_EQ(panel.statusLine()->detail()->text(), "Nothing is sent until you resume. Texts wait on the server.");
    EXPECT_EQ(panel.pauseButton()->text(), "Resume");
    EXPECT_EQ(panel.pauseButton()->toolTip(), "Start sending again");
    // The user's pause also becomes the newest feed entry. value(0) gives an empty string on an
    // empty list, so a missing row fails the check without ending the program.
    EXPECT_EQ(panel.feed()->rowTexts().value(0), "Paused");
    // Built after the pause, so the label has to read the present state and can't rely on seeing
    // the change.
    MenuBarLabel label(stage.model(), stage.hooks, {});
    EXPECT_EQ(label.accessibleLabel(), "Quillpost, paused");
    EXPECT_EQ(label.shownSymbol(), "pause.circle");
  }
}

// An unpaired Mac sends nothing, so there is nothing to pause. The other controls work all the
// same.
TEST(StatusPanelTest, ControlsAndUnpairedHasNoPause) {
  Stage stage;
  answerHealthy(stage);
  stage.answerStatus({.paired = false});
  ASSERT_TRUE(stage.start());
  StatusPanel panel(stage.model(), stage.hooks);
  EXPECT_TRUE(panel.pauseButton()->isHidden());
  EXPECT_EQ(panel.pauseButton()->shortcut(), QKeySequence(Qt::CTRL | Qt::Key_P));
  EXPECT_EQ(panel.dashboardButton()->text(), "Dashboard");
  EXPECT_EQ(panel.dashboardButton()->toolTip(), "Open the Quillpost dashboard");
  EXPECT_EQ(panel.dashboardButton()->shortcut(), QKeySequence(Qt::CTRL | Qt::Key_D));
  EXPECT_EQ(panel.setupButton()->toolTip(), "Permissions, pairing and settings");
  EXPECT_EQ(panel.setupButton()->shortcut(), QKeySequence(Qt::CTRL | Qt::Key_Comma));
  EXPECT_EQ(panel.quitButton()->text(), "Quit");
  EXPECT_EQ(panel.quitButton()->toolTip(), "Stop the relay and quit Quillpost");
  EXPECT_EQ(panel.quitButton()->shortcut(), QKeySequence(Qt::CTRL | Qt::Key_Q));

  panel.dashboardButton()->click();
  // The address is the relay's server with /app added, so it follows the server in the status.
  EXPECT_EQ(stage.opened, QList<QUrl>{QUrl(QStringLiteral("http://127.0.0.1:8080/app"))});
  panel.setupButton()->click();
  EXPECT_EQ(stage.windows, QStringList{"setup"});
  panel.quitButton()->click();
  // The hook only counts the request, which lets the test go on and see that the relay is no
  // longer wanted either.
  EXPECT_EQ(stage.quits, 1);
  EXPECT_FALSE(stage.model().runner().wanted());
}

// make(true) gives a dry-run model, and the panel says so even before the first refresh.
TEST(StatusPanelTest, DryRunLineAndLabelRegistersOnce) {
  Stage stage;
  auto model = stage.rig().make(true);
  StatusPanel panel(*model, stage.hooks);
  EXPECT_FALSE(panel.dryRunLine()->isHidden());
  EXPECT_EQ(panel.dryRunLine()->text(), "Dry run: the relay reports texts as sent without touching Messages.");

  int registered = 0;
  // The callback counts registrations. The second show() must not add one, as the label would then
  // be registered twice.
  MenuBarLabel label(*model, stage.hooks, [&] { ++registered; });
  label.show();
  label.show();
  EXPECT_EQ(registered, 1);
  // The label has no starting state of its own: where the panel says Starting…, it already reads
  // as online.
  EXPECT_EQ(label.accessibleLabel(), "Quillpost, online");  // starting
}

}  // namespace
}  // namespace quillpost::test
