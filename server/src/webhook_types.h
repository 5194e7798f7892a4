#pragma once
// What the webhook store, sender and worker pass between them, and the settings.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace server {

// The event types an endpoint can subscribe to ("*" subscribes to all).
inline constexpr const char* kWebhookEventTypes[] = {
    "message.queued",   "message.sent",   "message.delivered", "message.failed",
    "message.received", "device.offline", "device.online",
};
// Sent by `admin webhooks test` whatever the endpoint subscribes to.
inline constexpr const char kWebhookTestEvent[] = "webhook.test";

struct WebhookOptions {
  std::int64_t timeoutMs = 10000;
  // Waits before the second, third, ... attempt; once they are used up the delivery is
  // given up. The default spans about a day.
  std::vector<std::int64_t> retryScheduleMs = {5000, 300000, 1800000, 7200000, 18000000, 36000000, 36000000};
  // An endpoint is turned off after this many failed attempts in a row.
  int disableAfter = 20;
  // A device that has not checked in for this long is reported offline.
  std::int64_t offlineAfterSeconds = 300;
  // Private, loopback and link-local destinations.
  bool allowPrivate = false;
  // http:// to a loopback address (for tests and local receivers).
  bool allowHttpLoopback = false;
  std::size_t maxResponseBytes = 4096;
};

// "5s,5m,30m,2h" (ms, s, m or h; a bare number is seconds) into milliseconds; nothing
// when a part is not of that form or the list is empty.
std::optional<std::vector<std::int64_t>> parseRetrySchedule(const std::string& text);

// One queued delivery, as the worker needs it.
struct WebhookDelivery {
  std::int64_t seq = 0;
  std::string endpointId;
  std::string url;
  std::string secret;
  std::string webhookId;  // "msg_...", the same on every attempt
  std::string type;
  std::string payload;        // the body, exactly as signed
  std::int64_t attempts = 0;  // made before this one
};

// How one attempt went. errorKind is empty after a 2xx answer.
struct WebhookAttempt {
  int httpStatus = 0;  // 0: no answer
  std::int64_t durationMs = 0;
  std::string errorKind;  // "timeout", "connect", "address_refused", "insecure_url", "http_status", ...
  bool ok() const { return errorKind.empty(); }
};

}  // namespace server
