#include "setup_copy.h"

#include <QUrl>

namespace quillpost {

using S = DoctorCheck::Status;

CheckState checkState(CheckStatus status) {
  if (status == S::ok) return {QStringLiteral("checkmark.circle.fill"), ColorRole::success, QStringLiteral("Done")};
  if (status == S::warn)
    return {QStringLiteral("exclamationmark.circle.fill"), ColorRole::warning, QStringLiteral("Needs a look")};
  if (status == S::fail) return {QStringLiteral("xmark.circle.fill"), ColorRole::danger, QStringLiteral("To do")};
  return {QStringLiteral("circle.dashed"), ColorRole::text3, QStringLiteral("Not checked yet")};
}

namespace SetupCopy {

QString fullDiskAccess(const std::optional<DoctorCheck>& chatdb) {
  if (chatdb && chatdb->status == S::ok) return QStringLiteral("Quillpost can read replies and send errors.");
  return QStringLiteral("Lets Quillpost read replies and send errors from Messages. It reads nothing else.");
}

QString automation(MessagesPermission permission) {
  switch (permission) {
    case MessagesPermission::granted:
      return QStringLiteral("Quillpost can send through Messages.");
    case MessagesPermission::denied:
      return QStringLiteral("Turn on Messages under Quillpost.");
    case MessagesPermission::notConfirmed:
    case MessagesPermission::unknown:
      break;
  }
  // Without a prompt macOS gives the same answer before the first question
  // and after a refusal, so this names both ways to a yes.
  return QStringLiteral(
      "Not confirmed yet. Click the button to ask, or turn on Messages under "
      "Quillpost in System Settings › Privacy & Security › Automation.");
}

QString forwarding(const std::optional<DoctorCheck>& forwarding, bool chatdbFailed) {
  if (chatdbFailed) return QStringLiteral("Quillpost can check this once it has Full Disk Access.");
  if (forwarding && forwarding->status == S::ok) return QStringLiteral("Texts from your iPhone reach this Mac.");
  if (forwarding && (forwarding->status == S::warn || forwarding->status == S::fail))
    return QStringLiteral("No SMS has reached this Mac lately. Turn on forwarding on your iPhone.");
  return QStringLiteral("Quillpost can't tell yet. It knows once a text arrives.");
}

QString server(const std::optional<DoctorCheck>& check, const QString& server) {
  const QUrl url(server);
  const QString host = url.isValid() && !url.host().isEmpty() ? url.host() : server;
  if (check && check->status == S::fail)
    return QStringLiteral("Can't reach ") + host + QStringLiteral(". Check this Mac's connection.");
  if (check && check->status == S::warn)
    return host + QStringLiteral(" answered slowly or with a warning. See Details.");
  return host;
}

QString title(const DoctorCheck& check) {
  static const QList<QPair<QString, QString>> titles = {
      {QStringLiteral("macos"), QStringLiteral("macOS")},
      {QStringLiteral("messages"), QStringLiteral("Messages app")},
      {QStringLiteral("sqlite3"), QStringLiteral("Database tool")},
      {QStringLiteral("applescript"), QStringLiteral("Messages script")},
      {QStringLiteral("version"), QStringLiteral("Quillpost version")},
      {QStringLiteral("sending"), QStringLiteral("Sending")},
      {QStringLiteral("relay"), QStringLiteral("Relay")},
      {QStringLiteral("launchagent"), QStringLiteral("Command-line relay")},
  };
  for (const auto& [id, text] : titles)
    if (id == check.id) return text;
  return check.title;
}

QString summary(qint64 problems) {
  if (problems == 0) return QStringLiteral("Everything checks out.");
  if (problems == 1) return QStringLiteral("1 thing to fix");
  return QStringLiteral("%1 things to fix").arg(problems);
}

Summary summary(const DoctorReport& report, const std::optional<QString>& notRun) {
  if (notRun) return {QStringLiteral("Not checked: ") + *notRun, false};
  if (report.checks.isEmpty()) return {QStringLiteral("Not checked yet"), false};
  return {summary(report.problems), report.problems == 0};
}

}  // namespace SetupCopy

CheckStatus messagesCheckStatus(MessagesPermission permission) {
  switch (permission) {
    case MessagesPermission::granted:
      return S::ok;
    case MessagesPermission::denied:
      return S::fail;
    case MessagesPermission::notConfirmed:
    case MessagesPermission::unknown:
      break;
  }
  return S::info;
}

bool isMainCheck(const QString& id) {
  return id == QLatin1String("chatdb") || id == QLatin1String("automation") || id == QLatin1String("forwarding") ||
         id == QLatin1String("pairing") || id == QLatin1String("server");
}

}  // namespace quillpost
