// The relay's check-in: results and incoming texts in, jobs and settings out.
#include <algorithm>

#include "store.h"
#include "store_columns.h"
#include "time_util.h"
#include "version_compare.h"

namespace server {
namespace {

// The most jobs one check-in can take. sync clamps "want" to 0..100, so 250 becomes 100 and -3
// becomes 0.
constexpr std::int64_t kMaxWant = 100;

}  // namespace

// Runs under the lock and transaction of sync. The return value means "acknowledged", not "changed
// something": false is kept for an entry without an id or with an unknown status, while a result
// for a message that is not found, or one that comes too late, is still logged and returns true.
bool Store::applyResult(const DeviceAuth& dev, const Json& r, std::int64_t now) {
  std::string id = jsonString(r, "id");
  std::string status = jsonString(r, "status");
  if (id.empty() || (status != "sent" && status != "delivered" && status != "failed")) return false;
  std::string error = jsonString(r, "error");
  std::string atText = jsonString(r, "at");
  // A missing or unreadable time falls back to the server's now. The text as the device sent it
  // goes into the results row all the same.
  std::int64_t at = parseIsoMs(atText).value_or(now);

  auto cur = db_.prepare("SELECT status FROM messages WHERE id = ? AND account_id = ? AND direction = 'outbound'");
  cur.bind(id).bind(dev.accountId);
  bool applied = false;
  const char* event = nullptr;
  if (cur.step()) {
    std::string current = cur.text(0);
    applied = true;
    // Outcomes only move forward: a late "sent" or "failed" never undoes "delivered".
    if (status == "sent") {
      // The status stays "delivered"; a late "sent" can still fill in sent_at if it is empty. This
      // counts as applied but raises no event.
      if (current == "delivered") {
        auto st = db_.prepare("UPDATE messages SET sent_at = COALESCE(sent_at, ?) WHERE id = ?");
        st.bind(at).bind(id);
        st.run();
      } else {
        auto st = db_.prepare(
            "UPDATE messages SET status = 'sent', sent_at = ?, error = NULL, failed_at = NULL, "
            "handed_out_at = NULL, device_id = COALESCE(device_id, ?) WHERE id = ?");
        st.bind(at).bind(dev.deviceId).bind(id);
        // A repeated "sent" rewrites the row but queues no second event, because the status it had
        // before is compared. The branches below do the same for their own events.
        if (st.run() && current != "sent") event = "message.sent";
      }
    } else if (status == "delivered") {
      // "delivered" may arrive without a "sent" before it, so sent_at takes the delivery time when
      // it is still empty. An earlier failure is wiped.
      auto st = db_.prepare(
          "UPDATE messages SET status = 'delivered', delivered_at = ?, sent_at = COALESCE(sent_at, ?), "
          "error = NULL, failed_at = NULL, handed_out_at = NULL, device_id = COALESCE(device_id, ?) WHERE id = ?");
      st.bind(at).bind(at).bind(dev.deviceId).bind(id);
      if (st.run() && current != "delivered") event = "message.delivered";
    } else if (current != "delivered") {
      auto st = db_.prepare(
          "UPDATE messages SET status = 'failed', failed_at = ?, error = ?, handed_out_at = NULL, "
          "device_id = COALESCE(device_id, ?) WHERE id = ?");
      st.bind(at).bind(error.empty() ? std::string("failed") : error).bind(dev.deviceId).bind(id);
      if (st.run() && current != "failed") event = "message.failed";
    } else {
      applied = false;
    }
  }
  // Every accepted result gets a row, with applied = 0 when no outbound message of this account
  // has the id or when "failed" came after "delivered".
  auto log = db_.prepare(
      "INSERT INTO results (message_id, device_id, status, error, at, received_at, applied) VALUES (?, ?, ?, ?, ?, ?, "
      "?)");
  log.bind(id)
      .bind(dev.deviceId)
      .bind(status)
      .bind(error.empty() ? std::optional<std::string>() : error)
      .bind(atText.empty() ? std::optional<std::string>() : atText)
      .bind(now)
      .bind(applied ? 1 : 0);
  log.run();
  // Comes after the UPDATE, since emitMessageLocked reads the message again and the payload must
  // show the new status.
  if (event) emitMessageLocked(id, event, now);
  return true;
}

// Refuses just an entry without a sender; an empty text is taken. Like applyResult, it relies on
// the lock held by sync.
bool Store::applyReceived(const DeviceAuth& dev, const Json& r, std::int64_t now) {
  std::string from = jsonString(r, "from");
  if (from.empty()) return false;
  std::int64_t at = parseIsoMs(jsonString(r, "receivedAt")).value_or(now);
  std::optional<std::string> localId;
  if (std::string l = jsonString(r, "localId"); !l.empty()) localId = l;
  bool inserted = false;
  // The inserted flag does not affect the answer: the text is acknowledged whether or not a new
  // row was made.
  insertInbound(dev.accountId, dev.deviceId, from, jsonString(r, "text"), at, localId, inserted);
  return true;
}

// The order matters: the device row is updated first, then results and incoming texts are applied,
// and then the settings are read and jobs picked. The reply is returned after the commit succeeds,
// so its jobs and acknowledgements describe stored state.
Outcome<Json> Store::sync(const DeviceAuth& dev, const Json& body) {
  std::lock_guard lock(mu_);
  if (!body.is_object()) return badRequest("The body must be a JSON object.");
  const std::int64_t now = nowMs();
  // One transaction, so the events of this check-in are queued with its changes.
  Transaction tx(db_);
  if (tx.beginError()) return apiError(500, "internal", *tx.beginError());
  releaseDueLocked(now);

  std::optional<std::string> statusJson;
  std::string appVersion;
  if (auto it = body.find("status"); it != body.end() && it->is_object()) {
    statusJson = dumpJson(*it);
    appVersion = jsonString(*it, "appVersion");
  }
  // A check-in without a status object keeps the stored status and version: COALESCE skips the
  // NULL, and the CASE skips the empty version. The version is bound twice because the CASE has
  // two placeholders for it.
  auto seen = db_.prepare(
      "UPDATE devices SET last_seen_at = ?, status_json = COALESCE(?, status_json), "
      "app_version = CASE WHEN ? = '' THEN app_version ELSE ? END WHERE id = ?");
  seen.bind(now).bind(statusJson).bind(appVersion).bind(appVersion).bind(dev.deviceId);
  if (!seen.run()) return apiError(500, "internal", seen.error());
  deviceCheckedInLocked(dev.deviceId, now);

  std::int64_t ackedResults = 0, ackedReceived = 0;
  if (auto it = body.find("results"); it != body.end() && it->is_array())
    for (auto& r : *it)
      if (applyResult(dev, r, now)) ++ackedResults;
  if (auto it = body.find("received"); it != body.end() && it->is_array())
    for (auto& r : *it)
      if (applyReceived(dev, r, now)) ++ackedReceived;

  // Read after the UPDATE above, so the version check below sees the version reported in this same
  // check-in and a device that has just updated is not held back by its old one.
  auto row = db_.prepare((std::string("SELECT ") + kDeviceCols + " FROM devices d WHERE d.id = ?").c_str());
  row.bind(dev.deviceId);
  if (!row.step()) return apiError(401, "unauthorized", "This device was removed. Pair it again.");
  const bool enabled = row.integer(kDevEnabled) != 0;
  // A NULL setting counts as on.
  const bool sendingOn = row.optInt(kDevSendingEnabled).value_or(1) != 0;
  const bool updateRequired =
      row.integer(kDevUpdateRequired) != 0 || versionOlderThan(row.text(kDevAppVersion), row.text(kDevMinAppVersion));
  const bool isDefault = row.integer(kDevIsDefault) != 0;
  Json config = deviceConfigJson(row);
  Json device{{"id", row.text(kDevId)}, {"name", row.text(kDevName)}, {"enabled", enabled}};

  std::int64_t want = std::clamp<std::int64_t>(jsonInt(body, "want").value_or(0), 0, kMaxWant);
  Json jobs = Json::array();
  if (enabled && sendingOn && !updateRequired && want > 0) {
    // Messages tied to this device come to it alone; those with no device go to the default
    // device. Lower seq goes first.
    auto pick = db_.prepare(
        "SELECT id, contact, text, created_at, attempt FROM messages WHERE account_id = ? AND status = 'queued' "
        "AND direction = 'outbound' AND (device_id = ? OR (device_id IS NULL AND ? = 1)) ORDER BY seq LIMIT ?");
    pick.bind(dev.accountId).bind(dev.deviceId).bind(isDefault ? 1 : 0).bind(want);
    // The picks are gathered before any is updated, because the UPDATE changes the status and
    // device_id that the open query filters on.
    std::vector<Json> picked;
    while (pick.step()) {
      Json job;
      job["id"] = pick.text(0);
      job["to"] = pick.text(1);
      job["text"] = pick.text(2);
      job["createdAt"] = isoFromMs(pick.integer(3));
      // Matches the attempt = attempt + 1 of the UPDATE below: a message stored with attempt 0
      // goes out as attempt 1 and is then stored as 1.
      job["attempt"] = pick.integer(4) + 1;
      picked.push_back(std::move(job));
    }
    for (auto& job : picked) {
      std::string id = job["id"];
      // Once "dispatched", the message no longer matches the pick query, so the next check-in does
      // not receive it again while it keeps that status.
      auto up = db_.prepare(
          "UPDATE messages SET status = 'dispatched', handed_out_at = ?, attempt = attempt + 1, device_id = ? WHERE id "
          "= ?");
      up.bind(now).bind(dev.deviceId).bind(id);
      if (!up.run()) return apiError(500, "internal", up.error());
      auto h = db_.prepare("INSERT INTO hand_outs (message_id, device_id, at) VALUES (?, ?, ?)");
      h.bind(id).bind(dev.deviceId).bind(now);
      h.run();
      jobs.push_back(std::move(job));
    }
  }
  Json reply;
  reply["jobs"] = jobs;
  reply["acked"] = Json{{"results", ackedResults}, {"received", ackedReceived}};
  reply["config"] = config;
  reply["device"] = device;
  reply["serverTime"] = isoFromMs(now);
  reply["updateRequired"] = updateRequired;
  if (auto err = tx.commit()) return apiError(500, "internal", *err);
  return reply;
}

}  // namespace server
