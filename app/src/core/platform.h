#pragma once

#include "messages_permission.h"
#include "simulated_messages.h"

#include <QString>

#include <memory>
#include <optional>

namespace quillpost {

// The application's true/false user defaults. A key never written reads false.
class Preferences {
public:
    virtual ~Preferences() = default;
    virtual bool boolValue(const QString& key) = 0;
    virtual void setBool(const QString& key, bool value) = 0;
};

inline constexpr const char* kPausedKey = "paused";
inline constexpr const char* kLoginItemDecidedKey = "loginItemDecided";
inline constexpr const char* kMovedToApplicationsAskedKey = "movedToApplicationsAsked";

// QSettings in the application's standard place.
class SettingsPreferences final : public Preferences {
public:
    bool boolValue(const QString& key) override;
    void setBool(const QString& key, bool value) override;
};

// Starting the application at login. Register and unregister give the
// system's error text on failure.
class LoginItem {
public:
    virtual ~LoginItem() = default;
    virtual bool isEnabled() = 0;
    virtual std::optional<QString> registerItem() = 0;
    virtual std::optional<QString> unregisterItem() = 0;
};

// An XDG autostart entry: registering writes it, unregistering removes it.
class XdgAutostartLoginItem final : public LoginItem {
public:
    // `autostartDir` is usually $XDG_CONFIG_HOME/autostart.
    XdgAutostartLoginItem(QString autostartDir, QString executable);
    bool isEnabled() override;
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

// The platform's own pieces for this build.
std::unique_ptr<LoginItem> makeLoginItem(const QString& executable);
std::unique_ptr<MessagesSystem> makeMessagesSystem();

}  // namespace quillpost
