/*
 * Decodes the tool's JSON documents into plain records, or into none when a document does not fit.
 * The byte decoders parse the document first, then read its keys and pass nested objects to the
 * decoders for devices, counters and checks. A nested part that is present but malformed rejects
 * the whole document, while an absent one leaves the default. The functions share no state, so
 * they can be called in any order.
 */
#include "relay_records.h"

#include <QJsonArray>
#include <QJsonObject>

#include "json_read.h"

namespace quillpost {

QString statusWord(DoctorCheck::Status s) {
  switch (s) {
    case DoctorCheck::Status::ok:
      return QStringLiteral("ok");
    case DoctorCheck::Status::warn:
      return QStringLiteral("warn");
    case DoctorCheck::Status::fail:
      return QStringLiteral("fail");
    case DoctorCheck::Status::info:
      return QStringLiteral("info");
  }
  return QStringLiteral("info");
}

// Ids need not be unique: two checks sent without id and name both get "check", and the first one
// in the list is returned.
std::optional<DoctorCheck> DoctorReport::check(const QString& id) const {
  for (const DoctorCheck& c : checks)
    if (c.id == id) return c;
  return std::nullopt;
}

std::optional<RelayToday> decodeRelayToday(const QJsonValue& v) {
  if (!v.isObject()) return std::nullopt;
  QJsonObject o = v.toObject();
  std::optional<qint64> sent, failed, received;
  // A missing counter becomes 0 below, but one of the wrong type rejects the object.
  if (!readInt(o, "sent", sent) || !readInt(o, "failed", failed) || !readInt(o, "received", received))
    return std::nullopt;
  return RelayToday{sent.value_or(0), failed.value_or(0), received.value_or(0)};
}

std::optional<RelayDevice> decodeRelayDevice(const QJsonValue& v) {
  if (!v.isObject()) return std::nullopt;
  QJsonObject o = v.toObject();
  std::optional<QString> id, name;
  // Both keys are required, so a device without a name is no device.
  if (!readText(o, "id", id) || !readText(o, "name", name) || !id || !name) return std::nullopt;
  return RelayDevice{*id, *name};
}

namespace {

std::optional<QJsonObject> parseObject(const QByteArray& bytes) {
  std::optional<QJsonValue> v = parseJsonLenient(bytes);
  if (!v || !v->isObject()) return std::nullopt;
  return v->toObject();
}

// An explicit null counts as absent, so "device":null means no device rather than a malformed one.
bool present(const QJsonObject& o, const char* key) {
  QJsonValue v = o.value(QLatin1String(key));
  return !v.isUndefined() && !v.isNull();
}

std::optional<DoctorCheck> decodeDoctorCheck(const QJsonValue& v) {
  if (!v.isObject()) return std::nullopt;
  QJsonObject o = v.toObject();
  std::optional<QString> id, name, title, detail, fix;
  if (!readText(o, "id", id) || !readText(o, "name", name) || !readText(o, "title", title) ||
      !readText(o, "detail", detail) || !readText(o, "fix", fix))
    return std::nullopt;
  DoctorCheck c;
  // A check without an id is still kept: {"name":"Disk"} gets the id "disk", the title "Disk" and,
  // having no status, the status info.
  c.id = id ? *id : (name ? name->toLower() : QStringLiteral("check"));
  QJsonValue s = o.value(QLatin1String("status"));
  // A missing, non-text or unfamiliar status ends as info, which the problem count in
  // decodeDoctorReport leaves out.
  QString word = s.isString() ? s.toString() : QString();
  if (word == QLatin1String("ok"))
    c.status = DoctorCheck::Status::ok;
  else if (word == QLatin1String("warn"))
    c.status = DoctorCheck::Status::warn;
  else if (word == QLatin1String("fail"))
    c.status = DoctorCheck::Status::fail;
  else
    c.status = DoctorCheck::Status::info;
  c.title = title ? *title : (name ? *name : c.id);
  c.detail = detail.value_or(QString());
  c.fix = fix;
  return c;
}

}  // namespace

// An empty object {} passes and gives the default status. That is why decodeToolOutput looks for a
// failure object before it calls this decoder.
std::optional<RelayStatus> decodeRelayStatus(const QByteArray& bytes) {
  std::optional<QJsonObject> parsed = parseObject(bytes);
  if (!parsed) return std::nullopt;
  const QJsonObject& o = *parsed;
  RelayStatus s;
  if (!readBool(o, "paired", s.paired) || !readText(o, "server", s.server) ||
      !readBool(o, "sendingEnabled", s.sendingEnabled) || !readBool(o, "updateRequired", s.updateRequired) ||
      !readText(o, "updateUrl", s.updateUrl) || !readBool(o, "running", s.running))
    return std::nullopt;
  if (present(o, "device")) {
    s.device = decodeRelayDevice(o.value(QLatin1String("device")));
    // Without this, a malformed device would look the same as no device at all.
    if (!s.device) return std::nullopt;
  }
  if (present(o, "today")) {
    std::optional<RelayToday> t = decodeRelayToday(o.value(QLatin1String("today")));
    if (!t) return std::nullopt;
    s.today = *t;
  }
  // A bad time only loses the time; the rest of the status still counts.
  QJsonValue last = o.value(QLatin1String("lastSyncAt"));
  if (last.isString()) s.lastSyncAt = parseInternetTime(last.toString());
  return s;
}

std::optional<DoctorReport> decodeDoctorReport(const QByteArray& bytes) {
  std::optional<QJsonObject> parsed = parseObject(bytes);
  if (!parsed) return std::nullopt;
  const QJsonObject& o = *parsed;
  DoctorReport r;
  if (present(o, "checks")) {
    QJsonValue list = o.value(QLatin1String("checks"));
    if (!list.isArray()) return std::nullopt;
    for (const QJsonValue& item : list.toArray()) {
      std::optional<DoctorCheck> c = decodeDoctorCheck(item);
      // One malformed check rejects the report, so a shortened list is not shown as if it were
      // complete.
      if (!c) return std::nullopt;
      r.checks.append(*c);
    }
  }
  std::optional<qint64> problems;
  if (!readInt(o, "problems", problems)) return std::nullopt;
  // The tool's own count wins, even a 0 beside failed checks. Without one, only `fail` counts: ok,
  // warn, fail, fail gives 2.
  if (problems) {
    r.problems = *problems;
  } else {
    for (const DoctorCheck& c : r.checks)
      if (c.status == DoctorCheck::Status::fail) ++r.problems;
  }
  return r;
}

// The message is required and the code optional. "ok" is not looked at here; explicitFailure()
// checks it where that matters.
std::optional<RelayFailure> decodeRelayFailure(const QByteArray& bytes) {
  std::optional<QJsonObject> parsed = parseObject(bytes);
  if (!parsed) return std::nullopt;
  QJsonValue e = parsed->value(QLatin1String("error"));
  if (!e.isObject()) return std::nullopt;
  QJsonObject eo = e.toObject();
  RelayFailure f;
  std::optional<QString> message;
  if (!readText(eo, "code", f.code) || !readText(eo, "message", message) || !message) return std::nullopt;
  f.message = *message;
  return f;
}

std::optional<RelayDevice> decodePairResult(const QByteArray& bytes) {
  std::optional<QJsonObject> parsed = parseObject(bytes);
  if (!parsed) return std::nullopt;
  // A missing "device" gives an undefined value, which decodeRelayDevice turns away as no object.
  return decodeRelayDevice(parsed->value(QLatin1String("device")));
}

bool decodeUnpairResult(const QByteArray& bytes) { return parseJsonLenient(bytes).has_value(); }

std::optional<QString> decodeToolVersion(const QByteArray& bytes) {
  std::optional<QJsonValue> v = parseJsonLenient(bytes);
  if (!v || !v->isObject()) return std::nullopt;
  std::optional<QString> version;
  // An empty version text is refused like a missing one, so a caller that gets a value has text to
  // show.
  if (!readText(v->toObject(), "version", version) || !version || version->isEmpty()) return std::nullopt;
  return version;
}

}  // namespace quillpost
