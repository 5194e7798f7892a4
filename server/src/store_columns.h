/*
 * Keeps one SELECT list for messages and one for devices, so rows from different queries can be
 * decoded by the same positional readers. The lists assume the aliases m and d in the FROM clause.
 * A query that needs more columns appends them after the list, which leaves the shared positions
 * unchanged.
 */
#pragma once
// Column lists shared by the store's queries; the row readers in records.cpp depend on
// this exact order.

namespace server {

// FROM messages m
inline constexpr const char kMessageCols[] =
    "m.id, m.direction, m.contact, m.text, m.status, m.device_id, "
    "(SELECT d.name FROM devices d WHERE d.id = m.device_id), m.batch_id, m.source, m.error, "
    "m.attempt, m.created_at, m.scheduled_at, m.sent_at, m.delivered_at, m.failed_at, m.received_at";

// FROM devices d
inline constexpr const char kDeviceCols[] =
    "d.id, d.name, d.platform, d.mode, d.model, d.os, d.app_version, d.enabled, d.is_default, "
    "d.receive_enabled, d.send_interval_ms, d.created_at, d.last_seen_at, d.status_json, d.topic, "
    "d.poll_seconds, d.max_batch, d.sending_enabled, d.min_app_version, d.update_url, "
    "d.update_required, d.account_id, d.removed_at, "
    "(SELECT COUNT(*) FROM messages q WHERE q.status = 'queued' AND q.account_id = d.account_id "
    "AND (q.device_id = d.id OR (q.device_id IS NULL AND d.is_default = 1)))";

// Zero-based positions in kDeviceCols: kDevId is 0 and kDevQueued, the counting subquery, is 23.
// Insert or move a column only together with its enumerator.
enum DeviceCol {
  kDevId,
  kDevName,
  kDevPlatform,
  kDevMode,
  kDevModel,
  kDevOs,
  kDevAppVersion,
  kDevEnabled,
  kDevIsDefault,
  kDevReceiveEnabled,
  kDevSendIntervalMs,
  kDevCreatedAt,
  kDevLastSeenAt,
  kDevStatusJson,
  kDevTopic,
  kDevPollSeconds,
  kDevMaxBatch,
  kDevSendingEnabled,
  kDevMinAppVersion,
  kDevUpdateUrl,
  kDevUpdateRequired,
  kDevAccountId,
  kDevRemovedAt,
  kDevQueued
};

}  // namespace server
