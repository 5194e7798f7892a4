/*
 * Builds each phase from a default-constructed RelayPhase and sets only the fields that belong to
 * its case.
 */
#include "relay_phase.h"

namespace quillpost {

RelayPhase RelayPhase::idle(std::optional<QDateTime> lastSync) {
  RelayPhase p;
  p.kind = Kind::idle;
  p.lastSync = std::move(lastSync);
  return p;
}

RelayPhase RelayPhase::sending(qint64 done, qint64 total) {
  RelayPhase p;
  p.kind = Kind::sending;
  p.done = done;
  p.total = total;
  return p;
}

RelayPhase RelayPhase::paused(bool byServer) {
  RelayPhase p;
  p.kind = Kind::paused;
  p.byServer = byServer;
  return p;
}

RelayPhase RelayPhase::attentionFor(Attention a, QString errorText) {
  RelayPhase p;
  p.kind = Kind::attention;
  p.attention = a;
  // Text given with another attention is dropped, so attentionFor(notPaired, "x") still equals
  // attentionFor(notPaired).
  if (a == Attention::relayStopped) p.errorText = std::move(errorText);
  return p;
}

RelayPhase RelayPhase::starting() { return RelayPhase{}; }

}  // namespace quillpost
