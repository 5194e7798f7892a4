/*
 * Checks the settings window by building it on a staged model and reading its labels and switches,
 * without a person or a real login item. Answers and flags go onto the stage first, because the
 * window reads the model and the hooks as it is built. Two tests need neither tool nor start and
 * make a model straight from the rig. The login item is a fake whose state and call counts the
 * tests set and read. Later changes reach the window through show() or through the model.
 */
#include "settings_window.h"

#include <gtest/gtest.h>

#include <QCheckBox>
#include <QLabel>
#include <QPushButton>
#include <QTabWidget>
#include <version>

#include "bundle.h"
#include "licences.h"
#include "ui_stage.h"

namespace quillpost::test {
namespace {

// The model comes from make(true) and is never started, so the rows must read well with no device:
// the server row falls back to defaultServer() and the relay row says it is a dry run.
TEST(SettingsWindowTest, UnpairedShowsDefaultsAndDryRun) {
  Stage stage;
  stage.answerStatus({.paired = false, .server = QString()});
  auto model = stage.rig().make(true);
  SettingsWindow window(*model, stage.hooks);
  EXPECT_EQ(window.tabs()->tabText(0), "General");
  EXPECT_EQ(window.tabs()->tabText(1), "Licences");
  EXPECT_EQ(window.deviceValue()->text(), "Not paired");
  EXPECT_EQ(window.serverValue()->text(), defaultServer());
  EXPECT_EQ(window.relayValue()->text(), "Dry run (testing)");
  EXPECT_EQ(window.versionValue()->text(), "1.0.0");
  // isHidden() asks whether the widget itself was hidden. isVisible() would be false for all
  // children here, since the window was never shown.
  EXPECT_TRUE(window.launchAgentWarning()->isHidden());
}

// The warning depends on the launch agent flag alone: pairing and the relay are healthy
// throughout.
TEST(SettingsWindowTest, PairedMacAndTheLaunchAgentWarning) {
  Stage stage;
  answerHealthy(stage);
  stage.launchAgentExists = true;
  ASSERT_TRUE(stage.start());
  SettingsWindow window(stage.model(), stage.hooks);
  EXPECT_EQ(window.deviceValue()->text(), "Studio Mac");
  // The whole address appears here, with scheme and port; the setup window's server row shows just
  // the host.
  EXPECT_EQ(window.serverValue()->text(), "http://127.0.0.1:8080");
  EXPECT_EQ(window.relayValue()->text(), "Sends through Messages");
  EXPECT_FALSE(window.launchAgentWarning()->isHidden());
  stage.launchAgentExists = false;
  window.show();  // rebuilt: the file is gone
  EXPECT_TRUE(window.launchAgentWarning()->isHidden());
}

// click() flips a checkable button by itself, so after a failed registration the window has to put
// the switch back to what the model reports.
TEST(SettingsWindowTest, LoginSwitchShowsWhatTheSystemSays) {
  Stage stage;
  stage.rig().login->error = QStringLiteral("not allowed");
  auto model = stage.rig().make(false);
  SettingsWindow window(*model, stage.hooks);
  EXPECT_FALSE(window.loginSwitch()->isChecked());
  window.loginSwitch()->click();
  EXPECT_EQ(stage.rig().login->registers, 1);
  EXPECT_FALSE(window.loginSwitch()->isChecked());  // registering failed

  // With the error gone, the same click registers: the failure before left nothing that blocks
  // another try.
  stage.rig().login->error.reset();
  window.loginSwitch()->click();
  EXPECT_TRUE(window.loginSwitch()->isChecked());
  EXPECT_TRUE(model->loginItemEnabled());
}

TEST(SettingsWindowTest, LoginItemWaitingForApprovalIsNotOnAndSaysWhereToApprove) {
  Stage stage;
  // This is the state a registration leads to, not the present one, so the approval note stays
  // hidden until the click.
  stage.rig().login->registered = LoginItemState::requiresApproval;
  auto model = stage.rig().make(false);
  SettingsWindow window(*model, stage.hooks);
  EXPECT_TRUE(window.loginApproval()->isHidden());
  window.loginSwitch()->click();
  EXPECT_EQ(stage.rig().login->registers, 1);
  EXPECT_FALSE(window.loginSwitch()->isChecked()) << "registered, but it does not start yet";
  EXPECT_FALSE(model->loginItemEnabled());
  ASSERT_FALSE(window.loginApproval()->isHidden());
  // findChild() returns null for an unknown name, so the label must keep this object name.
  EXPECT_EQ(window.loginApproval()->findChild<QLabel*>("loginApprovalText")->text(),
            "macOS needs your approval: turn Quillpost on in System Settings › General › Login Items.");
  EXPECT_EQ(window.openLoginItemsButton()->text(), "Open Login Items");
  window.openLoginItemsButton()->click();
  EXPECT_EQ(stage.rig().login->settingsOpened, 1);

  // The user approves in System Settings; the window shows it when it is shown again.
  stage.rig().login->current = LoginItemState::enabled;
  // Nothing told the model about the new state; show() alone makes the window look again.
  window.show();
  EXPECT_TRUE(window.loginSwitch()->isChecked());
  EXPECT_TRUE(window.loginApproval()->isHidden());

  // Neither state counts as on or asks for approval. The first pass also proves that a switch that
  // was on goes off.
  for (LoginItemState other : {LoginItemState::notFound, LoginItemState::disabled}) {
    stage.rig().login->current = other;
    // The window is already showing, so this time the change has to arrive through the model.
    model->refreshLoginItem();
    EXPECT_FALSE(window.loginSwitch()->isChecked());
    EXPECT_TRUE(window.loginApproval()->isHidden());
  }
}

// The titles are compared as a list, so their order counts too. qVersion() is the Qt loaded at run
// time, and the last title depends on the standard library in use.
TEST(SettingsWindowTest, LicencesListWhatTheBuildContains) {
  Stage stage;
  SettingsWindow window(stage.model(), stage.hooks);
  QStringList titles;
  for (QLabel* label : window.licencesPage()->findChildren<QLabel*>(QStringLiteral("licenceTitle")))
    titles << label->text();
  // The libraries of the build this test runs in.
#if defined(_LIBCPP_VERSION)
  const QString library = "libc++ (LLVM)";
  const QString exception = "LLVM-exception";
#else
  const QString library = "libstdc++ (GNU)";
  const QString exception = "GCC Runtime Library Exception";
#endif
  EXPECT_EQ(titles, (QStringList{"Qt " + QString::fromLatin1(qVersion()), "libcurl", "nlohmann-json", "{fmt}",
                                 "The C++ standard library: " + library}));
  const QList<LicenceEntry> entries = buildLicences();
  // The indexes follow the title order above: 0 is Qt, 2 is nlohmann-json and 4 is the standard
  // library.
  EXPECT_EQ(entries[0].licence, "LGPLv3");
  EXPECT_EQ(entries[2].licence, "MIT");
  EXPECT_TRUE(entries[4].licence.contains(exception));
  EXPECT_FALSE(licencesIntro().contains("only the operating system"));
}

}  // namespace
}  // namespace quillpost::test
