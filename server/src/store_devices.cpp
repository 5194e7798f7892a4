// Pairing codes, devices and their settings.
#include <cctype>

#include "secrets.h"
#include "store.h"
#include "store_columns.h"
#include "time_util.h"

namespace server {
namespace {

// Drops spaces and hyphens and upper-cases the rest, so "ab2-c3d" becomes "AB2C3D".
// adminCreatePairCode stores typed codes in this form and pair looks them up in it, so both must
// keep using the same function.
std::string normaliseCode(const std::string& in) {
  std::string out;
  for (char c : in) {
    if (c == ' ' || c == '-') continue;
    out.push_back(static_cast<char>(std::toupper(static_cast<unsigned char>(c))));
  }
  return out;
}

bool validCode(const std::string& code) {
  if (code.size() != 6) return false;
  for (char c : code)
    if (std::string_view(kPairCodeAlphabet).find(c) == std::string_view::npos) return false;
  return true;
}

// At most n bytes, never ending inside a UTF-8 sequence.
std::string cut(const std::string& s, std::size_t n) {
  if (s.size() <= n) return s;
  while (n > 0 && (static_cast<unsigned char>(s[n]) & 0xC0) == 0x80) --n;
  // With s = "aé" (bytes 61 C3 A9) and n = 2, s[2] is a continuation byte, so n drops to 1, where
  // C3 starts a character, and the result is "a".
  return s.substr(0, n);
}

}  // namespace

// Takes no lock of its own: pair, queueLocked and adminRequeue call it with mu_ already held. An
// account can have no default, so callers must handle an empty result.
std::optional<std::string> Store::defaultDeviceId(std::int64_t accountId) {
  auto st = db_.prepare("SELECT id FROM devices WHERE account_id = ? AND is_default = 1 AND removed_at IS NULL");
  st.bind(accountId);
  if (!st.step()) return std::nullopt;
  return st.text(0);
}

// Issues a code bound to one account: the one named in the body, else the one with the highest id,
// else a new one made here. The code is taken from the body or drawn at random, and the reply
// shows it as stored.
Outcome<Json> Store::adminCreatePairCode(const Json& body) {
  std::lock_guard lock(mu_);
  const std::int64_t now = nowMs();
  std::int64_t accountId = 0;
  if (auto acc = jsonInt(body, "accountId")) {
    auto st = db_.prepare("SELECT id FROM accounts WHERE id = ?");
    st.bind(*acc);
    if (!st.step()) return notFound("No account " + std::to_string(*acc) + ".");
    accountId = *acc;
  } else {
    auto st = db_.prepare("SELECT id FROM accounts ORDER BY id DESC LIMIT 1");
    if (st.step()) {
      accountId = st.integer(0);
    } else {
      auto ins = db_.prepare("INSERT INTO accounts (name, created_at) VALUES ('Test User', ?)");
      ins.bind(now);
      if (!ins.run()) return apiError(500, "internal", ins.error());
      accountId = db_.lastInsertId();
    }
  }
  // With the default of 600 seconds, expires_at lands 600 * 1000 = 600000 ms after now.
  std::int64_t ttl = jsonInt(body, "ttlSeconds").value_or(600);
  std::string code = normaliseCode(jsonString(body, "code"));
  if (!code.empty() && !validCode(code))
    return badRequest("A pairing code has 6 characters of " + std::string(kPairCodeAlphabet) + ".");
  // Runs only when the body gave no code. The probe ignores used_at and expires_at, so a code
  // counts as taken for as long as its row exists, even when spent.
  for (int tries = 0; code.empty() && tries < 20; ++tries) {
    std::string candidate = randomPairCode();
    auto st = db_.prepare("SELECT 1 FROM pair_codes WHERE code = ?");
    st.bind(candidate);
    if (!st.step()) code = candidate;
  }
  auto ins =
      db_.prepare("INSERT OR REPLACE INTO pair_codes (code, account_id, created_at, expires_at) VALUES (?, ?, ?, ?)");
  // On a uniqueness conflict REPLACE deletes the old row, and used_at and device_id are not
  // listed, so a reissued code starts from their column defaults rather than its old use.
  ins.bind(code).bind(accountId).bind(now).bind(now + ttl * 1000);
  if (!ins.run()) return apiError(500, "internal", ins.error());
  Json reply;
  reply["code"] = code;
  reply["accountId"] = accountId;
  reply["expiresAt"] = isoFromMs(now + ttl * 1000);
  return reply;
}

// Trades a pairing code for a new device: the code is checked, the device inserted, the code
// marked used, and the reply built from the stored row. wakeBase is the part of the wake URL
// before the topic.
Outcome<Json> Store::pair(const Json& body, const std::string& wakeBase) {
  std::lock_guard lock(mu_);
  const std::int64_t now = nowMs();
  if (!body.is_object()) return badRequest("The body must be a JSON object.");
  std::string code = normaliseCode(jsonString(body, "code"));
  auto st = db_.prepare("SELECT account_id, expires_at, used_at FROM pair_codes WHERE code = ?");
  st.bind(code);
  // The order matters: step() must succeed before column 2 is read, and a code that is both used
  // and expired answers invalid_code, not code_expired.
  if (code.empty() || !st.step() || st.optInt(2))
    return apiError(400, "invalid_code", "That pairing code is not valid. Get a new one in the dashboard.");
  if (st.integer(1) <= now)
    return apiError(410, "code_expired", "That pairing code has expired. Get a new one in the dashboard.");
  const std::int64_t accountId = st.integer(0);

  std::string name = cut(jsonString(body, "name"), 100);
  if (name.empty()) name = "Mac relay";
  std::string platform = jsonString(body, "platform", "mac");
  std::string mode = jsonString(body, "mode", "relay");
  Json caps = body.contains("capabilities") && body["capabilities"].is_object() ? body["capabilities"] : Json::object();
  // The account's first device becomes the default, as does the first one paired while no live
  // default exists.
  const bool makeDefault = !defaultDeviceId(accountId).has_value();
  std::string id = randomId("dev_", 16);
  // The clear token goes only into the reply; the table gets its SHA-256 hash, so the token cannot
  // be read back from the row later.
  std::string token = randomId("qpd_", 40);
  std::string topic = randomId("qp", 24);

  auto ins = db_.prepare(
      "INSERT INTO devices (id, account_id, name, platform, mode, model, os, app_version, capabilities, "
      "is_default, token_hash, topic, created_at) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)");
  ins.bind(id)
      .bind(accountId)
      .bind(name)
      .bind(cut(platform, 40))
      .bind(cut(mode, 40))
      .bind(cut(jsonString(body, "model"), 100))
      .bind(cut(jsonString(body, "os"), 100))
      .bind(cut(jsonString(body, "appVersion"), 40))
      .bind(dumpJson(caps))
      .bind(makeDefault ? 1 : 0)
      .bind(sha256Hex(token))
      .bind(topic)
      .bind(now);
  if (!ins.run()) return apiError(500, "internal", ins.error());
  // Setting used_at is what makes the code single-use, since the check at the top refuses a row
  // that has it.
  auto used = db_.prepare("UPDATE pair_codes SET used_at = ?, device_id = ? WHERE code = ?");
  used.bind(now).bind(id).bind(code);
  if (!used.run()) return apiError(500, "internal", used.error());

  // Read back because the JSON builders take a row in kDeviceCols order, and the INSERT left
  // columns such as poll_seconds to the table's defaults.
  auto dev = db_.prepare((std::string("SELECT ") + kDeviceCols + " FROM devices d WHERE d.id = ?").c_str());
  dev.bind(id);
  if (!dev.step()) return apiError(500, "internal", "the new device vanished");
  Json reply;
  reply["device"] = deviceJson(dev);
  reply["token"] = token;
  reply["wake"] = Json{{"type", "ntfy"}, {"url", wakeBase + "/" + topic}};
  reply["config"] = deviceConfigJson(dev);
  return reply;
}

// Marks the device removed rather than deleting it, so older texts can still look up its name
// through kMessageCols. Both callers hold mu_ and have a transaction open, because the device, its
// texts and the new default must change together. A second removal finds no row and gives a
// not-found error.
Outcome<std::string> Store::removeDeviceLocked(const std::string& id) {
  const std::int64_t now = nowMs();
  auto st = db_.prepare("SELECT account_id, is_default, topic FROM devices WHERE id = ? AND removed_at IS NULL");
  st.bind(id);
  if (!st.step()) return notFound("No device " + id + ".");
  const std::int64_t accountId = st.integer(0);
  const bool wasDefault = st.integer(1) != 0;
  std::string topic = st.text(2);
  auto rm = db_.prepare("UPDATE devices SET removed_at = ?, token_hash = NULL, is_default = 0 WHERE id = ?");
  rm.bind(now).bind(id);
  if (!rm.run()) return apiError(500, "internal", rm.error());
  // Texts that can no longer go out through this device fail instead of waiting forever.
  auto failing =
      db_.prepare("SELECT id FROM messages WHERE device_id = ? AND status IN ('queued', 'scheduled', 'dispatched')");
  failing.bind(id);
  // The ids are gathered before the UPDATE, because afterwards these rows are 'failed' and the
  // same status filter would miss them. Texts with a NULL device_id are not matched and keep their
  // status.
  std::vector<std::string> failed;
  while (failing.step()) failed.push_back(failing.text(0));
  auto fail = db_.prepare(
      "UPDATE messages SET status = 'failed', failed_at = ?, error = 'the device was removed' "
      "WHERE device_id = ? AND status IN ('queued', 'scheduled', 'dispatched')");
  fail.bind(now).bind(id);
  if (!fail.run()) return apiError(500, "internal", fail.error());
  for (const auto& m : failed) emitMessageLocked(m, "message.failed", now);
  // The oldest remaining device takes over. If none is left the subquery yields NULL, id = NULL
  // matches no row, and the account stays without a default until pair fills the gap.
  if (wasDefault) {
    auto promote = db_.prepare(
        "UPDATE devices SET is_default = 1 WHERE id = (SELECT id FROM devices WHERE account_id = ? AND "
        "removed_at IS NULL ORDER BY created_at LIMIT 1)");
    promote.bind(accountId);
    if (!promote.run()) return apiError(500, "internal", promote.error());
  }
  return topic;
}

Outcome<std::string> Store::unpair(const DeviceAuth& dev) {
  std::lock_guard lock(mu_);
  Transaction tx(db_);
  if (tx.beginError()) return apiError(500, "internal", *tx.beginError());
  auto topic = removeDeviceLocked(dev.deviceId);
  // An error leaves before commit(), so only a complete removal is committed.
  if (!topic) return topic;
  if (auto err = tx.commit()) return apiError(500, "internal", *err);
  return topic;
}

Outcome<std::string> Store::adminRemoveDevice(const std::string& id) {
  std::lock_guard lock(mu_);
  Transaction tx(db_);
  if (tx.beginError()) return apiError(500, "internal", *tx.beginError());
  auto topic = removeDeviceLocked(id);
  if (!topic) return topic;
  if (auto err = tx.commit()) return apiError(500, "internal", *err);
  return topic;
}

// Does not filter on removed_at, so the topic of a removed device is still found.
std::optional<std::string> Store::topicOfDevice(const std::string& id) {
  std::lock_guard lock(mu_);
  auto st = db_.prepare("SELECT topic FROM devices WHERE id = ?");
  st.bind(id);
  if (!st.step()) return std::nullopt;
  return st.text(0);
}

// Creation time sorts the list and the id breaks ties, so devices paired in the same millisecond
// keep a fixed order. Removed devices are left out.
Json Store::listDevices(const Caller& caller) {
  std::lock_guard lock(mu_);
  auto st = db_.prepare((std::string("SELECT ") + kDeviceCols +
                         " FROM devices d WHERE d.account_id = ? AND d.removed_at IS NULL ORDER BY d.created_at, d.id")
                            .c_str());
  st.bind(caller.accountId);
  Json list = Json::array();
  while (st.step()) list.push_back(deviceJson(st));
  return Json{{"devices", list}};
}

// Spans every account and keeps removed devices in the list, unlike listDevices.
Json Store::adminDevices() {
  std::lock_guard lock(mu_);
  auto st = db_.prepare((std::string("SELECT ") + kDeviceCols + " FROM devices d ORDER BY d.created_at, d.id").c_str());
  Json list = Json::array();
  while (st.step()) list.push_back(deviceAdminJson(st));
  return Json{{"devices", list}};
}

// Applies the patch key by key and answers with the device read back afterwards. Three tables map
// JSON keys to columns by value type; sendingEnabled and isDefault are handled apart because one
// accepts null and the other touches sibling devices.
Outcome<Json> Store::adminDeviceSettings(const std::string& id, const Json& patch) {
  std::lock_guard lock(mu_);
  if (!patch.is_object()) return badRequest("The body must be a JSON object.");
  auto found = db_.prepare("SELECT account_id FROM devices WHERE id = ? AND removed_at IS NULL");
  found.bind(id);
  if (!found.step()) return notFound("No device " + id + ".");
  const std::int64_t accountId = found.integer(0);

  struct IntField {
    const char* key;
    const char* column;
  };
  static constexpr IntField kInts[] = {
      {"pollSeconds", "poll_seconds"}, {"sendIntervalMs", "send_interval_ms"}, {"maxBatch", "max_batch"}};
  struct BoolField {
    const char* key;
    const char* column;
  };
  static constexpr BoolField kBools[] = {
      {"receiveEnabled", "receive_enabled"}, {"enabled", "enabled"}, {"updateRequired", "update_required"}};
  struct TextField {
    const char* key;
    const char* column;
  };
  static constexpr TextField kTexts[] = {
      {"minAppVersion", "min_app_version"}, {"updateUrl", "update_url"}, {"name", "name"}};

  for (auto it = patch.begin(); it != patch.end(); ++it) {
    const std::string& key = it.key();
    const Json& v = it.value();
    // Stays false when no table or special case matches the key, which turns a misspelt key into
    // an error.
    bool handled = false;
    for (auto& f : kInts)
      if (key == f.key) {
        if (!v.is_number_integer()) return badRequest(key + " takes an integer.");
        // Only the fixed column name from the table is joined into the SQL; the value is bound.
        auto st = db_.prepare((std::string("UPDATE devices SET ") + f.column + " = ? WHERE id = ?").c_str());
        st.bind(v.get<std::int64_t>()).bind(id);
        if (!st.run()) return apiError(500, "internal", st.error());
        handled = true;
      }
    for (auto& f : kBools)
      if (key == f.key) {
        if (!v.is_boolean()) return badRequest(key + " takes true or false.");
        auto st = db_.prepare((std::string("UPDATE devices SET ") + f.column + " = ? WHERE id = ?").c_str());
        st.bind(v.get<bool>() ? 1 : 0).bind(id);
        if (!st.run()) return apiError(500, "internal", st.error());
        handled = true;
      }
    for (auto& f : kTexts)
      if (key == f.key) {
        if (!v.is_string()) return badRequest(key + " takes a text.");
        auto st = db_.prepare((std::string("UPDATE devices SET ") + f.column + " = ? WHERE id = ?").c_str());
        st.bind(v.get<std::string>()).bind(id);
        if (!st.run()) return apiError(500, "internal", st.error());
        handled = true;
      }
    if (key == "sendingEnabled") {
      // null removes the member from the config, which clients read as "on".
      if (!v.is_boolean() && !v.is_null()) return badRequest("sendingEnabled takes true, false or null.");
      auto st = db_.prepare("UPDATE devices SET sending_enabled = ? WHERE id = ?");
      if (v.is_null())
        st.bindNull();
      else
        st.bind(v.get<bool>() ? 1 : 0);
      st.bind(id);
      if (!st.run()) return apiError(500, "internal", st.error());
      handled = true;
    }
    if (key == "isDefault") {
      if (!v.is_boolean()) return badRequest("isDefault takes true or false.");
      // Clearing the whole account first leaves at most one default. Passing false skips this and
      // promotes no other device, so the account can end up with none.
      if (v.get<bool>()) {
        auto clear = db_.prepare("UPDATE devices SET is_default = 0 WHERE account_id = ?");
        clear.bind(accountId);
        if (!clear.run()) return apiError(500, "internal", clear.error());
      }
      auto st = db_.prepare("UPDATE devices SET is_default = ? WHERE id = ?");
      st.bind(v.get<bool>() ? 1 : 0).bind(id);
      if (!st.run()) return apiError(500, "internal", st.error());
      handled = true;
    }
    if (!handled) return badRequest("Unknown device setting \"" + key + "\".");
  }
  auto dev = db_.prepare((std::string("SELECT ") + kDeviceCols + " FROM devices d WHERE d.id = ?").c_str());
  dev.bind(id);
  if (!dev.step()) return notFound("No device " + id + ".");
  return Json{{"device", deviceAdminJson(dev)}};
}

}  // namespace server
