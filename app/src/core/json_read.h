#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QJsonObject>
#include <QJsonValue>
#include <QString>
#include <optional>

namespace quillpost {

// Parses any JSON document (object, array or scalar). Invalid UTF-8 is
// replaced by U+FFFD first so that one bad byte does not lose a whole answer.
std::optional<QJsonValue> parseJsonLenient(const QByteArray& bytes);

// An RFC 3339 date-time with or without fractional seconds, in UTC.
std::optional<QDateTime> parseInternetTime(const QString& text);

// Field readers for records where a present key of the wrong type makes the
// whole record undecodable: they return false then. A missing key or a null
// leaves `out` untouched and returns true.
bool readBool(const QJsonObject& o, const char* key, bool& out);
bool readText(const QJsonObject& o, const char* key, std::optional<QString>& out);
bool readInt(const QJsonObject& o, const char* key, std::optional<qint64>& out);

// A JSON number that holds a whole value.
std::optional<qint64> integerValue(const QJsonValue& v);

}  // namespace quillpost
