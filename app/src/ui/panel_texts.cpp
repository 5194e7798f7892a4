#include "panel_texts.h"

#include <QLocale>
#include <QRegularExpression>

namespace quillpost {

namespace {

// The locale's short time of day without seconds: "14:05" or "2:05 PM".
// Some locales (C among them) put seconds into their short format.
QString shortTime(const QDateTime& at) {
  QString format = QLocale().timeFormat(QLocale::ShortFormat);
  format.remove(QRegularExpression(QStringLiteral("[:.]ss?")));
  return QLocale().toString(at.toLocalTime().time(), format);
}

}  // namespace

using Kind = RelayPhase::Kind;
using Attention = RelayPhase::Attention;

qint64 remainingCount(const std::optional<Batch>& batch) {
  if (!batch) return 0;
  return std::max<qint64>(0, batch->total - batch->done);
}

QString phaseSymbol(const RelayPhase& phase) {
  switch (phase.kind) {
    case Kind::sending:
      return QStringLiteral("paperplane.fill");
    case Kind::paused:
      return QStringLiteral("pause.circle");
    case Kind::attention:
      return QStringLiteral("exclamationmark.triangle");
    case Kind::idle:
    case Kind::starting:
      break;
  }
  return QStringLiteral("message");
}

QString phaseAccessibility(const RelayPhase& phase, qint64 remaining) {
  switch (phase.kind) {
    case Kind::sending:
      return QStringLiteral("Quillpost, sending, ") + QStringLiteral("%1 to go").arg(remaining);
    case Kind::paused:
      return QStringLiteral("Quillpost, paused");
    case Kind::attention:
      return QStringLiteral("Quillpost, needs attention");
    case Kind::idle:
    case Kind::starting:
      break;
  }
  return QStringLiteral("Quillpost, online");
}

ColorRole phaseColorRole(const RelayPhase& phase) {
  switch (phase.kind) {
    case Kind::idle:
      return ColorRole::success;
    case Kind::sending:
      return ColorRole::primary;
    case Kind::attention:
      return ColorRole::warning;
    case Kind::paused:
    case Kind::starting:
      break;
  }
  return ColorRole::text2;
}

QString ago(const QDateTime& time, const QDateTime& now) {
  const qint64 seconds = std::max<qint64>(0, time.secsTo(now));
  if (seconds < 60) return QStringLiteral("%1 s ago").arg(seconds);
  if (seconds < 3600) return QStringLiteral("%1 min ago").arg(seconds / 60);
  return shortTime(time);
}

QString phaseHeadline(const RelayPhase& phase, const QDateTime& now) {
  switch (phase.kind) {
    case Kind::idle:
      if (!phase.lastSync) return QStringLiteral("Online");
      return QStringLiteral("Online · last sync ") + ago(*phase.lastSync, now);
    case Kind::sending:
      return QStringLiteral("Sending %1 of %2").arg(std::min(phase.done + 1, phase.total)).arg(phase.total);
    case Kind::paused:
      return phase.byServer ? QStringLiteral("Paused for now") : QStringLiteral("Paused");
    case Kind::attention:
      switch (phase.attention) {
        case Attention::notPaired:
          return QStringLiteral("Not paired yet");
        case Attention::fullDiskAccess:
          return QStringLiteral("Needs Full Disk Access");
        case Attention::automation:
          return QStringLiteral("Needs permission for Messages");
        case Attention::updateRequired:
          return QStringLiteral("Update Quillpost");
        case Attention::relayStopped:
          return QStringLiteral("The relay stopped");
      }
      break;
    case Kind::starting:
      break;
  }
  return QStringLiteral("Starting…");
}

std::optional<QString> phaseDetail(const RelayPhase& phase) {
  switch (phase.kind) {
    case Kind::idle:
      return QStringLiteral("Texts go out from your iPhone's number as soon as they're queued.");
    case Kind::paused:
      return phase.byServer ? QStringLiteral("Quillpost has paused sending everywhere. It resumes by itself.")
                            : QStringLiteral("Nothing is sent until you resume. Texts wait on the server.");
    case Kind::attention:
      switch (phase.attention) {
        case Attention::notPaired:
          return QStringLiteral("Pair this Mac with a code from the dashboard.");
        case Attention::fullDiskAccess:
          return QStringLiteral("Quillpost reads replies and send errors from Messages' database.");
        case Attention::automation:
          return QStringLiteral("Allow Quillpost to use Messages so it can send.");
        case Attention::updateRequired:
          return QStringLiteral("This version is older than the server accepts, so sending has stopped.");
        case Attention::relayStopped:
          return phase.errorText;
      }
      break;
    case Kind::sending:
    case Kind::starting:
      break;
  }
  return std::nullopt;
}

std::optional<QString> phaseActionTitle(const RelayPhase& phase) {
  if (phase.kind != Kind::attention) return std::nullopt;
  switch (phase.attention) {
    case Attention::notPaired:
      return QStringLiteral("Pair this Mac");
    case Attention::updateRequired:
      return QStringLiteral("Download the update");
    default:
      break;
  }
  return QStringLiteral("Open Setup");
}

EventRowContent eventRowContent(const RelayEvent& e) {
  using K = RelayEvent::Kind;
  switch (e.kind) {
    case K::started:
      return {QStringLiteral("play.circle"), ColorRole::text2, QStringLiteral("Relay started")};
    case K::synced: {
      const qint64 jobs = e.jobs.value_or(0);
      QString text = jobs < 1    ? QStringLiteral("Synced · nothing to send")
                     : jobs == 1 ? QStringLiteral("Synced · 1 text to send")
                                 : QStringLiteral("Synced · %1 texts to send").arg(jobs);
      return {QStringLiteral("arrow.triangle.2.circlepath"), ColorRole::text2, text};
    }
    case K::sent:
      return {QStringLiteral("checkmark.circle.fill"), ColorRole::success, QStringLiteral("Text sent")};
    case K::failed: {
      QString reason = e.message ? *e.message : e.error ? *e.error : QStringLiteral("unknown reason");
      return {QStringLiteral("xmark.circle.fill"), ColorRole::danger, QStringLiteral("Not sent: ") + reason};
    }
    case K::received:
      return {QStringLiteral("arrow.down.circle.fill"), ColorRole::info, QStringLiteral("Reply received")};
    case K::paused:
      return {QStringLiteral("pause.circle"), ColorRole::text2, QStringLiteral("Paused")};
    case K::resumed:
      return {QStringLiteral("play.circle"), ColorRole::text2, QStringLiteral("Resumed")};
    case K::updateRequired:
      return {QStringLiteral("arrow.down.app"), ColorRole::warning, QStringLiteral("Update required")};
    case K::unpaired:
      return {QStringLiteral("link.badge.plus"), ColorRole::warning,
              QStringLiteral("This Mac was removed from the account")};
    case K::error:
      return {QStringLiteral("exclamationmark.triangle.fill"), ColorRole::danger,
              e.message.value_or(QStringLiteral("Relay error"))};
    case K::unknown:
      break;
  }
  return {QStringLiteral("exclamationmark.triangle.fill"), ColorRole::text2, QStringLiteral("Relay update")};
}

QString eventRowText(const RelayEvent& event) {
  QString text = eventRowContent(event).text;
  if (event.repeats > 1) text += QStringLiteral(" ×%1").arg(event.repeats);
  return text;
}

QString eventTime(const QDateTime& at) { return shortTime(at); }

}  // namespace quillpost
