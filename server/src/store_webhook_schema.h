#pragma once
// The webhook tables, created beside the others when the data file is opened.
//
// The endpoint's secret is kept as it is, unlike API keys and device tokens: the server
// signs every delivery with it, so a digest would not do. The data file is the owner's
// alone (0600).

namespace server {

inline constexpr const char kWebhookSchema[] = R"sql(
CREATE TABLE IF NOT EXISTS webhook_endpoints (
  id TEXT PRIMARY KEY,
  account_id INTEGER NOT NULL REFERENCES accounts(id),
  url TEXT NOT NULL,
  events TEXT NOT NULL,
  description TEXT NOT NULL DEFAULT '',
  secret TEXT NOT NULL,
  enabled INTEGER NOT NULL DEFAULT 1,
  disabled_reason TEXT,
  failures INTEGER NOT NULL DEFAULT 0,
  created_at INTEGER NOT NULL
);
CREATE INDEX IF NOT EXISTS webhook_endpoints_by_account ON webhook_endpoints(account_id);
CREATE TABLE IF NOT EXISTS webhook_queue (
  seq INTEGER PRIMARY KEY AUTOINCREMENT,
  endpoint_id TEXT NOT NULL,
  webhook_id TEXT NOT NULL,
  type TEXT NOT NULL,
  payload TEXT NOT NULL,
  attempts INTEGER NOT NULL DEFAULT 0,
  created_at INTEGER NOT NULL,
  next_at INTEGER NOT NULL
);
CREATE INDEX IF NOT EXISTS webhook_queue_due ON webhook_queue(next_at);
CREATE TABLE IF NOT EXISTS webhook_log (
  seq INTEGER PRIMARY KEY AUTOINCREMENT,
  endpoint_id TEXT NOT NULL,
  webhook_id TEXT NOT NULL,
  type TEXT NOT NULL,
  attempt INTEGER NOT NULL,
  at INTEGER NOT NULL,
  http_status INTEGER,
  duration_ms INTEGER NOT NULL,
  error TEXT,
  outcome TEXT NOT NULL
);
CREATE INDEX IF NOT EXISTS webhook_log_by_endpoint ON webhook_log(endpoint_id, seq);
CREATE TABLE IF NOT EXISTS webhook_device_state (
  device_id TEXT PRIMARY KEY,
  offline_since INTEGER NOT NULL
);
)sql";

}  // namespace server
