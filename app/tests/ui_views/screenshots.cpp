// Renders the views from staged model states into PNG files, in the light
// and the dark appearance, so people can look at them without a tray host.
// Usage: quillpost_ui_screenshots <output folder>
#include "palette.h"
#include "pairing_rows.h"
#include "settings_window.h"
#include "setup_window.h"
#include "status_panel.h"
#include "ui_stage.h"

#include <QApplication>
#include <QDir>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QStyleFactory>
#include <QTabWidget>
#include <QToolButton>

#include <cstdio>
#include <functional>

using namespace quillpost;
using namespace quillpost::test;
using K = RelayEvent::Kind;

namespace {

QString gOut;
QString gAppearanceName;

void applyAppearance(Appearance appearance) {
    setAppearanceOverride(appearance);
    gAppearanceName = appearance == Appearance::dark ? QStringLiteral("dark") : QStringLiteral("light");
    const bool dark = appearance == Appearance::dark;
    QPalette p;
    const QColor window = Palette::canvas();
    const QColor text = dark ? QColor(0xEC, 0xEE, 0xEC) : QColor(0x1B, 0x1D, 0x1C);
    const QColor base = dark ? QColor(0x1A, 0x1C, 0x1B) : QColor(0xFF, 0xFF, 0xFF);
    const QColor button = dark ? QColor(0x2A, 0x2E, 0x2C) : QColor(0xFB, 0xFA, 0xF7);
    p.setColor(QPalette::Window, window);
    p.setColor(QPalette::WindowText, text);
    p.setColor(QPalette::Base, base);
    p.setColor(QPalette::AlternateBase, Palette::surface2());
    p.setColor(QPalette::Text, text);
    p.setColor(QPalette::Button, button);
    p.setColor(QPalette::ButtonText, text);
    p.setColor(QPalette::Highlight, Palette::primary());
    p.setColor(QPalette::HighlightedText, Qt::white);
    p.setColor(QPalette::PlaceholderText, Palette::text3());
    p.setColor(QPalette::Disabled, QPalette::ButtonText, Palette::text3());
    p.setColor(QPalette::Disabled, QPalette::WindowText, Palette::text3());
    p.setColor(QPalette::Disabled, QPalette::Text, Palette::text3());
    QApplication::setPalette(p);
}

bool save(QWidget& widget, const QString& name) {
    widget.setAttribute(Qt::WA_DontShowOnScreen);
    widget.show();
    QApplication::processEvents();
    const QString path = QDir(gOut).filePath(name + QStringLiteral("-") + gAppearanceName + QStringLiteral(".png"));
    const bool ok = widget.grab().save(path);
    std::printf("%s %s\n", ok ? "wrote" : "FAILED", qPrintable(path));
    widget.hide();
    return ok;
}

void feed(Stage& s) {
    const QDateTime t = s.now;
    s.event(K::started, t.addSecs(-1500));
    s.event(K::synced, t.addSecs(-1400), 2);
    s.event(K::sent, t.addSecs(-1390));
    s.event(K::received, t.addSecs(-900));
    s.event(K::failed, t.addSecs(-600), {}, QStringLiteral("The number isn't registered for iMessage or SMS."));
    s.event(K::synced, t.addSecs(-45));
}

struct PanelCase {
    QString name;
    std::function<void(Stage&)> before;  // answers before the first refresh
    std::function<void(Stage&)> after;   // events after it
    bool dryRun = false;
};

void panel(const PanelCase& c) {
    Stage stage;
    answerHealthy(stage);
    if (c.before) c.before(stage);
    std::unique_ptr<AppModel> dry;
    AppModel* model = &stage.model();
    if (c.dryRun) {
        dry = stage.rig().make(true);
        model = dry.get();
        model->start();
        waitUntil([&] { return model->loaded() && !model->isChecking(); }, 10000);
    } else if (!stage.start()) {
        std::printf("FAILED to stage %s\n", qPrintable(c.name));
        return;
    }
    if (c.after) c.after(stage);
    StatusPanel view(*model, stage.hooks);
    save(view, QStringLiteral("panel-") + c.name);
    if (dry) dry->runner().stop();
}

void panels() {
    const QList<PanelCase> cases = {
        {QStringLiteral("idle"), {}, [](Stage& s) { feed(s); }},
        {QStringLiteral("sending"), {},
         [](Stage& s) {
             feed(s);
             s.event(K::synced, s.now, 10);
             for (int i = 0; i < 3; ++i) s.event(K::sent, s.now);
         }},
        {QStringLiteral("attention-not-paired"), [](Stage& s) { s.answerStatus({.paired = false}); }, {}},
        {QStringLiteral("attention-full-disk-access"),
         [](Stage& s) { s.answerDoctor({{QStringLiteral("chatdb"), QStringLiteral("fail")}}, 1); }, {}},
        {QStringLiteral("attention-automation"), [](Stage& s) { s.answerPermission(-1743); }, {}},
        {QStringLiteral("attention-update-required"),
         [](Stage& s) { s.answerStatus({.updateRequired = true}); },
         [](Stage& s) { s.event(K::updateRequired, s.now.addSecs(-30)); }},
        {QStringLiteral("attention-relay-stopped"), [](Stage& s) { s.relayExits(1); },
         [](Stage& s) {
             waitUntil([&] { return s.model().relayError().has_value(); });
             s.model().runner().stop();
         }},
        {QStringLiteral("paused-by-user"), {},
         [](Stage& s) {
             feed(s);
             s.model().setPaused(true);
         }},
        {QStringLiteral("paused-by-server"), [](Stage& s) { s.answerStatus({.sendingEnabled = false}); },
         [](Stage& s) { feed(s); }},
        {QStringLiteral("dry-run"), {}, {}, true},
    };
    for (const PanelCase& c : cases) panel(c);
}

void setups() {
    {
        Stage stage;
        stage.answerStatus({.paired = false});
        stage.answerDoctor({}, 0);
        stage.answerPermission(-1744);
        SetupWindow w(stage.model(), stage.hooks);  // fresh: nothing checked yet
        w.resize(SetupWindow::kWidth, w.findChild<QScrollArea*>()->widget()->sizeHint().height());
        save(w, QStringLiteral("setup-fresh"));
    }
    {
        Stage stage;
        stage.answerStatus({.paired = false});
        stage.answerDoctor({{QStringLiteral("chatdb"), QStringLiteral("ok")},
                            {QStringLiteral("automation"), QStringLiteral("info")},
                            {QStringLiteral("forwarding"), QStringLiteral("warn")},
                            {QStringLiteral("pairing"), QStringLiteral("fail")},
                            {QStringLiteral("server"), QStringLiteral("ok")},
                            {QStringLiteral("version"), QStringLiteral("warn")}},
                           3);
        stage.answerPermission(-1744);
        stage.launchAgentExists = true;
        stage.start();
        SetupWindow w(stage.model(), stage.hooks);
        w.pairingRows()->codeField()->setText(QStringLiteral("k7m2"));
        w.resize(SetupWindow::kWidth, w.findChild<QScrollArea*>()->widget()->sizeHint().height());
        save(w, QStringLiteral("setup-half-done"));
    }
    {
        Stage stage;
        answerHealthy(stage);
        stage.start();
        SetupWindow w(stage.model(), stage.hooks);
        w.detailsToggle()->click();
        w.resize(SetupWindow::kWidth, w.findChild<QScrollArea*>()->widget()->sizeHint().height());
        save(w, QStringLiteral("setup-all-done"));
    }
    {
        Stage stage;
        answerHealthy(stage);
        stage.answerStatus({.paired = false});
        stage.tool().answer(QStringLiteral("pair"),
                            R"({"ok":false,"error":{"code":"invalid_code","message":"That pairing code has expired. Make a new one on the dashboard."}})",
                            1);
        stage.start();
        SetupWindow w(stage.model(), stage.hooks);
        w.pairingRows()->codeField()->setText(QStringLiteral("ABCDEF"));
        w.pairingRows()->pair();
        waitUntil([&] { return !w.pairingRows()->busy(); });
        w.resize(SetupWindow::kWidth, w.findChild<QScrollArea*>()->widget()->sizeHint().height());
        save(w, QStringLiteral("setup-pairing-error"));
    }
}

void settings() {
    Stage stage;
    answerHealthy(stage);
    stage.rig().login->enabled = true;
    stage.launchAgentExists = true;
    stage.start();
    SettingsWindow w(stage.model(), stage.hooks);
    w.tabs()->setCurrentIndex(0);
    save(w, QStringLiteral("settings-general"));
    w.tabs()->setCurrentIndex(1);
    save(w, QStringLiteral("settings-licences"));
}

}  // namespace

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    QCoreApplication::setOrganizationName(QStringLiteral("QuillpostScreenshots"));
    QCoreApplication::setApplicationName(QStringLiteral("QuillpostScreenshots"));
    QApplication::setStyle(QStyleFactory::create(QStringLiteral("Fusion")));
    gOut = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QStringLiteral("out/screenshots");
    QDir().mkpath(gOut);
    for (Appearance a : {Appearance::light, Appearance::dark}) {
        applyAppearance(a);
        panels();
        setups();
        settings();
    }
    return 0;
}
