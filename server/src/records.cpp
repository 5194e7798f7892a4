// Rows of the store as the wire records: fields in their fixed order, optional ones left
// out when empty.
#include <string>

#include "store.h"
#include "store_columns.h"
#include "time_util.h"

namespace server {
namespace {

// NULL and empty text both leave the key out.
void putText(Json& j, const char* key, const std::optional<std::string>& v) {
  if (v && !v->empty()) j[key] = *v;
}

// Unlike text, only NULL is left out; a time of 0 is written.
void putTime(Json& j, const char* key, const std::optional<std::int64_t>& v) {
  if (v) j[key] = isoFromMs(*v);
}

}  // namespace

// Columns are read by position, so the select list in kMessageCols must keep this order. A column
// inserted in the middle shifts every number after it. The caller must have stepped to a row.
Json Store::messageJson(Stmt& r) {
  Json j;
  j["id"] = r.text(0);
  j["direction"] = r.text(1);
  j["contact"] = r.text(2);
  j["text"] = r.text(3);
  j["status"] = r.text(4);
  putText(j, "deviceId", r.optText(5));
  putText(j, "deviceName", r.optText(6));
  putText(j, "batchId", r.optText(7));
  putText(j, "source", r.optText(8));
  putText(j, "error", r.optText(9));
  // An attempt of 0 is left out, so a reader must take a missing key as 0.
  if (r.integer(10) != 0) j["attempt"] = r.integer(10);
  j["createdAt"] = isoFromMs(r.integer(11));
  putTime(j, "scheduledAt", r.optInt(12));
  putTime(j, "sentAt", r.optInt(13));
  putTime(j, "deliveredAt", r.optInt(14));
  putTime(j, "failedAt", r.optInt(15));
  putTime(j, "receivedAt", r.optInt(16));
  return j;
}

Json Store::deviceConfigJson(Stmt& r) {
  Json c;
  c["pollSeconds"] = r.integer(kDevPollSeconds);
  c["sendIntervalMs"] = r.integer(kDevSendIntervalMs);
  c["maxBatch"] = r.integer(kDevMaxBatch);
  c["receiveEnabled"] = r.integer(kDevReceiveEnabled) != 0;
  // Three states: NULL leaves the key out, 0 gives false and any other number true.
  if (auto s = r.optInt(kDevSendingEnabled)) c["sendingEnabled"] = *s != 0;
  putText(c, "minAppVersion", r.optText(kDevMinAppVersion));
  putText(c, "updateUrl", r.optText(kDevUpdateUrl));
  return c;
}

Json Store::deviceJson(Stmt& r) {
  const std::int64_t now = nowMs();
  Json j;
  j["id"] = r.text(kDevId);
  j["name"] = r.text(kDevName);
  j["platform"] = r.text(kDevPlatform);
  j["mode"] = r.text(kDevMode);
  putText(j, "model", r.optText(kDevModel));
  putText(j, "os", r.optText(kDevOs));
  putText(j, "appVersion", r.optText(kDevAppVersion));
  j["enabled"] = r.integer(kDevEnabled) != 0;
  j["isDefault"] = r.integer(kDevIsDefault) != 0;
  j["receiveEnabled"] = r.integer(kDevReceiveEnabled) != 0;
  j["sendIntervalMs"] = r.integer(kDevSendIntervalMs);
  j["createdAt"] = isoFromMs(r.integer(kDevCreatedAt));
  auto lastSeen = r.optInt(kDevLastSeenAt);
  putTime(j, "lastSeenAt", lastSeen);
  // Online: a live wake stream, or a check-in within two poll intervals plus some slack.
  bool online = wakeProbe_ && wakeProbe_(r.text(kDevTopic));
  // With a poll interval of 60 s, a check-in counts for (2 * 60 + 30) * 1000 = 150000 ms. A device
  // never seen is online only through its wake stream.
  if (!online && lastSeen) online = now - *lastSeen <= (2 * r.integer(kDevPollSeconds) + 30) * 1000;
  // A removed device is reported offline even while its stream is open or its last check-in is
  // recent.
  j["online"] = online && !r.optInt(kDevRemovedAt);
  if (auto s = r.optText(kDevStatusJson)) {
    // Text that does not parse, is not an object or is empty only drops the status; the rest of
    // the record is still returned.
    auto parsed = parseJsonLenient(*s);
    if (parsed && parsed->is_object() && !parsed->empty()) j["status"] = *parsed;
  }
  j["queued"] = r.integer(kDevQueued);
  return j;
}

// Builds on deviceJson, so the row must hold the kDev columns for both. The topic and account
// number are added here and do not appear in the plain device record.
Json Store::deviceAdminJson(Stmt& r) {
  Json j = deviceJson(r);
  j["accountId"] = r.integer(kDevAccountId);
  j["topic"] = r.text(kDevTopic);
  j["config"] = deviceConfigJson(r);
  j["updateRequired"] = r.integer(kDevUpdateRequired) != 0;
  j["removed"] = r.optInt(kDevRemovedAt).has_value();
  return j;
}

// An unknown id gives JSON null rather than an error, so callers must test for it before reading
// fields.
Json Store::messageById(const std::string& id) {
  auto st = db_.prepare((std::string("SELECT ") + kMessageCols + " FROM messages m WHERE m.id = ?").c_str());
  st.bind(id);
  if (!st.step()) return nullptr;
  return messageJson(st);
}

// Results come in the order of seq. A message without results, or an unknown id, gives an empty
// array, not null.
Json Store::resultsOf(const std::string& messageId) {
  auto st = db_.prepare(
      "SELECT device_id, status, error, at, received_at, applied FROM results WHERE message_id = ? ORDER BY seq");
  st.bind(messageId);
  Json list = Json::array();
  while (st.step()) {
    Json r;
    r["deviceId"] = st.text(0);
    r["status"] = st.text(1);
    putText(r, "error", st.optText(2));
    // This time is stored as text and passed on unchanged, whereas received_at is in milliseconds
    // and is converted.
    putText(r, "at", st.optText(3));
    r["receivedAt"] = isoFromMs(st.integer(4));
    r["applied"] = st.integer(5) != 0;
    list.push_back(std::move(r));
  }
  return list;
}

// COUNT yields a row even when nothing matches, so an unknown id gives 0.
std::int64_t Store::handOutsOf(const std::string& messageId) {
  auto st = db_.prepare("SELECT COUNT(*) FROM hand_outs WHERE message_id = ?");
  st.bind(messageId);
  return st.step() ? st.integer(0) : 0;
}

}  // namespace server
