#pragma once
// One signed POST of a webhook delivery through libcurl: https only (http to loopback
// when allowed), no redirects, no proxies, a time-out, the destination address checked
// on the connection itself, and at most a few KiB of the answer read.

#include <atomic>

#include "webhook_types.h"

namespace server {

// Sends the delivery signed at timestampSeconds; `stop` set from another thread ends the
// attempt early (error kind "stopped").
WebhookAttempt sendWebhook(const WebhookDelivery& d, const WebhookOptions& opts, std::int64_t timestampSeconds,
                           const std::atomic<bool>& stop);

}  // namespace server
