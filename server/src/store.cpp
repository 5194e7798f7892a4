/*
 * Opens the SQLite data file and creates whatever tables are missing before a caller gets a Store.
 * open() connects and then runs migrate(), which applies the schema below, the webhook schema and
 * the session step in that order and stops at the first error. The two setters install callbacks
 * later, under the same lock the store's operations take.
 */
#include "store.h"

#include "store_webhook_schema.h"

namespace server {
namespace {

// Runs at every open, so each table and index is created only if absent. A column added here
// therefore does not reach a table that already exists; that takes a separate ALTER TABLE. SQLite
// keeps foreign_keys per connection, so it has to be set again each time. AUTOINCREMENT stops a
// seq from being reused after its row is deleted. The partial index messages_local_id admits a
// device's local_id once, while rows without one never collide.
constexpr const char kSchema[] = R"sql(
PRAGMA journal_mode = WAL;
PRAGMA synchronous = NORMAL;
PRAGMA foreign_keys = ON;
CREATE TABLE IF NOT EXISTS accounts (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  name TEXT NOT NULL,
  created_at INTEGER NOT NULL
);
CREATE TABLE IF NOT EXISTS api_keys (
  key_hash TEXT PRIMARY KEY,
  account_id INTEGER NOT NULL REFERENCES accounts(id),
  hint TEXT NOT NULL,
  created_at INTEGER NOT NULL,
  revoked_at INTEGER
);
CREATE TABLE IF NOT EXISTS devices (
  id TEXT PRIMARY KEY,
  account_id INTEGER NOT NULL REFERENCES accounts(id),
  name TEXT NOT NULL,
  platform TEXT NOT NULL,
  mode TEXT NOT NULL,
  model TEXT NOT NULL DEFAULT '',
  os TEXT NOT NULL DEFAULT '',
  app_version TEXT NOT NULL DEFAULT '',
  capabilities TEXT NOT NULL DEFAULT '{}',
  enabled INTEGER NOT NULL DEFAULT 1,
  is_default INTEGER NOT NULL DEFAULT 0,
  token_hash TEXT UNIQUE,
  topic TEXT NOT NULL,
  created_at INTEGER NOT NULL,
  last_seen_at INTEGER,
  status_json TEXT,
  poll_seconds INTEGER NOT NULL DEFAULT 60,
  send_interval_ms INTEGER NOT NULL DEFAULT 1000,
  max_batch INTEGER NOT NULL DEFAULT 10,
  receive_enabled INTEGER NOT NULL DEFAULT 1,
  sending_enabled INTEGER,
  min_app_version TEXT NOT NULL DEFAULT '',
  update_url TEXT NOT NULL DEFAULT '',
  update_required INTEGER NOT NULL DEFAULT 0,
  removed_at INTEGER
);
CREATE TABLE IF NOT EXISTS pair_codes (
  code TEXT PRIMARY KEY,
  account_id INTEGER NOT NULL REFERENCES accounts(id),
  created_at INTEGER NOT NULL,
  expires_at INTEGER NOT NULL,
  used_at INTEGER,
  device_id TEXT
);
CREATE TABLE IF NOT EXISTS messages (
  seq INTEGER PRIMARY KEY AUTOINCREMENT,
  id TEXT NOT NULL UNIQUE,
  account_id INTEGER NOT NULL REFERENCES accounts(id),
  direction TEXT NOT NULL,
  contact TEXT NOT NULL,
  contact_key TEXT NOT NULL,
  text TEXT NOT NULL,
  status TEXT NOT NULL,
  device_id TEXT,
  batch_id TEXT,
  source TEXT,
  error TEXT,
  attempt INTEGER NOT NULL DEFAULT 0,
  created_at INTEGER NOT NULL,
  scheduled_at INTEGER,
  sent_at INTEGER,
  delivered_at INTEGER,
  failed_at INTEGER,
  received_at INTEGER,
  handed_out_at INTEGER,
  local_id TEXT
);
CREATE INDEX IF NOT EXISTS messages_by_time ON messages(account_id, created_at, seq);
CREATE INDEX IF NOT EXISTS messages_by_status ON messages(status, device_id);
CREATE UNIQUE INDEX IF NOT EXISTS messages_local_id ON messages(device_id, local_id) WHERE local_id IS NOT NULL;
CREATE TABLE IF NOT EXISTS idempotency_keys (
  account_id INTEGER NOT NULL REFERENCES accounts(id),
  key TEXT NOT NULL,
  body_hash TEXT NOT NULL,
  status INTEGER NOT NULL,
  reply TEXT NOT NULL,
  created_at INTEGER NOT NULL,
  PRIMARY KEY (account_id, key)
);
CREATE TABLE IF NOT EXISTS results (
  seq INTEGER PRIMARY KEY AUTOINCREMENT,
  message_id TEXT NOT NULL,
  device_id TEXT NOT NULL,
  status TEXT NOT NULL,
  error TEXT,
  at TEXT,
  received_at INTEGER NOT NULL,
  applied INTEGER NOT NULL
);
CREATE INDEX IF NOT EXISTS results_by_message ON results(message_id);
CREATE TABLE IF NOT EXISTS hand_outs (
  seq INTEGER PRIMARY KEY AUTOINCREMENT,
  message_id TEXT NOT NULL,
  device_id TEXT NOT NULL,
  at INTEGER NOT NULL
);
CREATE INDEX IF NOT EXISTS hand_outs_by_message ON hand_outs(message_id);
CREATE TABLE IF NOT EXISTS requests (
  seq INTEGER PRIMARY KEY AUTOINCREMENT,
  at INTEGER NOT NULL,
  method TEXT NOT NULL,
  path TEXT NOT NULL,
  query TEXT NOT NULL,
  auth_ok INTEGER,
  status INTEGER NOT NULL,
  fault TEXT,
  body TEXT NOT NULL
);
)sql";

}  // namespace

std::unique_ptr<Store> Store::open(const std::string& path, StoreOptions opts, std::string& error) {
  // The constructor is private, so std::make_unique could not call it.
  std::unique_ptr<Store> store(new Store(opts));
  // On either failure the early return destroys the half-prepared store, so a caller gets a fully
  // migrated one or null with the error filled in.
  if (auto err = store->db_.open(path)) {
    error = "cannot open " + path + ": " + *err;
    return nullptr;
  }
  if (auto err = store->migrate()) {
    error = "cannot prepare " + path + ": " + *err;
    return nullptr;
  }
  return store;
}

// An empty result means success; otherwise it holds the error text of the step that failed. Steps
// before it may already have taken effect, and the next open simply passes over the tables they
// created.
std::optional<std::string> Store::migrate() {
  if (auto err = db_.exec(kSchema)) return err;
  if (auto err = db_.exec(kWebhookSchema)) return err;
  return migrateSessions();
}

void Store::setWakeProbe(std::function<bool(const std::string&)> probe) {
  // Replacing a std::function while another thread calls or copies it is a data race, hence the
  // lock even for a plain assignment.
  std::lock_guard lock(mu_);
  wakeProbe_ = std::move(probe);
}

// The callback runs while mu_ is held and std::mutex is not recursive, so it must not call back
// into a public Store operation: that would deadlock.
void Store::setWebhookNotify(std::function<void()> notify) {
  std::lock_guard lock(mu_);
  webhookNotify_ = std::move(notify);
}

}  // namespace server
