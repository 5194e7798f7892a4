#pragma once

#include <QString>
#include <optional>

namespace quillpost {

// The user's consent for Quillpost to control Messages. Only `granted` is
// fine. `notConfirmed` is the system's "would need the user's consent": asked
// without a prompt, macOS gives it both before the first prompt and after the
// user refused one, so it never means the user has not said no.
enum class MessagesPermission { granted, notConfirmed, denied, unknown };

// "granted", "notConfirmed", "denied" or "unknown".
QString permissionName(MessagesPermission p);

// What AEDeterminePermissionToAutomateTarget returns (its header, AppleEvents.h).
namespace AppleEventStatus {
inline constexpr int permitted = 0;                    // noErr
inline constexpr int notPermitted = -1743;             // errAEEventNotPermitted
inline constexpr int wouldRequireUserConsent = -1744;  // errAEEventWouldRequireUserConsent
inline constexpr int processNotFound = -600;           // procNotFound: the target isn't running
}  // namespace AppleEventStatus

// 0 granted, -1743 denied, -1744 not confirmed; -600 (Messages not running)
// and anything else unknown.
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
  // The user's question: when Messages is not running to be asked, opens
  // it hidden and asks once more. Blocks like `determineStatus`.
  MessagesPermission ask();
};

}  // namespace quillpost
