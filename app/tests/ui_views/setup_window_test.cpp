/*
 * Drives the setup window through its permission, server, pairing and launch agent rows, with a
 * fake tool behind the model and hooks that record what would be opened or copied. A test stages
 * the tool's answers, usually starts the model, then builds the window and compares its texts. An
 * answer staged later replaces the earlier one and is seen at the next run of the tool, so the
 * order of staging and clicking matters. Work begun by a click ends later, which is why tests wait
 * for a condition before they read the result.
 */
#include "setup_window.h"

#include <gtest/gtest.h>

#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QToolButton>

#include "bundle.h"
#include "check_row.h"
#include "pairing_rows.h"
#include "ui_stage.h"

namespace quillpost::test {
namespace {

// The model is never started, so no doctor report exists. An absent report must not look like a
// pass or a failure.
TEST(SetupWindowTest, BeforeTheFirstReportEveryRowIsUnchecked) {
  Stage stage;
  stage.answerPermission(-1744);
  SetupWindow window(stage.model(), stage.hooks);
  for (CheckRow* row : {window.fullDiskAccessRow(), window.forwardingRow(), window.serverRow()}) {
    EXPECT_EQ(row->stateLabel(), "Not checked yet") << row->title().toStdString();
    EXPECT_EQ(row->stateSymbol(), "circle.dashed");
  }
  // The fix for Full Disk Access is offered before any check, while the forwarding row offers none
  // until there is a warning.
  EXPECT_TRUE(window.fullDiskAccessRow()->fixShown());
  EXPECT_EQ(window.fullDiskAccessRow()->text(),
            "Lets Quillpost read replies and send errors from Messages. It reads nothing else.");
  EXPECT_EQ(window.forwardingRow()->text(), "Quillpost can't tell yet. It knows once a text arrives.");
  EXPECT_FALSE(window.forwardingRow()->fixShown());
  EXPECT_EQ(window.serverRow()->text(), QUrl(defaultServer()).host());
  EXPECT_TRUE(window.otherChecksSection()->isHidden());
  EXPECT_TRUE(window.launchAgentRow()->isHidden());
  EXPECT_FALSE(window.pairingRows()->unpairedView()->isHidden());
  EXPECT_EQ(window.summary()->text(), "Not checked yet") << "nothing ran, nothing passed";
  // The success colour belongs to a passed run, so the neutral summary must not carry it.
  EXPECT_NE(window.summary()->palette().color(QPalette::WindowText), Palette::success());
}

// Checks that could not run are not checked, and the summary says why; an
// older report does not pass for a new one.
TEST(SetupWindowTest, ChecksThatCouldNotRunAreNotChecked) {
  Stage stage;
  answerHealthy(stage);
  // The failing version check makes the other checks section appear. Without it, the section being
  // hidden at the end would prove nothing.
  stage.answerDoctor({{QStringLiteral("chatdb"), QStringLiteral("ok")},
                      {QStringLiteral("forwarding"), QStringLiteral("ok")},
                      {QStringLiteral("server"), QStringLiteral("ok")},
                      {QStringLiteral("version"), QStringLiteral("fail")}},
                     1);
  ASSERT_TRUE(stage.start());
  SetupWindow window(stage.model(), stage.hooks);
  ASSERT_EQ(window.fullDiskAccessRow()->stateLabel(), "Done");
  ASSERT_FALSE(window.otherChecksSection()->isHidden());

  // The doctor fails without a report.
  stage.tool().answer("doctor", "", 1);
  // The second run replaces the first. Rows that said Done must fall back, since their results
  // came from the report that no longer holds.
  ASSERT_TRUE(stage.refresh());
  // The next line dereferences the error, so the test has to stop here if there is none.
  ASSERT_TRUE(stage.model().doctorError().has_value());
  EXPECT_EQ(window.summary()->text(), "Not checked: " + *stage.model().doctorError());
  EXPECT_NE(window.summary()->palette().color(QPalette::WindowText), Palette::success());
  for (CheckRow* row : {window.fullDiskAccessRow(), window.forwardingRow(), window.serverRow()})
    EXPECT_EQ(row->stateLabel(), "Not checked yet") << row->title().toStdString();
  EXPECT_TRUE(window.otherChecksSection()->isHidden());
}

// Two permission answers, each on its own stage so that opened addresses and answers don't carry
// over. With -1743 the row is a task and the button opens the settings; with -1744 the row is
// undecided and the button asks.
TEST(SetupWindowTest, MessagesPermissionStates) {
  {
    Stage stage;
    stage.answerStatus({.paired = false});
    stage.answerPermission(-1743);
    ASSERT_TRUE(stage.start());
    SetupWindow window(stage.model(), stage.hooks);
    EXPECT_EQ(window.messagesRow()->stateLabel(), "To do");
    EXPECT_EQ(window.messagesRow()->text(), "Turn on Messages under Quillpost.");
    EXPECT_EQ(window.messagesButton()->text(), "Open Automation Settings");
    stage.openSucceeds = false;  // as on a system without System Settings
    window.messagesButton()->click();
    // The address is recorded even though opening fails. The count is asserted first because the
    // next line reads the first entry.
    ASSERT_EQ(stage.opened.size(), 1);
    EXPECT_EQ(stage.opened[0].toString(), "x-apple.systempreferences:com.apple.preference.security?Privacy_Automation");
  }
  {
    Stage stage;
    stage.answerStatus({.paired = false});
    stage.answerPermission(-1744);
    ASSERT_TRUE(stage.start());
    SetupWindow window(stage.model(), stage.hooks);
    EXPECT_EQ(window.messagesRow()->stateLabel(), "Not checked yet");
    // The same answer comes after a refusal: it says where to turn it on.
    EXPECT_EQ(window.messagesRow()->text(),
              "Not confirmed yet. Click the button to ask, or turn on Messages under Quillpost in "
              "System Settings › Privacy & Security › Automation.");
    EXPECT_EQ(window.messagesButton()->text(), "Allow Quillpost to use Messages");
    // The ask button must stay usable while the answer is undecided, or the user could not bring
    // up the question from here.
    EXPECT_TRUE(window.messagesButton()->isEnabled());
    EXPECT_TRUE(window.messagesRow()->fixShown());
  }
}

// The report calls forwarding ok, but with chatdb failing the row does not repeat that: it says
// the check needs Full Disk Access first.
TEST(SetupWindowTest, FullDiskAccessMissingWinsOverForwarding) {
  Stage stage;
  answerHealthy(stage);
  stage.answerDoctor({{QStringLiteral("chatdb"), QStringLiteral("fail")},
                      {QStringLiteral("forwarding"), QStringLiteral("ok")},
                      {QStringLiteral("server"), QStringLiteral("fail")}},
                     2);
  ASSERT_TRUE(stage.start());
  SetupWindow window(stage.model(), stage.hooks);
  EXPECT_EQ(window.forwardingRow()->text(), "Quillpost can check this once it has Full Disk Access.");
  EXPECT_EQ(window.fullDiskAccessRow()->stateLabel(), "To do");
  EXPECT_TRUE(window.fullDiskAccessRow()->fixShown());
  EXPECT_EQ(window.serverRow()->text(), "Can't reach 127.0.0.1. Check this Mac's connection.");
  // The two are chatdb and server. The forwarding row, though it has no verdict to show, does not
  // add a third.
  EXPECT_EQ(window.summary()->text(), "2 things to fix");

  // On a system without System Settings the address is shown instead.
  stage.openSucceeds = false;
  // The button is found by its object name, and findChild() would return null if that name
  // changed.
  window.findChild<QPushButton*>(QStringLiteral("openPrivacyButton"))->click();
  EXPECT_FALSE(window.settingsNote()->isHidden());
  EXPECT_TRUE(window.settingsNote()->text().contains(
      "x-apple.systempreferences:com.apple.preference.security?Privacy_AllFiles"));
  // The path goes through the copy hook into stage.copied, so the test leaves the real clipboard
  // alone. The button's own text is the user's confirmation.
  window.copyPathButton()->click();
  EXPECT_EQ(stage.copied, "/Applications/Quillpost.app");
  EXPECT_EQ(window.copyPathButton()->text(), "Path copied");
}

// A warning is softer than a failure in the row's label, Needs a look rather than To do, but it
// still brings up the help and counts as a thing to fix.
TEST(SetupWindowTest, ForwardingWarningShowsTheHelp) {
  Stage stage;
  answerHealthy(stage);
  stage.answerDoctor(
      {{QStringLiteral("chatdb"), QStringLiteral("ok")}, {QStringLiteral("forwarding"), QStringLiteral("warn")}}, 1);
  ASSERT_TRUE(stage.start());
  SetupWindow window(stage.model(), stage.hooks);
  EXPECT_EQ(window.forwardingRow()->stateLabel(), "Needs a look");
  EXPECT_EQ(window.forwardingRow()->text(), "No SMS has reached this Mac lately. Turn on forwarding on your iPhone.");
  EXPECT_TRUE(window.forwardingRow()->fixShown());
  EXPECT_EQ(window.fullDiskAccessRow()->text(), "Quillpost can read replies and send errors.");
  EXPECT_FALSE(window.fullDiskAccessRow()->fixShown());
  // The report has no server entry, and a check that is missing from it is not counted: one
  // warning gives 1.
  EXPECT_EQ(window.summary()->text(), "1 thing to fix");
}

// Of the four results only version is listed: chatdb has its own row, macos passed, and info does
// not count as a problem.
TEST(SetupWindowTest, OtherChecksListOnlyProblems) {
  Stage stage;
  answerHealthy(stage);
  stage.answerDoctor({{QStringLiteral("chatdb"), QStringLiteral("ok")},
                      {QStringLiteral("macos"), QStringLiteral("ok")},
                      {QStringLiteral("sending"), QStringLiteral("info")},
                      {QStringLiteral("version"), QStringLiteral("fail")}},
                     1);
  ASSERT_TRUE(stage.start());
  SetupWindow window(stage.model(), stage.hooks);
  EXPECT_FALSE(window.otherChecksSection()->isHidden());
  // The size is asserted before the rows are indexed, since reading entry 0 of an empty list would
  // end the whole test program.
  ASSERT_EQ(window.otherCheckRows().size(), 1);
  EXPECT_EQ(window.otherCheckRows()[0]->title(), "Quillpost version");
  EXPECT_EQ(window.otherCheckRows()[0]->text(), "Needs a look. The details below say what to do.");
  EXPECT_EQ(window.otherCheckRows()[0]->stateLabel(), "To do");
}

// QUrl reads relay-box as a relative path, so its host() is empty. The row then has to fall back
// to the text as it was given, or the sentence would start with nothing.
TEST(SetupWindowTest, ServerNotAWebAddressIsShownWhole) {
  Stage stage;
  answerHealthy(stage);
  // This replaces the status that answerHealthy() staged, so it has to come after it and before
  // start().
  stage.answerStatus({.server = QStringLiteral("relay-box")});
  stage.answerDoctor({{QStringLiteral("server"), QStringLiteral("warn")}}, 1);
  ASSERT_TRUE(stage.start());
  SetupWindow window(stage.model(), stage.hooks);
  EXPECT_EQ(window.serverRow()->text(), "relay-box answered slowly or with a warning. See Details.");
}

TEST(SetupWindowTest, SummaryDetailsAndCopy) {
  Stage stage;
  answerHealthy(stage);
  ASSERT_TRUE(stage.start());
  SetupWindow window(stage.model(), stage.hooks);
  EXPECT_EQ(window.summary()->text(), "Everything checks out.");
  EXPECT_EQ(window.summary()->palette().color(QPalette::WindowText), Palette::success());
  // On macOS Qt::CTRL stands for the Command key, so this is Command-R there.
  EXPECT_EQ(window.checkAgainButton()->shortcut(), QKeySequence(Qt::CTRL | Qt::Key_R));
  // The parent is checked because the toggle hides the container around the text, not the text
  // widget itself.
  EXPECT_TRUE(window.diagnostics()->parentWidget()->isHidden());
  window.detailsToggle()->click();
  EXPECT_FALSE(window.diagnostics()->parentWidget()->isHidden());
  // The field and the copy are both compared with the model's diagnostics(), so what the user
  // reads is also what they paste.
  EXPECT_EQ(window.diagnostics()->toPlainText(), stage.model().diagnostics());
  EXPECT_EQ(window.copyDiagnosticsButton()->toolTip(), "Copies every check, for a bug report");
  window.copyDiagnosticsButton()->click();
  EXPECT_EQ(stage.copied, stage.model().diagnostics());

  window.checkAgainButton()->click();
  // These checks run before the event loop gets a turn, so the window must show the running state
  // as soon as the button is clicked. The disabled button keeps a second check from being started
  // over the first.
  EXPECT_EQ(window.summary()->text(), "Checking…");
  EXPECT_FALSE(window.checkAgainButton()->isEnabled());
  EXPECT_EQ(window.fullDiskAccessRow()->stateLabel(), "Checking");
  // The doctor's answer is handled while waitUntil() runs; only then is the button usable again.
  ASSERT_TRUE(waitUntil([&] { return !stage.model().isChecking(); }));
  EXPECT_TRUE(window.checkAgainButton()->isEnabled());
}

TEST(SetupWindowTest, CodeFieldIsCleanedOnEveryChange) {
  Stage stage;
  stage.answerStatus({.paired = false});
  ASSERT_TRUE(stage.start());
  SetupWindow window(stage.model(), stage.hooks);
  PairingRows* rows = window.pairingRows();
  QLineEdit* code = rows->codeField();
  // setText() emits textChanged but not textEdited, so pasted and filled-in text must be cleaned
  // as well as typed text. Here the space, the o, the dash and the 1 are dropped and the rest is
  // made upper case. Three characters remain, too few to pair.
  code->setText(QStringLiteral("ab o-1c"));
  EXPECT_EQ(code->text(), "ABC");
  EXPECT_FALSE(rows->pairButton()->isEnabled());
  // Cleaning comes before the cut to six. Cutting first would keep "abc de", which is ABCDE after
  // cleaning and one character short.
  code->setText(QStringLiteral("abc def ghjk"));
  EXPECT_EQ(code->text(), "ABCDEF");
  EXPECT_TRUE(rows->pairButton()->isEnabled());
  EXPECT_EQ(rows->pairButton()->text(), "Pair");
  EXPECT_EQ(code->toolTip(), "Six letters and numbers from the dashboard");
}

TEST(SetupWindowTest, PairingFailureShowsTheToolsWords) {
  Stage stage;
  stage.answerStatus({.paired = false});
  stage.tool().answer(QStringLiteral("pair"),
                      R"({"ok":false,"error":{"code":"invalid_code","message":"That code has expired."}})", 1);
  // The delay keeps the fake tool running long enough for the busy state to be seen.
  stage.tool().write(QStringLiteral("pair.sleep"), "150");
  ASSERT_TRUE(stage.start());
  SetupWindow window(stage.model(), stage.hooks);
  PairingRows* rows = window.pairingRows();
  rows->codeField()->setText(QStringLiteral("ABCDEF"));
  rows->pairButton()->click();
  EXPECT_TRUE(rows->busy());
  EXPECT_EQ(rows->pairButton()->text(), "Pairing…");
  EXPECT_FALSE(rows->pairButton()->isEnabled());
  ASSERT_TRUE(waitUntil([&] { return !rows->busy(); }));
  // The user sees the tool's message, not its code invalid_code.
  EXPECT_EQ(rows->errorText(), "That code has expired.");
  EXPECT_FALSE(rows->errorLabel()->parentWidget()->isHidden());
  EXPECT_EQ(rows->pairButton()->text(), "Pair");
  // The code is still in the field, so the user can try again without typing it anew.
  EXPECT_TRUE(rows->pairButton()->isEnabled());
  // The logged arguments are joined by tabs. Either order passes, with the server after the code
  // or with something before the word pair, but there must be exactly one such call.
  EXPECT_TRUE(stage.tool().calls().filter("pair\tABCDEF\t--server\thttps://").size() == 1 ||
              stage.tool().calls().filter("\tpair\tABCDEF").size() == 1);
}

// A link can arrive while the window is open or before it exists. Both have to be used, and the
// pairing request must be emptied so that a link is not applied twice.
TEST(SetupWindowTest, PendingLinksFillAndPair) {
  {
    // A four-character code only fills the field.
    Stage stage;
    stage.answerStatus({.paired = false});
    ASSERT_TRUE(stage.start());
    SetupWindow window(stage.model(), stage.hooks);
    // The window is already listening, so the link is taken within this call: nothing is pending
    // on the next line, with no wait between.
    stage.model().pairingRequest().setPending(
        MacPairLink{QStringLiteral("http://127.0.0.1:9000"), QStringLiteral("ABCD")});
    EXPECT_FALSE(stage.model().pairingRequest().pending().has_value());
    EXPECT_EQ(window.pairingRows()->codeField()->text(), "ABCD");
    EXPECT_EQ(window.pairingRows()->serverField()->text(), "http://127.0.0.1:9000");
    // The link names a server, so the advanced part opens and the user can see which server the
    // code will go to.
    EXPECT_TRUE(window.pairingRows()->showsAdvanced());
    EXPECT_FALSE(window.pairingRows()->busy());
  }
  {
    // A full code that waited for the window pairs without a click.
    Stage stage;
    stage.answerStatus({.paired = false});
    stage.tool().answer(QStringLiteral("pair"), R"({"device":{"id":"d9","name":"Studio Mac"}})");
    ASSERT_TRUE(stage.start());
    // The link names no server and waits in the model, as there is no window yet to take it.
    stage.model().pairingRequest().setPending(MacPairLink{std::nullopt, QStringLiteral("KMNPQR")});
    // Staged after start() on purpose: the model first sees an unpaired Mac, and the refresh after
    // pairing then finds a paired one.
    stage.answerStatus({});
    SetupWindow window(stage.model(), stage.hooks);
    ASSERT_TRUE(waitUntil([&] { return stage.tool().calls().filter("KMNPQR").size() == 1; }));
    // The logged call shows only that the tool was started. The result and the new status come
    // later, so they need a wait of their own.
    ASSERT_TRUE(waitUntil([&] { return stage.model().status().paired && !window.pairingRows()->busy(); }));
    EXPECT_FALSE(window.pairingRows()->pairedView()->isHidden());
    EXPECT_EQ(window.pairingRows()->pairedTitle()->text(), "Paired as Studio Mac");
  }
}

// Unpairing goes through the confirm hook, and a refusal must leave the tool uncalled.
TEST(SetupWindowTest, UnpairAsksFirst) {
  Stage stage;
  answerHealthy(stage);
  stage.tool().answer(QStringLiteral("unpair"), R"({"ok":true})");
  ASSERT_TRUE(stage.start());
  SetupWindow window(stage.model(), stage.hooks);
  EXPECT_EQ(window.pairingRows()->unpairButton()->text(), "Unpair…");
  stage.confirmAnswer = false;
  window.pairingRows()->unpairButton()->click();
  // An unwanted call would start a little later, so time has to pass before its absence means
  // anything.
  spin(100);
  EXPECT_TRUE(stage.tool().calls().filter("unpair").isEmpty());
  stage.confirmAnswer = true;
  // The fake unpair changes no status by itself. The unpaired answer is staged before the click so
  // that the refresh afterwards picks it up.
  stage.answerStatus({.paired = false});
  window.pairingRows()->unpairButton()->click();
  ASSERT_TRUE(waitUntil([&] { return !stage.model().status().paired; }));
  EXPECT_FALSE(window.pairingRows()->unpairedView()->isHidden());
}

// The row is there while the launch agent exists. A failed removal keeps it and adds an error; a
// removal that works takes it away.
TEST(SetupWindowTest, CommandLineRelayRow) {
  Stage stage;
  answerHealthy(stage);
  stage.launchAgentExists = true;
  stage.tool().answer(QStringLiteral("uninstall"),
                      R"({"ok":false,"error":{"code":"error","message":"launchctl said no"}})", 1);
  ASSERT_TRUE(stage.start());
  SetupWindow window(stage.model(), stage.hooks);
  EXPECT_FALSE(window.launchAgentRow()->isHidden());
  window.findChild<QPushButton*>(QStringLiteral("removeLaunchAgentButton"))->click();
  ASSERT_TRUE(waitUntil([&] { return !window.launchAgentError()->isHidden(); }));
  // Here the tool's own message is not shown. The window gives the command to run by hand instead.
  EXPECT_EQ(window.launchAgentError()->text(),
            "Couldn't remove the command-line relay. Run quillpost relay uninstall in Terminal.");

  stage.tool().answer(QStringLiteral("uninstall"), R"({"ok":true})");
  window.findChild<QPushButton*>(QStringLiteral("removeLaunchAgentButton"))->click();
  // The fake uninstall deletes nothing, so the test clears the flag itself, before waiting for the
  // window to look again.
  stage.launchAgentExists = false;
  ASSERT_TRUE(waitUntil([&] { return window.launchAgentRow()->isHidden(); }));
}

}  // namespace
}  // namespace quillpost::test
