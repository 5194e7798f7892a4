#include "bundle.h"
#include "licences.h"
#include "settings_window.h"
#include "ui_stage.h"

#include <gtest/gtest.h>

#include <QCheckBox>
#include <QLabel>
#include <QTabWidget>

namespace quillpost::test {
namespace {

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
    EXPECT_TRUE(window.launchAgentWarning()->isHidden());
}

TEST(SettingsWindowTest, PairedMacAndTheLaunchAgentWarning) {
    Stage stage;
    answerHealthy(stage);
    stage.launchAgentExists = true;
    ASSERT_TRUE(stage.start());
    SettingsWindow window(stage.model(), stage.hooks);
    EXPECT_EQ(window.deviceValue()->text(), "Studio Mac");
    EXPECT_EQ(window.serverValue()->text(), "http://127.0.0.1:8080");
    EXPECT_EQ(window.relayValue()->text(), "Sends through Messages");
    EXPECT_FALSE(window.launchAgentWarning()->isHidden());
    stage.launchAgentExists = false;
    window.show();  // rebuilt: the file is gone
    EXPECT_TRUE(window.launchAgentWarning()->isHidden());
}

TEST(SettingsWindowTest, LoginSwitchShowsWhatTheSystemSays) {
    Stage stage;
    stage.rig().login->error = QStringLiteral("not allowed");
    auto model = stage.rig().make(false);
    SettingsWindow window(*model, stage.hooks);
    EXPECT_FALSE(window.loginSwitch()->isChecked());
    window.loginSwitch()->click();
    EXPECT_EQ(stage.rig().login->registers, 1);
    EXPECT_FALSE(window.loginSwitch()->isChecked());  // registering failed

    stage.rig().login->error.reset();
    window.loginSwitch()->click();
    EXPECT_TRUE(window.loginSwitch()->isChecked());
    EXPECT_TRUE(model->loginItemEnabled());
}

TEST(SettingsWindowTest, LicencesListWhatTheBuildContains) {
    Stage stage;
    SettingsWindow window(stage.model(), stage.hooks);
    QStringList titles;
    for (QLabel* label : window.licencesPage()->findChildren<QLabel*>(QStringLiteral("licenceTitle")))
        titles << label->text();
    EXPECT_EQ(titles, (QStringList{"Qt", "libcurl", "nlohmann-json", "{fmt}",
                                   "The C++ standard library (libstdc++)"}));
    const QList<LicenceEntry> entries = buildLicences();
    EXPECT_EQ(entries[0].licence, "LGPLv3");
    EXPECT_EQ(entries[2].licence, "MIT");
    EXPECT_TRUE(entries[4].licence.contains("GCC Runtime Library Exception"));
    EXPECT_FALSE(licencesIntro().contains("only the operating system"));
}

}  // namespace
}  // namespace quillpost::test
