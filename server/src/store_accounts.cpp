// Accounts, API keys and the lookup of bearer credentials.
#include "secrets.h"
#include "store.h"
#include "time_util.h"

namespace server {

// With an accountId the key joins that account, and the stored name replaces any name in the body;
// without one a new account is made first. The reply is the only place the plain key appears,
// since the table receives just its digest and hint.
Outcome<Json> Store::adminCreateApiKey(const Json& body) {
  std::lock_guard lock(mu_);
  const std::int64_t now = nowMs();
  std::int64_t accountId = 0;
  std::string name = jsonString(body, "name");
  if (auto acc = jsonInt(body, "accountId")) {
    auto st = db_.prepare("SELECT name FROM accounts WHERE id = ?");
    st.bind(*acc);
    if (!st.step()) return notFound("No account " + std::to_string(*acc) + ".");
    accountId = *acc;
    name = st.text(0);
  } else {
    if (name.empty()) name = "Test User";
    auto ins = db_.prepare("INSERT INTO accounts (name, created_at) VALUES (?, ?)");
    ins.bind(name).bind(now);
    if (!ins.run()) return apiError(500, "internal", ins.error());
    accountId = db_.lastInsertId();
  }
  std::string key = randomId("qpk_", 32);
  auto ins = db_.prepare("INSERT INTO api_keys (key_hash, account_id, hint, created_at) VALUES (?, ?, ?, ?)");
  // The hint is the prefix plus four random characters: a key starting "qpk_a1b2c3" is listed as
  // "qpk_a1b2".
  ins.bind(sha256Hex(key)).bind(accountId).bind(key.substr(0, 8)).bind(now);
  if (!ins.run()) return apiError(500, "internal", ins.error());
  Json reply;
  reply["key"] = key;
  reply["accountId"] = accountId;
  reply["user"] = Json{{"name", name}};
  return reply;
}

Outcome<Json> Store::adminRevokeApiKey(const Json& body) {
  std::lock_guard lock(mu_);
  // By the key itself, or by the id the key list shows.
  auto id = jsonInt(body, "id");
  // An id takes precedence over a key. The revoked_at IS NULL condition keeps the first revocation
  // time: a second attempt changes no row and gets the not-found answer below.
  auto st = db_.prepare(id ? "UPDATE api_keys SET revoked_at = ? WHERE rowid = ? AND revoked_at IS NULL"
                           : "UPDATE api_keys SET revoked_at = ? WHERE key_hash = ? AND revoked_at IS NULL");
  st.bind(nowMs());
  if (id)
    st.bind(*id);
  else
    st.bind(sha256Hex(jsonString(body, "key")));
  if (!st.run()) return apiError(500, "internal", st.error());
  if (db_.changes() == 0) return notFound("No such active key.");
  return Json{{"ok", true}};
}

Json Store::adminAccounts() {
  std::lock_guard lock(mu_);
  // Counting in subqueries keeps the two totals independent. Joining both tables would multiply
  // them: 2 keys and 3 devices would give 6 rows. Accounts with neither still appear, with zeros.
  auto st = db_.prepare(
      "SELECT a.id, a.name, a.created_at, "
      "(SELECT COUNT(*) FROM api_keys k WHERE k.account_id = a.id AND k.revoked_at IS NULL), "
      "(SELECT COUNT(*) FROM devices d WHERE d.account_id = a.id AND d.removed_at IS NULL) "
      "FROM accounts a ORDER BY a.id");
  Json list = Json::array();
  while (st.step()) {
    Json a;
    a["id"] = st.integer(0);
    a["name"] = st.text(1);
    a["createdAt"] = isoFromMs(st.integer(2));
    a["activeKeys"] = st.integer(3);
    a["devices"] = st.integer(4);
    list.push_back(std::move(a));
  }
  return Json{{"accounts", list}};
}

std::optional<Caller> Store::callerForKey(const std::string& key) {
  std::lock_guard lock(mu_);
  auto st = db_.prepare(
      "SELECT a.id, a.name FROM api_keys k JOIN accounts a ON a.id = k.account_id "
      "WHERE k.key_hash = ? AND k.revoked_at IS NULL");
  // Kept in a variable because the digest is needed twice, for the lookup and in the returned
  // Caller. key_hash is the primary key, so at most one row matches.
  std::string hash = sha256Hex(key);
  st.bind(hash);
  if (!st.step()) return std::nullopt;
  return Caller{st.integer(0), st.text(1), hash};
}

std::optional<DeviceAuth> Store::deviceForToken(const std::string& token) {
  std::lock_guard lock(mu_);
  // Removed devices can remain as rows, so removed_at must be checked as well. A null token_hash
  // matches no token, because SQL equality with NULL is never true.
  auto st = db_.prepare("SELECT id, account_id FROM devices WHERE token_hash = ? AND removed_at IS NULL");
  st.bind(sha256Hex(token));
  if (!st.step()) return std::nullopt;
  return DeviceAuth{st.text(0), st.integer(1)};
}

}  // namespace server
