#include "json_read.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QRegularExpression>
#include <cmath>

namespace quillpost {

std::optional<QJsonValue> parseJsonLenient(const QByteArray& bytes) {
  // QJsonDocument takes only objects and arrays at the top; a one-element
  // array around the text lets scalars through and rejects lists of values.
  QByteArray wrapped = "[" + QString::fromUtf8(bytes).toUtf8() + "\n]";
  QJsonParseError err{};
  QJsonDocument doc = QJsonDocument::fromJson(wrapped, &err);
  if (err.error != QJsonParseError::NoError || !doc.isArray()) return std::nullopt;
  QJsonArray arr = doc.array();
  if (arr.size() != 1) return std::nullopt;
  return arr.at(0);
}

std::optional<QDateTime> parseInternetTime(const QString& text) {
  static const QRegularExpression re(
      QStringLiteral(R"(^(\d{4}-\d{2}-\d{2})[Tt](\d{2}:\d{2}:\d{2})(\.\d+)?([Zz]|[+-]\d{2}:\d{2})$)"));
  QRegularExpressionMatch m = re.match(text);
  if (!m.hasMatch()) return std::nullopt;
  QString frac = m.captured(3);
  if (frac.size() > 4) frac.truncate(4);  // milliseconds are all we keep
  QString zone = m.captured(4).toUpper();
  QString normal = m.captured(1) + QLatin1Char('T') + m.captured(2) + frac + zone;
  QDateTime t = QDateTime::fromString(normal, Qt::ISODateWithMs);
  if (!t.isValid()) return std::nullopt;
  return t.toUTC();
}

std::optional<qint64> integerValue(const QJsonValue& v) {
  if (!v.isDouble()) return std::nullopt;
  double d = v.toDouble();
  if (!std::isfinite(d) || std::trunc(d) != d) return std::nullopt;
  if (d < -9.2e18 || d > 9.2e18) return std::nullopt;
  return v.toInteger(static_cast<qint64>(d));
}

bool readBool(const QJsonObject& o, const char* key, bool& out) {
  QJsonValue v = o.value(QLatin1String(key));
  if (v.isUndefined() || v.isNull()) return true;
  if (!v.isBool()) return false;
  out = v.toBool();
  return true;
}

bool readText(const QJsonObject& o, const char* key, std::optional<QString>& out) {
  QJsonValue v = o.value(QLatin1String(key));
  if (v.isUndefined() || v.isNull()) return true;
  if (!v.isString()) return false;
  out = v.toString();
  return true;
}

bool readInt(const QJsonObject& o, const char* key, std::optional<qint64>& out) {
  QJsonValue v = o.value(QLatin1String(key));
  if (v.isUndefined() || v.isNull()) return true;
  std::optional<qint64> n = integerValue(v);
  if (!n) return false;
  out = n;
  return true;
}

}  // namespace quillpost
