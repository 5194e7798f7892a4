#include <QtGlobal>

#include "platform.h"

namespace quillpost {

namespace {

std::optional<TrayItemTraits>& override() {
  static std::optional<TrayItemTraits> answers;
  return answers;
}

TrayItemTraits systemTrayItemTraits() {
#ifdef Q_OS_MACOS
  // Text beside the icon needs the status item's own title, which Qt's tray
  // item does not expose; until something sets it, the badge shows the count.
  return {.contextMenu = false, .textBesideIcon = false};
#else
  return {};
#endif
}

}  // namespace

TrayItemTraits trayItemTraits() {
  if (const std::optional<TrayItemTraits>& set = override()) return *set;
  return systemTrayItemTraits();
}

void setTrayItemTraitsOverride(std::optional<TrayItemTraits> answers) { override() = answers; }

}  // namespace quillpost
