/*
 * Turns lines of the relay's event stream into RelayEvent values and decides which of them read
 * alike in the feed. One table serves both directions, from the tool's word to the kind and back.
 * Decoding is tolerant: only a line that is no JSON object or lacks a text "event" is dropped.
 */
#include "relay_event.h"

#include <QJsonObject>
#include <algorithm>
#include <array>
#include <utility>

#include "json_read.h"

namespace quillpost {

namespace {

// A new kind needs a row here, or its word decodes as `unknown` and kindName() answers "unknown"
// for it.
constexpr std::array<std::pair<const char*, RelayEvent::Kind>, 11> kKinds{{
    {"started", RelayEvent::Kind::started},
    {"synced", RelayEvent::Kind::synced},
    {"sent", RelayEvent::Kind::sent},
    {"failed", RelayEvent::Kind::failed},
    {"received", RelayEvent::Kind::received},
    {"paused", RelayEvent::Kind::paused},
    {"resumed", RelayEvent::Kind::resumed},
    {"update_required", RelayEvent::Kind::updateRequired},
    {"unpaired", RelayEvent::Kind::unpaired},
    {"error", RelayEvent::Kind::error},
    {"unknown", RelayEvent::Kind::unknown},
}};

// A value of another type counts as absent, so one odd detail does not cost the whole line.
std::optional<QString> optionalText(const QJsonObject& o, const char* key) {
  QJsonValue v = o.value(QLatin1String(key));
  if (!v.isString()) return std::nullopt;
  return v.toString();
}

}  // namespace

QString kindName(RelayEvent::Kind kind) {
  for (const auto& [name, k] : kKinds)
    if (k == kind) return QString::fromLatin1(name);
  return QStringLiteral("unknown");
}

RelayEvent RelayEvent::make(Kind kind, const QDateTime& now) {
  RelayEvent e;
  e.id = QUuid::createUuid();
  e.kind = kind;
  e.at = now;
  return e;
}

// The id and time are left out, as they differ between events that read the same.
bool sameFeedLine(const RelayEvent& a, const RelayEvent& b) {
  using K = RelayEvent::Kind;
  if (a.kind != b.kind) return false;
  switch (a.kind) {
    case K::synced: {
      // Every count below one reads "nothing to send".
      auto jobs = [](const RelayEvent& e) { return std::max<qint64>(e.jobs.value_or(0), 0); };
      // No count, 0 and -1 all compare as 0, while 2 and 3 stay different lines.
      return jobs(a) == jobs(b);
    }
    case K::failed: {
      // The message wins over the error code; the code only counts where there is no message.
      auto reason = [](const RelayEvent& e) { return e.message ? e.message : e.error; };
      return reason(a) == reason(b);
    }
    case K::error:
      return a.message == b.message;
    default:
      return true;
  }
}

std::optional<RelayEvent> decodeRelayEvent(const QByteArray& line, const QDateTime& now) {
  std::optional<QJsonValue> parsed = parseJsonLenient(line);
  if (!parsed || !parsed->isObject()) return std::nullopt;
  QJsonObject o = parsed->toObject();
  QJsonValue name = o.value(QLatin1String("event"));
  if (!name.isString()) return std::nullopt;

  // The kind stays `unknown` when no table row matches, so events with a new name still come
  // through.
  RelayEvent e = RelayEvent::make(RelayEvent::Kind::unknown, now);
  QString text = name.toString();
  for (const auto& [word, k] : kKinds)
    if (text == QLatin1String(word)) e.kind = k;
  if (std::optional<QString> at = optionalText(o, "at"))
    if (std::optional<QDateTime> t = parseInternetTime(*at)) e.at = *t;
  e.jobs = integerValue(o.value(QLatin1String("jobs")));
  e.messageID = optionalText(o, "id");
  e.error = optionalText(o, "error");
  e.message = optionalText(o, "message");
  e.updateUrl = optionalText(o, "updateUrl");
  return e;
}

}  // namespace quillpost
