#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QString>
#include <QUuid>
#include <optional>

namespace quillpost {

// One line of the relay child's event stream.
struct RelayEvent {
  enum class Kind {
    started,
    synced,
    sent,
    failed,
    received,
    paused,
    resumed,
    updateRequired,
    unpaired,
    error,
    unknown
  };

  QUuid id;  // new for every decoded line; identifies the feed entry
  Kind kind = Kind::unknown;
  QDateTime at;
  std::optional<qint64> jobs;
  std::optional<QString> messageID;
  std::optional<QString> error;
  std::optional<QString> message;
  std::optional<QString> updateUrl;
  // How many events in a row this feed entry stands for (1 unless folded).
  int repeats = 1;

  // An event made by the application itself, at `now`, without details.
  static RelayEvent make(Kind kind, const QDateTime& now);
  bool operator==(const RelayEvent&) const = default;
};

// Whether two events read the same in the feed: the same kind, and the
// details that make up the row's text.
bool sameFeedLine(const RelayEvent& a, const RelayEvent& b);

// The event name the tool writes ("update_required" for updateRequired).
QString kindName(RelayEvent::Kind kind);

// Decodes one line; none when it is not JSON or has no text "event".
// `now` dates a line without a readable "at".
std::optional<RelayEvent> decodeRelayEvent(const QByteArray& line, const QDateTime& now);

}  // namespace quillpost
