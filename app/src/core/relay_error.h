#pragma once

#include <QByteArray>
#include <QString>
#include <expected>
#include <optional>

namespace quillpost {

// Why a one-shot tool command gave no record. `startFailed` stands for the
// operating system's own launch error; its text is the system's description.
struct RelayError {
  enum class Kind { failed, unreadable, missingHelper, startFailed };

  Kind kind = Kind::failed;
  std::optional<QString> code;  // failed: the tool's error code, if it gave one
  QString message;              // failed, startFailed: the text for the user
  QByteArray payload;           // unreadable: the first 200 bytes of the output

  static RelayError failed(std::optional<QString> code, QString message);
  static RelayError unreadable(const QByteArray& output);
  static RelayError missingHelper();
  static RelayError startFailed(QString systemDescription);

  // The sentence shown to the user.
  [[nodiscard]] QString description() const;

  bool operator==(const RelayError&) const = default;
};

template <class T>
using RelayResult = std::expected<T, RelayError>;

inline constexpr const char* kMissingHelperText = "The relay inside Quillpost is missing. Download Quillpost again.";
inline constexpr const char* kUnreadableText =
    "The relay answered in a way this version doesn't understand. Update Quillpost.";

}  // namespace quillpost
