#pragma once

#include <QDateTime>
#include <QString>
#include <optional>

namespace quillpost {

// What the menu bar shows. Compared by case and payload; the factories leave
// every field outside a case's payload at its default so that == holds.
struct RelayPhase {
  enum class Kind { idle, sending, paused, attention, starting };
  enum class Attention { relayStopped, notPaired, fullDiskAccess, automation, updateRequired };

  Kind kind = Kind::starting;
  std::optional<QDateTime> lastSync;           // idle
  qint64 done = 0;                             // sending
  qint64 total = 0;                            // sending
  bool byServer = false;                       // paused
  Attention attention = Attention::notPaired;  // attention
  QString errorText;                           // attention relayStopped

  static RelayPhase idle(std::optional<QDateTime> lastSync);
  static RelayPhase sending(qint64 done, qint64 total);
  static RelayPhase paused(bool byServer);
  static RelayPhase attentionFor(Attention a, QString errorText = {});
  static RelayPhase starting();

  bool operator==(const RelayPhase&) const = default;
};

}  // namespace quillpost
