#pragma once

#include <QString>
#include <QUrl>

namespace quillpost {

// The privacy panes of System Settings.
inline constexpr const char* kFullDiskAccessSettings =
    "x-apple.systempreferences:com.apple.preference.security?Privacy_AllFiles";
inline constexpr const char* kAutomationSettings =
    "x-apple.systempreferences:com.apple.preference.security?Privacy_Automation";

// Whether this system can open System Settings addresses at all.
bool systemSettingsAvailable();

// Opens a web address in the default browser, or a System Settings address
// where there is one; elsewhere a System Settings address is logged as not
// available and false is returned, so the caller can show it instead.
bool openAddress(const QUrl& url);

// The text a view shows when an address could not be opened here.
QString unavailableAddressText(const QUrl& url);

}  // namespace quillpost
