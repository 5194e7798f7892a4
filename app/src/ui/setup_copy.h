#pragma once

#include <QString>
#include <optional>

#include "messages_permission.h"
#include "palette.h"
#include "relay_records.h"

namespace quillpost {

using CheckStatus = std::optional<DoctorCheck::Status>;

// How a checklist row shows its state.
struct CheckState {
  QString symbol;
  ColorRole color;
  QString label;  // for assistive technology: "Done", "To do", ...
};
CheckState checkState(CheckStatus status);

// The texts of the setup window's rows.
namespace SetupCopy {
QString fullDiskAccess(const std::optional<DoctorCheck>& chatdb);
QString automation(MessagesPermission permission);
QString forwarding(const std::optional<DoctorCheck>& forwarding, bool chatdbFailed);
// `server` is the relay's server address, or the default one.
QString server(const std::optional<DoctorCheck>& check, const QString& server);
// The row title of a check outside the five main ones.
QString title(const DoctorCheck& check);
// The summary's result for a problem count.
QString summary(qint64 problems);
// The summary's result for the last doctor run: "Everything checks out." only
// when a report came and counts no problem. `notRun` is why the checks could
// not run, if they could not.
struct Summary {
  QString text;
  bool passed = false;
};
Summary summary(const DoctorReport& report, const std::optional<QString>& notRun);
}  // namespace SetupCopy

// The Messages row's state: granted is done, denied is to do, the rest unknown.
CheckStatus messagesCheckStatus(MessagesPermission permission);

// Whether `id` is one of the five checks with rows of their own.
bool isMainCheck(const QString& id);

}  // namespace quillpost
