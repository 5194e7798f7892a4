#pragma once

#include <QString>

#include <optional>

namespace quillpost {

// The user's consent for Quillpost to control Messages.
enum class MessagesPermission { granted, notAsked, denied, unknown };

// "granted", "notAsked", "denied" or "unknown".
QString permissionName(MessagesPermission p);

// The Apple Event permission status: 0 granted, -1743 denied, -1744 not
// asked yet; anything else unknown.
MessagesPermission permissionFromStatus(int status);

inline constexpr const char* kMessagesBundleID = "com.apple.MobileSMS";

// The system's four answers about Messages. The Mac answers them with
// AppKit and Apple Events; other systems with a stand-in.
class MessagesSystem {
public:
    virtual ~MessagesSystem() = default;
    // Whether Messages runs now.
    virtual bool isRunning() = 0;
    // Where Messages is installed, if it is.
    virtual std::optional<QString> locate() = 0;
    // Opens Messages hidden and without focus; blocks until the system has
    // answered. Failures are not reported (callers ignore them).
    virtual void openHidden(const QString& location) = 0;
    // The permission status for any event to Messages; with `ask` the system
    // may prompt and wait for the user. Blocks: never call on the main thread.
    virtual int determineStatus(bool ask) = 0;

    // One question to the system, mapped to a case.
    MessagesPermission determine(bool ask) { return permissionFromStatus(determineStatus(ask)); }
};

}  // namespace quillpost
