#pragma once
// The server's whole state in one SQLite file: accounts and API keys, devices and their
// settings, pairing codes, messages with their result history, and the request log.
// Every public operation takes the store's one lock, so operations never interleave.

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "api_error.h"
#include "db.h"
#include "json_util.h"
#include "webhook_types.h"

namespace server {

struct Caller {
  std::int64_t accountId = 0;
  std::string name;
  std::string keyHash;  // digest of the API key the call came with (for its rate limits)
};

struct DeviceAuth {
  std::string deviceId;
  std::int64_t accountId = 0;
};

// A reply plus the wake topics that should be nudged because texts were queued for them.
struct WithWakes {
  Json reply;
  std::vector<std::string> wakeTopics;
  int status = 201;  // for a send: the status of the reply
};

// A send that carries an Idempotency-Key: the key and the SHA-256 of the body bytes.
struct IdempotentRequest {
  std::string key;
  std::string bodyHash;
};

inline constexpr std::int64_t kIdempotencyKeyMs = 24LL * 3600 * 1000;  // how long a key is remembered

struct RequestRecord {
  std::string method;
  std::string path;
  std::string query;
  std::optional<bool> authOk;
  int status = 0;
  std::string fault;
  std::string body;
};

// What one retention sweep removed.
struct RemovedCounts {
  std::int64_t messages = 0;  // outbound texts
  std::int64_t received = 0;  // inbound texts
};

// A dashboard sign-in: the cookie's value and the token its forms carry.
struct NewSession {
  std::string id;
  std::string csrf;
};

struct SessionInfo {
  Caller caller;
  std::string csrf;
};

struct StoreOptions {
  // A handed-out job without a result goes back to the queue after this long; 0 never.
  std::int64_t leaseSeconds = 300;
};

class Store {
 public:
  // Opens or creates the data file; nothing and the error text on failure.
  static std::unique_ptr<Store> open(const std::string& path, StoreOptions opts, std::string& error);

  // Tells the store whether a wake topic has a live stream (for "online").
  void setWakeProbe(std::function<bool(const std::string&)> probe);
  // Called (with the store's lock held) whenever a webhook delivery is queued.
  void setWebhookNotify(std::function<void()> notify);

  // Accounts and keys.
  Outcome<Json> adminCreateApiKey(const Json& body);
  Outcome<Json> adminRevokeApiKey(const Json& body);
  Json adminAccounts();
  [[nodiscard]] Outcome<Json> adminCreateAccount(const Json& body);
  // Keys by row id and first characters, never the key itself.
  [[nodiscard]] Outcome<Json> adminApiKeys(const std::multimap<std::string, std::string>& params);
  std::optional<Caller> callerForKey(const std::string& key);
  std::optional<DeviceAuth> deviceForToken(const std::string& token);

  // Dashboard sessions (store_sessions.cpp): nothing when the key is not an active one.
  std::optional<NewSession> startSession(const std::string& apiKey, std::int64_t ttlMs);
  // Nothing once the session expired, ended or its key was revoked.
  std::optional<SessionInfo> session(const std::string& id);
  void endSession(const std::string& id);

  // Pairing and devices. wakeBase is "http://127.0.0.1:PORT".
  Outcome<Json> adminCreatePairCode(const Json& body);
  Outcome<Json> pair(const Json& body, const std::string& wakeBase);
  // Removes the device; returns its wake topic (to end its streams).
  Outcome<std::string> unpair(const DeviceAuth& dev);
  Json listDevices(const Caller& caller);
  Json adminDevices();
  Outcome<Json> adminDeviceSettings(const std::string& id, const Json& patch);
  Outcome<std::string> adminRemoveDevice(const std::string& id);
  std::optional<std::string> topicOfDevice(const std::string& id);

  // Messages.
  // Queues the texts. With a key, the key is claimed in the same transaction:
  // a key seen before with the same body returns that first reply and queues
  // nothing; with another body, 422.
  Outcome<WithWakes> send(const Caller& caller, const Json& body,
                          const std::optional<IdempotentRequest>& idem = std::nullopt);
  // Marks a key as having a request in progress (false when one already has);
  // endIdempotent clears the mark.
  bool beginIdempotent(std::int64_t accountId, const std::string& key);
  void endIdempotent(std::int64_t accountId, const std::string& key);
  Outcome<Json> listMessages(const Caller& caller, const std::multimap<std::string, std::string>& query);
  Outcome<Json> getMessage(const Caller& caller, const std::string& id);
  Outcome<Json> adminMessages(const std::multimap<std::string, std::string>& query);
  Outcome<Json> adminMessage(const std::string& id);
  Outcome<Json> adminInbound(const Json& body);
  Outcome<Json> adminSetStatus(const std::string& id, const Json& body);
  Outcome<WithWakes> adminRequeue(const Json& body);
  // Releases scheduled texts that are due and expired hand-outs; returns topics to nudge.
  std::vector<std::string> releaseDue();
  // Removes sent, delivered and failed texts and received texts created before the cutoff,
  // with their hand-outs and results; texts still queued, scheduled or handed out stay.
  Outcome<RemovedCounts> removeOlderThan(std::int64_t cutoffMs);

  // The relay's check-in.
  Outcome<Json> sync(const DeviceAuth& dev, const Json& body);

  // Request log.
  void logRequest(const RequestRecord& rec);
  Json requests(const std::string& pathPrefix, std::int64_t afterSeq);
  void clearRequests();

  // Webhooks (store_webhooks.cpp): endpoints per account, the queue of deliveries and a
  // log per endpoint. Events are queued in the transaction of the change they report.
  // {"url", "events": [...] or "*", "accountId", "description"}: the endpoint with its
  // "secret", which is shown this once.
  Outcome<Json> adminCreateWebhook(const Json& body);
  Outcome<Json> adminWebhooks(const std::multimap<std::string, std::string>& query);
  // Turning an endpoint on again resets its failure count and makes its queue due now.
  Outcome<Json> adminSetWebhookEnabled(const std::string& id, bool enabled);
  // Queues a "webhook.test" event for the endpoint alone.
  Outcome<Json> adminTestWebhook(const std::string& id);
  Outcome<Json> adminWebhookLog(const std::string& id, const std::multimap<std::string, std::string>& query);
  // Due deliveries of endpoints that are on, oldest first.
  std::vector<WebhookDelivery> dueWebhooks(std::int64_t now, std::size_t max);
  // When the next delivery falls due; nothing when none is queued for an endpoint that is on.
  std::optional<std::int64_t> nextWebhookDue();
  // Logs the attempt. A 2xx removes the delivery; otherwise it is tried again after
  // retryInMs, or given up without one. True when the failure turned the endpoint off.
  bool finishWebhookAttempt(const WebhookDelivery& d, const WebhookAttempt& a, std::int64_t now,
                            std::optional<std::int64_t> retryInMs, int disableAfter);
  // Queues "device.offline" for devices whose last check-in is older than the bound.
  void markOfflineDevices(std::int64_t now, std::int64_t offlineAfterMs);

 private:
  explicit Store(StoreOptions opts) : opts_(opts) {}
  std::optional<std::string> migrate();
  std::optional<std::string> migrateSessions();

  // Helpers called with mu_ held.
  Json messageJson(Stmt& row);
  Json deviceJson(Stmt& row);
  Json deviceAdminJson(Stmt& row);
  Json deviceConfigJson(Stmt& row);
  std::optional<std::string> defaultDeviceId(std::int64_t accountId);
  Outcome<std::string> removeDeviceLocked(const std::string& id);
  std::vector<std::string> releaseDueLocked(std::int64_t now);
  Json resultsOf(const std::string& messageId);
  std::int64_t handOutsOf(const std::string& messageId);
  bool applyResult(const DeviceAuth& dev, const Json& result, std::int64_t now);
  bool applyReceived(const DeviceAuth& dev, const Json& received, std::int64_t now);
  Json insertInbound(std::int64_t accountId, const std::optional<std::string>& deviceId, const std::string& from,
                     const std::string& text, std::int64_t receivedAt, const std::optional<std::string>& localId,
                     bool& inserted);
  Json messageById(const std::string& id);
  Outcome<WithWakes> queueLocked(const Caller& caller, const Json& body, std::int64_t now);
  // Queues the event for the account's endpoints that take it (or for one endpoint);
  // returns its webhook id, empty when no endpoint takes it.
  std::string emitLocked(std::int64_t accountId, const std::string& type, const Json& data, std::int64_t now,
                         const std::optional<std::string>& onlyEndpoint = std::nullopt);
  Json deviceEventJson(const std::string& deviceId, bool online);
  Json endpointJson(Stmt& row);
  Json endpointById(const std::string& id);
  void emitMessageLocked(const std::string& messageId, const char* type, std::int64_t now);
  void deviceCheckedInLocked(const std::string& deviceId, std::int64_t now);

  StoreOptions opts_;
  std::mutex mu_;
  Db db_;
  std::function<bool(const std::string&)> wakeProbe_;
  std::function<void()> webhookNotify_;
  std::mutex runningMu_;  // guards running_ only; never held with mu_
  std::set<std::pair<std::int64_t, std::string>> running_;
};

}  // namespace server
