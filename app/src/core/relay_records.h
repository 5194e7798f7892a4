#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QJsonValue>
#include <QList>
#include <QString>
#include <optional>

namespace quillpost {

// Today's counters as the tool reports them.
struct RelayToday {
  qint64 sent = 0;
  qint64 failed = 0;
  qint64 received = 0;
  bool operator==(const RelayToday&) const = default;
};

struct RelayDevice {
  QString id;
  QString name;
  bool operator==(const RelayDevice&) const = default;
};

// `relay status --json`. Defaults are the values of an absent key, so a
// default-constructed status is the application's state before any answer.
struct RelayStatus {
  bool paired = false;
  std::optional<QString> server;
  std::optional<RelayDevice> device;
  std::optional<QDateTime> lastSyncAt;
  RelayToday today;
  bool sendingEnabled = true;
  bool updateRequired = false;
  std::optional<QString> updateUrl;
  bool running = false;
  bool operator==(const RelayStatus&) const = default;
};

struct DoctorCheck {
  enum class Status { ok, warn, fail, info };
  QString id;
  Status status = Status::info;
  QString title;
  QString detail;
  std::optional<QString> fix;
  bool operator==(const DoctorCheck&) const = default;
};

// The word the tool uses for a check status ("ok", "warn", "fail", "info").
QString statusWord(DoctorCheck::Status s);

struct DoctorReport {
  QList<DoctorCheck> checks;
  qint64 problems = 0;

  // The first check with this id.
  [[nodiscard]] std::optional<DoctorCheck> check(const QString& id) const;
  bool operator==(const DoctorReport&) const = default;
};

// The tool's failure object {"ok":false,"error":{"code","message"}}.
struct RelayFailure {
  std::optional<QString> code;
  QString message;
};

// Decoders: none when the document is not the record (wrong shape, a key
// of the wrong type, a required key missing).
std::optional<RelayToday> decodeRelayToday(const QJsonValue& v);
std::optional<RelayDevice> decodeRelayDevice(const QJsonValue& v);
std::optional<RelayStatus> decodeRelayStatus(const QByteArray& bytes);
std::optional<DoctorReport> decodeDoctorReport(const QByteArray& bytes);
std::optional<RelayFailure> decodeRelayFailure(const QByteArray& bytes);
// The pair result {"device":{...}}: its device.
std::optional<RelayDevice> decodePairResult(const QByteArray& bytes);
// The unpair result has no fields: any well-formed JSON document is one.
bool decodeUnpairResult(const QByteArray& bytes);
// The tool's {"version":"…"}; none without a non-empty version text.
std::optional<QString> decodeToolVersion(const QByteArray& bytes);

}  // namespace quillpost
