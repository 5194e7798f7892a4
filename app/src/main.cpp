// Quillpost, the menu-bar application: builds the model and the delegate and
// runs the event loop. The views get the model handed in.
#include <QApplication>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QMessageBox>
#include <QPushButton>
#include <QSysInfo>

#include "app_delegate.h"
#include "app_model.h"
#include "app_windows.h"
#include "bundle.h"
#include "menu_bar_label.h"
#include "pairing.h"
#include "panel_texts.h"
#include "platform.h"
#include "quit_on_signal.h"

namespace {

class MessageBoxPrompter final : public quillpost::Prompter {
 public:
  void alert(const QString& message, const QString& informative) override {
    QMessageBox box;
    fill(box, message, informative);
    box.exec();
  }
  int ask(const QString& message, const QString& informative, const QStringList& buttons) override {
    return askWithDefault(message, informative, buttons, 0);
  }
  int askWithDefault(const QString& message, const QString& informative, const QStringList& buttons,
                     int defaultIndex) override {
    QMessageBox box;
    fill(box, message, informative);
    QList<QPushButton*> made;
    for (const QString& title : buttons)
      made << box.addButton(title, made.isEmpty() ? QMessageBox::AcceptRole : QMessageBox::RejectRole);
    if (defaultIndex >= 0 && defaultIndex < made.size()) box.setDefaultButton(made.at(defaultIndex));
    box.exec();
    return static_cast<int>(made.indexOf(box.clickedButton()));
  }

 private:
  // Texts may carry addresses from outside: never read as markup.
  static void fill(QMessageBox& box, const QString& message, const QString& informative) {
    box.setText(message);
    box.setInformativeText(informative);
    box.setTextFormat(Qt::PlainText);
  }
};

}  // namespace

int main(int argc, char** argv) {
  using namespace quillpost;
  QApplication app(argc, argv);
  QApplication::setOrganizationName(QStringLiteral("Quillpost"));
  QApplication::setOrganizationDomain(QStringLiteral("quillpost.app"));
  QApplication::setApplicationName(QStringLiteral("Quillpost"));
  QApplication::setQuitOnLastWindowClosed(false);
  quitOnTerminationSignals();

  const QString bundle = bundlePathFor(QCoreApplication::applicationDirPath());
  auto preferences = std::make_shared<SettingsPreferences>();

  AppModelOptions options;
  options.helper = helperPathFor(bundle);
  options.dryRun = dryRunFromEnvironment();
  options.bundlePath = bundle;
  options.shortVersion = bundleShortVersion(bundle);
  options.osVersion = QSysInfo::prettyProductName();
  options.preferences = preferences;
  options.loginItem = makeLoginItem(QCoreApplication::applicationFilePath());
  options.messages = makeMessagesSystem();
  // Tests under a virtual display poll rarely, so that only the relay's
  // own news moves the phase.
  if (int seconds = qEnvironmentVariableIntValue("QUILLPOST_APP_POLL_SECONDS"); seconds > 0)
    options.pollInterval = std::chrono::seconds(seconds);
  AppModel model(std::move(options));

  MessageBoxPrompter prompter;
  AppDelegate::Options d;
  d.model = &model;
  d.preferences = preferences;
  d.prompter = &prompter;
  d.move.bundlePath = bundle;
  d.move.homePath = QDir::homePath();
  d.move.applicationsDir = applicationsFolder().value_or(QString());
  d.move.trash = [](const QString& path) { return QFile::moveToTrash(path); };
  d.move.relaunch = [preferences](const QString& destination) {
    // The new copy reads the settings this one has just written.
    preferences->flush();
    relaunchApplication(destination);
  };
  d.singleInstance = !singleInstanceSkipped();
  d.quit = [] { QCoreApplication::quit(); };
  AppDelegate delegate(std::move(d));
  // Links the system opens arrive as events, from now on.
  app.installEventFilter(&delegate);

  QObject::connect(&app, &QGuiApplication::applicationStateChanged, &delegate, [&delegate](Qt::ApplicationState state) {
    if (state == Qt::ApplicationActive) delegate.applicationDidBecomeActive();
  });
  QObject::connect(&app, &QCoreApplication::aboutToQuit, &delegate,
                   [&delegate] { delegate.applicationWillTerminate(); });

  QStringList links = QCoreApplication::arguments().mid(1);
  if (!delegate.applicationDidFinishLaunching(links)) return 0;
  if (terminationRequested()) {
    delegate.applicationWillTerminate();
    return 0;
  }

  // The views: the menu-bar label opens the status panel; its first
  // appearance lets core code open the setup window, which then takes any
  // pairing link that arrived during launch.
  // For tests under a virtual display: one line per model change (with the
  // headline then shown), per status poll and per start or exit of the
  // relay child, each with the time in milliseconds.
  QFile trace(qEnvironmentVariable("QUILLPOST_APP_TRACE"));
  if (!trace.fileName().isEmpty() && trace.open(QIODevice::WriteOnly | QIODevice::Append)) {
    auto line = [&trace](const QString& text) {
      trace.write(QByteArray::number(QDateTime::currentMSecsSinceEpoch()) + ' ' + text.toUtf8() + '\n');
      trace.flush();
    };
    QObject::connect(&model, &AppModel::changed, &trace, [&model, line] {
      line(QStringLiteral("change ") + phaseHeadline(model.phase(), QDateTime::currentDateTime()));
    });
    QObject::connect(&model, &AppModel::statusPollStarted, &trace, [line] { line(QStringLiteral("poll")); });
    QObject::connect(&model.runner(), &RelayRunner::childStateChanged, &trace,
                     [&model, line] { line(QStringLiteral("relay pid %1").arg(model.runner().childPid())); });
  }

  const ViewHooks hooks = ViewHooks::standard(model.windowBridge());
  AppWindows windows(model, hooks);
  MenuBarLabel label(model, hooks, [&windows] { windows.installBridge(); });
  label.show();
  if (model.pairingRequest().pending()) openSetup(model.windowBridge());
  return QApplication::exec();
}
