#pragma once

#include <QDateTime>
#include <QString>
#include <QUrl>
#include <functional>

namespace quillpost {

struct OpenWindowBridge;

// What the views reach outside the model for. The defaults are the real
// application's; tests and the screenshot tool replace them.
struct ViewHooks {
  // Now, for the "ago" texts.
  std::function<QDateTime()> now = [] { return QDateTime::currentDateTime(); };
  // Opens a web or System Settings address; false when this system cannot.
  std::function<bool(const QUrl&)> openAddress;
  // Opens a window by identifier ("setup") and brings the application forward.
  std::function<void(const QString&)> openWindow;
  // Ends the application (after the relay has been told to stop).
  std::function<void()> quit;
  // Whether the command-line relay's LaunchAgent file exists now.
  std::function<bool()> launchAgentExists;
  // Puts plain text on the clipboard.
  std::function<void(const QString&)> copyText;
  // Asks before a destructive step: title, message, the confirming button.
  std::function<bool(const QString&, const QString&, const QString&)> confirm;
  // The application bundle (…/Quillpost.app).
  QString bundlePath;
  // The application's short version ("CFBundleShortVersionString").
  QString shortVersion;

  // The hooks of the running application; windows open through `windows`,
  // which outlives the hooks.
  static ViewHooks standard(const OpenWindowBridge& windows);
};

}  // namespace quillpost
