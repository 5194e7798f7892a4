// The platform's pieces on systems other than macOS: an XDG autostart entry,
// the simulated Mac's Messages, and Qt alone for windows and launching.
#include <QProcess>

#include "platform.h"

namespace quillpost {

// Neither setting has a desktop-wide answer that Qt 6.4 can read here.
DisplayAccessibility systemDisplayAccessibility() { return {}; }

std::unique_ptr<LoginItem> makeLoginItem(const QString& executable) {
  return std::make_unique<XdgAutostartLoginItem>(XdgAutostartLoginItem::defaultAutostartDir(), executable);
}

std::unique_ptr<MessagesSystem> makeMessagesSystem() {
  return std::make_unique<SimulatedMessages>(qEnvironmentVariable("QUILLPOST_SYSTEM_ROOT"));
}

void activateApplication() { raiseFrontWindow(); }

bool relaunchApplication(const QString& bundlePath) {
  return QProcess::startDetached(bundlePath + QStringLiteral("/Contents/MacOS/Quillpost"), {});
}

}  // namespace quillpost
