// Retention: old texts leave the data file once nothing waits on them.
#include "store.h"

namespace server {
namespace {

// Texts in these states are still work for a device, however old.
constexpr const char kOld[] = "created_at < ? AND status NOT IN ('queued', 'scheduled', 'dispatched')";

}  // namespace

Outcome<RemovedCounts> Store::removeOlderThan(std::int64_t cutoffMs) {
  std::lock_guard lock(mu_);
  Transaction tx(db_);
  if (tx.beginError()) return apiError(500, "internal", *tx.beginError());
  for (const char* table : {"results", "hand_outs"}) {
    auto st = db_.prepare(
        (std::string("DELETE FROM ") + table + " WHERE message_id IN (SELECT id FROM messages WHERE " + kOld + ")")
            .c_str());
    st.bind(cutoffMs);
    if (!st.run()) return apiError(500, "internal", st.error());
  }
  RemovedCounts out;
  for (auto [direction, count] : {std::pair{"outbound", &out.messages}, std::pair{"inbound", &out.received}}) {
    auto st = db_.prepare((std::string("DELETE FROM messages WHERE direction = ? AND ") + kOld).c_str());
    st.bind(direction).bind(cutoffMs);
    if (!st.run()) return apiError(500, "internal", st.error());
    *count = db_.changes();
  }
  if (auto err = tx.commit()) return apiError(500, "internal", *err);
  return out;
}

}  // namespace server
