#include "open_address.h"

#include <QApplication>
#include <QClipboard>
#include <QDesktopServices>
#include <QFile>
#include <QLoggingCategory>
#include <QMessageBox>
#include <QPushButton>

#include "app_model.h"
#include "bundle.h"
#include "confirm_box.h"
#include "pairing.h"
#include "view_hooks.h"

namespace quillpost {

namespace {

Q_LOGGING_CATEGORY(lcViews, "quillpost.views")

bool isSystemSettings(const QUrl& url) { return url.scheme() == QLatin1String("x-apple.systempreferences"); }

}  // namespace

bool systemSettingsAvailable() {
#ifdef Q_OS_MACOS
  return true;
#else
  return false;
#endif
}

bool openAddress(const QUrl& url) {
  if (isSystemSettings(url) && !systemSettingsAvailable()) {
    qCInfo(lcViews).noquote() << "System Settings is not available on this system:" << url.toString();
    return false;
  }
  return QDesktopServices::openUrl(url);
}

QString unavailableAddressText(const QUrl& url) {
  return QStringLiteral("System Settings isn't available on this system. On a Mac this opens %1").arg(url.toString());
}

ViewHooks ViewHooks::standard(const OpenWindowBridge& windows) {
  ViewHooks hooks;
  hooks.openAddress = [](const QUrl& url) { return quillpost::openAddress(url); };
  hooks.openWindow = [&windows](const QString& id) { windows.show(id); };
  hooks.quit = [] { QCoreApplication::quit(); };
  hooks.launchAgentExists = [] { return QFile::exists(AppModel::launchAgentPath()); };
  hooks.copyText = [](const QString& text) {
    if (QClipboard* clipboard = QGuiApplication::clipboard()) clipboard->setText(text);
  };
  hooks.confirm = [](const QString& title, const QString& message, const QString& confirm) {
    QMessageBox box;
    QPushButton* yes = setUpConfirmation(box, title, message, confirm);
    box.exec();
    return box.clickedButton() == yes;
  };
  hooks.bundlePath = bundlePathFor(QCoreApplication::applicationDirPath());
  hooks.shortVersion = bundleShortVersion(hooks.bundlePath).value_or(QCoreApplication::applicationVersion());
  return hooks;
}

}  // namespace quillpost
