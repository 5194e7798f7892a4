#pragma once

#include <QString>
#include <QThreadPool>
#include <QVariant>
#include <memory>
#include <optional>

#include "messages_permission.h"
#include "simulated_messages.h"

namespace quillpost {

// The application's user defaults. A key never written reads false or empty.
class Preferences {
 public:
  virtual ~Preferences() = default;
  virtual bool boolValue(const QString& key) = 0;
  virtual void setBool(const QString& key, bool value) = 0;
  virtual QString stringValue(const QString& key) = 0;
  virtual void setString(const QString& key, const QString& value) = 0;
};

inline constexpr const char* kPausedKey = "paused";
inline constexpr const char* kLoginItemDecidedKey = "loginItemDecided";
inline constexpr const char* kMovedToApplicationsAskedKey = "movedToApplicationsAsked";

// The application's and its tool's versions when last seen, and when the
// relay last ran to ask the server whether an update is still required.
inline constexpr const char* kVersionsSeenKey = "versionsSeen";
inline constexpr const char* kUpdateCheckedAtKey = "updateCheckedAt";

// QSettings in the application's standard place. The stored values are read
// once, when this is made; writes go to the file on a thread of their own,
// in order, so the caller never waits for the file or its lock.
class SettingsPreferences final : public Preferences {
 public:
  SettingsPreferences();
  // Waits a bounded time for writes still under way.
  ~SettingsPreferences() override;
  bool boolValue(const QString& key) override;
  void setBool(const QString& key, bool value) override;
  QString stringValue(const QString& key) override;
  void setString(const QString& key, const QString& value) override;
  // Waits a bounded time until every write is in the file (before another
  // copy of the application reads it).
  void flush();

 private:
  void store(const QString& key, const QVariant& value);

  QVariantMap values_;
  std::unique_ptr<QThreadPool> writer_;
};

// Where the login item stands, as the system reports it. Only `enabled`
// starts the application at login: `requiresApproval` is registered but waits
// for the user in the system's settings (or the user switched it off there),
// and `notFound` means the system has no record of it.
enum class LoginItemState { enabled, disabled, requiresApproval, notFound };

// Starting the application at login. Register and unregister give the
// system's error text on failure.
class LoginItem {
 public:
  virtual ~LoginItem() = default;
  virtual LoginItemState state() = 0;
  virtual std::optional<QString> registerItem() = 0;
  virtual std::optional<QString> unregisterItem() = 0;
  // Opens the system's settings where the user approves login items.
  // Systems without such a place do nothing.
  virtual void openSystemSettings() {}

  bool isEnabled() { return state() == LoginItemState::enabled; }
};

// An XDG autostart entry: registering writes it, unregistering removes it.
class XdgAutostartLoginItem final : public LoginItem {
 public:
  // `autostartDir` is usually $XDG_CONFIG_HOME/autostart.
  XdgAutostartLoginItem(QString autostartDir, QString executable);
  // Enabled while the entry is there and not hidden; disabled otherwise.
  LoginItemState state() override;
  std::optional<QString> registerItem() override;
  std::optional<QString> unregisterItem() override;
  [[nodiscard]] QString entryPath() const;

  // $XDG_CONFIG_HOME/autostart, or ~/.config/autostart.
  static QString defaultAutostartDir();

 private:
  QString dir_;
  QString executable_;
};

// The system's display accessibility settings, as the user set them.
struct DisplayAccessibility {
  bool increaseContrast = false;  // draw in the high-contrast appearances
  bool reduceMotion = false;      // changes take effect without animation
};

// What this build's system answers; the override when one is set.
DisplayAccessibility displayAccessibility();
// Sets the answers (tests, screenshots); none returns to the system's.
void setDisplayAccessibilityOverride(std::optional<DisplayAccessibility> answers);
// The system's own answers; each platform's file defines it.
DisplayAccessibility systemDisplayAccessibility();

// How this system's menu-bar (tray) item behaves.
struct TrayItemTraits {
  // The item carries a context menu. Not on a Mac: there every click on an
  // item with a menu opens the menu, and the panel could never open.
  bool contextMenu = true;
  // The item can show text beside its icon (a Mac, through its own layer),
  // so the count needs no badge drawn into the icon.
  bool textBesideIcon = false;
};

// What this build's system answers; the override when one is set.
TrayItemTraits trayItemTraits();
// Sets the answers (tests); none returns to the system's.
void setTrayItemTraitsOverride(std::optional<TrayItemTraits> answers);

// Brings the application forward: its key window, or when none is active its
// frontmost visible window, raised and activated. Does nothing without a
// graphical application or a visible window.
void activateApplication();
// The window part of activateApplication, in Qt alone.
void raiseFrontWindow();

// Starts a new copy of the application from the bundle at `bundlePath` while
// this one still runs (after "Move to Applications"). False when it could
// not be started.
bool relaunchApplication(const QString& bundlePath);

// The platform's own pieces for this build.
std::unique_ptr<LoginItem> makeLoginItem(const QString& executable);
std::unique_ptr<MessagesSystem> makeMessagesSystem();

}  // namespace quillpost
