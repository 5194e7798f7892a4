#include "messages_permission.h"

namespace quillpost {

QString permissionName(MessagesPermission p) {
  switch (p) {
    case MessagesPermission::granted:
      return QStringLiteral("granted");
    case MessagesPermission::notConfirmed:
      return QStringLiteral("notConfirmed");
    case MessagesPermission::denied:
      return QStringLiteral("denied");
    case MessagesPermission::unknown:
      return QStringLiteral("unknown");
  }
  return QStringLiteral("unknown");
}

MessagesPermission permissionFromStatus(int status) {
  switch (status) {
    case AppleEventStatus::permitted:
      return MessagesPermission::granted;
    case AppleEventStatus::notPermitted:
      return MessagesPermission::denied;
    case AppleEventStatus::wouldRequireUserConsent:
      return MessagesPermission::notConfirmed;
    default:
      return MessagesPermission::unknown;
  }
}

MessagesPermission MessagesSystem::ask() {
  int status = determineStatus(true);
  if (status == AppleEventStatus::processNotFound) {
    if (std::optional<QString> location = locate()) {
      openHidden(*location);
      status = determineStatus(true);
    }
  }
  return permissionFromStatus(status);
}

}  // namespace quillpost
