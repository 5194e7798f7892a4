/*
 * Builds the kinds of RelayError, each with only the fields that kind uses, and picks the sentence
 * the user sees for it.
 */
#include "relay_error.h"

namespace quillpost {

RelayError RelayError::failed(std::optional<QString> code, QString message) {
  RelayError e;
  e.kind = Kind::failed;
  e.code = std::move(code);
  e.message = std::move(message);
  return e;
}

// The payload can end up slightly over 200 bytes: 199 ASCII bytes and the first byte of a split
// "é" become 199 + 3 = 202, as U+FFFD takes three bytes in UTF-8.
RelayError RelayError::unreadable(const QByteArray& output) {
  RelayError e;
  e.kind = Kind::unreadable;
  // Cut by bytes, then decode leniently: a character split by the cut
  // becomes U+FFFD rather than invalid text.
  e.payload = QString::fromUtf8(output.left(200)).toUtf8();
  return e;
}

RelayError RelayError::missingHelper() {
  RelayError e;
  e.kind = Kind::missingHelper;
  return e;
}

RelayError RelayError::startFailed(QString systemDescription) {
  RelayError e;
  e.kind = Kind::startFailed;
  e.message = std::move(systemDescription);
  return e;
}

QString RelayError::description() const {
  switch (kind) {
    case Kind::failed:
    case Kind::startFailed:
      return message;
    case Kind::unreadable:
      return QString::fromUtf8(kUnreadableText);
    case Kind::missingHelper:
      return QString::fromUtf8(kMissingHelperText);
  }
  return message;
}

}  // namespace quillpost
