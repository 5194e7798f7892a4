#include "messages_permission.h"

namespace quillpost {

QString permissionName(MessagesPermission p) {
    switch (p) {
        case MessagesPermission::granted: return QStringLiteral("granted");
        case MessagesPermission::notAsked: return QStringLiteral("notAsked");
        case MessagesPermission::denied: return QStringLiteral("denied");
        case MessagesPermission::unknown: return QStringLiteral("unknown");
    }
    return QStringLiteral("unknown");
}

MessagesPermission permissionFromStatus(int status) {
    switch (status) {
        case 0: return MessagesPermission::granted;
        case -1743: return MessagesPermission::denied;
        case -1744: return MessagesPermission::notAsked;
        default: return MessagesPermission::unknown;
    }
}

}  // namespace quillpost
