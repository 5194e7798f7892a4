// Dashboard sign-ins. A session is kept as the digest of its random id, tied to the API
// key it began with: revoking the key ends it, as does its expiry or signing out.
#include "secrets.h"
#include "store.h"
#include "time_util.h"

namespace server {

namespace {

constexpr const char kSessionSchema[] = R"sql(
CREATE TABLE IF NOT EXISTS dashboard_sessions (
  id_hash TEXT PRIMARY KEY,
  key_hash TEXT NOT NULL,
  account_id INTEGER NOT NULL,
  csrf TEXT NOT NULL,
  created_at INTEGER NOT NULL,
  expires_at INTEGER NOT NULL
);
)sql";

}  // namespace

std::optional<std::string> Store::migrateSessions() { return db_.exec(kSessionSchema); }

std::optional<NewSession> Store::startSession(const std::string& apiKey, std::int64_t ttlMs) {
  std::lock_guard lock(mu_);
  const std::string keyHash = sha256Hex(apiKey);
  auto found = db_.prepare("SELECT account_id FROM api_keys WHERE key_hash = ? AND revoked_at IS NULL");
  found.bind(keyHash);
  if (!found.step()) return std::nullopt;
  const std::int64_t accountId = found.integer(0);
  const std::int64_t now = nowMs();
  // Expired sessions go whenever a new one begins.
  auto sweep = db_.prepare("DELETE FROM dashboard_sessions WHERE expires_at <= ?");
  sweep.bind(now);
  sweep.run();
  NewSession s{randomId("qps_", 40), randomId("", 32)};
  auto ins = db_.prepare(
      "INSERT INTO dashboard_sessions (id_hash, key_hash, account_id, csrf, created_at, expires_at) "
      "VALUES (?, ?, ?, ?, ?, ?)");
  ins.bind(sha256Hex(s.id)).bind(keyHash).bind(accountId).bind(s.csrf).bind(now).bind(now + ttlMs);
  if (!ins.run()) return std::nullopt;
  return s;
}

std::optional<SessionInfo> Store::session(const std::string& id) {
  std::lock_guard lock(mu_);
  auto st = db_.prepare(
      "SELECT s.account_id, a.name, s.csrf, s.key_hash FROM dashboard_sessions s "
      "JOIN api_keys k ON k.key_hash = s.key_hash AND k.revoked_at IS NULL "
      "JOIN accounts a ON a.id = s.account_id WHERE s.id_hash = ? AND s.expires_at > ?");
  st.bind(sha256Hex(id)).bind(nowMs());
  if (!st.step()) return std::nullopt;
  return SessionInfo{Caller{st.integer(0), st.text(1), st.text(3)}, st.text(2)};
}

void Store::endSession(const std::string& id) {
  std::lock_guard lock(mu_);
  auto st = db_.prepare("DELETE FROM dashboard_sessions WHERE id_hash = ?");
  st.bind(sha256Hex(id));
  st.run();
}

}  // namespace server
