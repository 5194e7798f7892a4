// Accounts made on their own and the list of API keys. A key is shown once, when it is
// made; the list names each by its row id and its first characters.
#include <cstdlib>

#include "store.h"
#include "time_util.h"

namespace server {

Outcome<Json> Store::adminCreateAccount(const Json& body) {
  std::lock_guard lock(mu_);
  std::string name = jsonString(body, "name");
  if (name.empty()) return apiError(400, "invalid_request", "An account needs a \"name\".");
  const std::int64_t now = nowMs();
  auto ins = db_.prepare("INSERT INTO accounts (name, created_at) VALUES (?, ?)");
  ins.bind(name).bind(now);
  if (!ins.run()) return apiError(500, "internal", ins.error());
  Json account;
  account["id"] = db_.lastInsertId();
  account["name"] = name;
  account["createdAt"] = isoFromMs(now);
  return Json{{"account", account}};
}

Outcome<Json> Store::adminApiKeys(const std::multimap<std::string, std::string>& params) {
  std::lock_guard lock(mu_);
  std::optional<std::int64_t> account;
  if (auto it = params.find("accountId"); it != params.end()) account = std::atoll(it->second.c_str());
  auto st = db_.prepare(
      "SELECT rowid, hint, account_id, created_at, revoked_at FROM api_keys "
      "WHERE ? IS NULL OR account_id = ? ORDER BY rowid");
  st.bind(account).bind(account);
  Json keys = Json::array();
  while (st.step()) {
    Json k;
    k["id"] = st.integer(0);
    k["prefix"] = st.text(1);
    k["accountId"] = st.integer(2);
    k["createdAt"] = isoFromMs(st.integer(3));
    auto revoked = st.optInt(4);
    k["revokedAt"] = revoked ? Json(isoFromMs(*revoked)) : Json(nullptr);
    keys.push_back(std::move(k));
  }
  if (!st.ok()) return apiError(500, "internal", st.error());
  return Json{{"keys", keys}};
}

}  // namespace server
