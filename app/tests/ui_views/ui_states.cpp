#include "ui_states.h"

#include <QApplication>
#include <QLineEdit>
#include <QPalette>
#include <QTabWidget>
#include <QToolButton>
#include <cstdio>

#include "pairing_rows.h"
#include "platform.h"
#include "settings_window.h"
#include "setup_window.h"
#include "status_panel.h"
#include "ui_stage.h"

namespace quillpost::test {

namespace {

using K = RelayEvent::Kind;

void show(QWidget& window) {
  window.setAttribute(Qt::WA_DontShowOnScreen);
  window.show();
  QApplication::processEvents();
  QApplication::processEvents();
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

// What stretched the panel before: texts with no room to wrap and a run of
// identical errors while the server is down.
void longTexts(Stage& s) {
  const QDateTime t = s.now;
  s.event(K::failed, t.addSecs(-700), {},
          QStringLiteral("Messages reported error 22 for +1 (555) 010-9999: "
                         "IMCoreErrorDomain/ServiceUnavailable/Please-try-again-later-or-check-the-"
                         "account-settings-of-this-Mac"));
  for (int i = 0; i < 9; ++i)
    s.event(K::error, t.addSecs(-600 + i * 30), {},
            QStringLiteral("Can't reach https://relay.quillpost.example.com/v1/relay/sync "
                           "(connection refused)"));
}

struct PanelCase {
  QString name;
  std::function<void(Stage&)> before;  // answers before the first refresh
  std::function<void(Stage&)> after;   // events after it
  bool dryRun = false;
  bool load = true;  // false: the first refresh has not ended ("Starting…")
};

void panel(const PanelCase& c, const VisitWindow& visit) {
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
  } else if (c.load && !stage.start()) {
    std::printf("FAILED to stage %s\n", qPrintable(c.name));
    return;
  }
  if (c.after) c.after(stage);
  StatusPanel view(*model, stage.hooks);
  show(view);
  visit(QStringLiteral("panel-") + c.name, view);
  if (dry) dry->runner().stop();
}

void setup(const QString& name, Stage& stage, const std::function<void(SetupWindow&)>& prepare,
           const VisitWindow& visit) {
  SetupWindow w(stage.model(), stage.hooks);
  if (prepare) prepare(w);
  show(w);
  visit(name, w);
}

}  // namespace

QList<Look> looks() {
  return {{QStringLiteral("light"), Appearance::light, false},
          {QStringLiteral("dark"), Appearance::dark, false},
          {QStringLiteral("contrast-light"), Appearance::light, true},
          {QStringLiteral("contrast-dark"), Appearance::dark, true}};
}

void applyLook(const Look& look) {
  setAppearanceOverride(look.appearance);
  setDisplayAccessibilityOverride(DisplayAccessibility{look.increaseContrast, true});
  const bool dark = look.appearance == Appearance::dark;
  const bool high = look.increaseContrast;
  QPalette p;
  const QColor window = Palette::canvas();
  const QColor text = dark ? (high ? QColor(0xFF, 0xFF, 0xFF) : QColor(0xEC, 0xEE, 0xEC))
                           : (high ? QColor(0x00, 0x00, 0x00) : QColor(0x1B, 0x1D, 0x1C));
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

void resetLook() {
  setAppearanceOverride(std::nullopt);
  setDisplayAccessibilityOverride(std::nullopt);
  QApplication::setPalette(QPalette());
}

void visitPanels(const VisitWindow& visit) {
  const QList<PanelCase> cases = {
      {QStringLiteral("idle"), {}, [](Stage& s) { feed(s); }},
      {QStringLiteral("starting"), {}, {}, false, false},
      {QStringLiteral("sending"),
       {},
       [](Stage& s) {
         feed(s);
         s.event(K::synced, s.now, 10);
         for (int i = 0; i < 3; ++i) s.event(K::sent, s.now);
       }},
      {QStringLiteral("attention-not-paired"), [](Stage& s) { s.answerStatus({.paired = false}); }, {}},
      {QStringLiteral("attention-full-disk-access"),
       [](Stage& s) { s.answerDoctor({{QStringLiteral("chatdb"), QStringLiteral("fail")}}, 1); },
       {}},
      {QStringLiteral("attention-automation"), [](Stage& s) { s.answerPermission(-1743); }, {}},
      {QStringLiteral("attention-update-required"), [](Stage& s) { s.answerStatus({.updateRequired = true}); },
       [](Stage& s) { s.event(K::updateRequired, s.now.addSecs(-30)); }},
      {QStringLiteral("attention-relay-stopped"), [](Stage& s) { s.relayExits(1); },
       [](Stage& s) {
         waitUntil([&] { return s.model().relayError().has_value(); });
         s.model().runner().stop();
       }},
      {QStringLiteral("paused-by-user"),
       {},
       [](Stage& s) {
         feed(s);
         s.model().setPaused(true);
       }},
      {QStringLiteral("paused-by-server"), [](Stage& s) { s.answerStatus({.sendingEnabled = false}); },
       [](Stage& s) { feed(s); }},
      {QStringLiteral("dry-run"), {}, {}, true},
      {QStringLiteral("long-texts"),
       [](Stage& s) {
         s.answerStatus({.device = QStringLiteral("Studio Mac of the Quillpost test bench, second floor, "
                                                  "by the window")});
       },
       [](Stage& s) {
         feed(s);
         longTexts(s);
       }},
  };
  for (const PanelCase& c : cases) panel(c, visit);
}

void visitSetups(const VisitWindow& visit) {
  {
    Stage stage;
    stage.answerStatus({.paired = false});
    stage.answerDoctor({}, 0);
    stage.answerPermission(-1744);
    setup(QStringLiteral("setup-fresh"), stage, {}, visit);  // nothing checked yet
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
    setup(
        QStringLiteral("setup-half-done"), stage,
        [](SetupWindow& w) { w.pairingRows()->codeField()->setText(QStringLiteral("k7m2")); }, visit);
  }
  {
    Stage stage;
    stage.answerStatus({.paired = false});
    stage.answerDoctor({{QStringLiteral("chatdb"), QStringLiteral("fail")}}, 1);
    stage.answerPermission(-1743);
    stage.start();
    setup(QStringLiteral("setup-needs-access"), stage, {}, visit);
  }
  {
    Stage stage;
    answerHealthy(stage);
    stage.start();
    setup(QStringLiteral("setup-all-done"), stage, [](SetupWindow& w) { w.detailsToggle()->click(); }, visit);
  }
  {
    Stage stage;
    answerHealthy(stage);
    stage.answerStatus({.paired = false});
    stage.tool().answer(
        QStringLiteral("pair"),
        R"({"ok":false,"error":{"code":"invalid_code","message":"That pairing code has expired. Make a new one on the dashboard."}})",
        1);
    stage.start();
    setup(
        QStringLiteral("setup-pairing-error"), stage,
        [](SetupWindow& w) {
          w.pairingRows()->codeField()->setText(QStringLiteral("ABCDEF"));
          w.pairingRows()->pair();
          waitUntil([&] { return !w.pairingRows()->busy(); });
        },
        visit);
  }
}

void visitSettings(const VisitWindow& visit) {
  Stage stage;
  answerHealthy(stage);
  stage.rig().login->current = LoginItemState::enabled;
  stage.launchAgentExists = true;
  stage.start();
  SettingsWindow w(stage.model(), stage.hooks);
  w.tabs()->setCurrentIndex(0);
  show(w);
  visit(QStringLiteral("settings-general"), w);
  w.tabs()->setCurrentIndex(1);
  QApplication::processEvents();
  visit(QStringLiteral("settings-licences"), w);
}

void visitAll(const VisitWindow& visit) {
  visitPanels(visit);
  visitSetups(visit);
  visitSettings(visit);
}

}  // namespace quillpost::test
