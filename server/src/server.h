#pragma once
// The HTTP front: one listener that checks the admin token, records each request and
// applies armed faults (test mode), and hands the request to the API, admin or wake routes.

#include <httplib.h>

#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "context.h"
#include "faults.h"
#include "forwarded.h"
#include "http_front.h"
#include "rate_limit.h"
#include "retention.h"
#include "store.h"
#include "wake_hub.h"
#include "webhook_worker.h"

namespace server {

struct ServiceOptions {
  std::string listenAddress = "127.0.0.1";
  int port = 8787;
  std::string dataPath;
  // The address the Macs reach, for their wake streams; empty: http://ADDR:PORT.
  std::string publicUrl;
  // The bearer token of the admin interface; empty keeps /_admin closed.
  std::string adminToken;
  // Fault injection, the request log, the wake controls and the other test-only
  // admin endpoints; the version then ends in "-dev".
  bool testMode = false;
  int keepaliveSeconds = 30;
  std::int64_t leaseSeconds = 300;
  // Limits per API key; 0 turns one off.
  std::int64_t rateTextsPerMinute = 60;
  std::int64_t rateRequestsPerSecond = 10;
  // Finished texts and received texts older than this are removed; 0 keeps them.
  std::int64_t retentionDays = 90;
  // Both set: serve HTTPS with this certificate chain and key (PEM files).
  std::string tlsCertFile;
  std::string tlsKeyFile;
  // Reverse proxies whose X-Forwarded-* headers are believed.
  TrustedProxies trustedProxies;
  // Webhook delivery (webhook_worker.h).
  WebhookOptions webhooks;
};

class Service {
 public:
  // Opens the data file and binds the port; nothing and the error text on failure.
  static std::unique_ptr<Service> create(const ServiceOptions& opts, std::string& error);
  ~Service();

  int port() const { return ctx_->port; }
  // "http(s)://ADDR:PORT" of the listener.
  std::string listenUrl() const;
  // Serves until stop().
  void run();
  // Safe from any thread: ends open wake streams and waits, and stops serving.
  void stop();

 private:
  Service() = default;
  void dispatch(httplib::Request& req, Reply& reply);
  bool adminAllowed(const httplib::Request& req) const;
  void logRequest(const RequestRecord& rec);
  void route(const httplib::Request& req, Reply& reply, RequestRecord& rec);
  static void spoil(const Fault& f, Reply& reply);
  void sleepUnlessStopping(std::int64_t ms);
  void tick();

  std::unique_ptr<Store> store_;
  std::unique_ptr<RateLimits> limits_;
  std::unique_ptr<Retention> retention_;
  WakeHub wake_;
  Faults faults_;
  std::unique_ptr<Context> ctx_;
  std::string adminTokenDigest_;  // SHA-256 of the admin token, empty when closed
  std::string listenAddress_;
  TrustedProxies trustedProxies_;
  std::thread ticker_;
  std::unique_ptr<WebhookWorker> webhooks_;  // started with the ticker, stopped first
  std::mutex stopMu_;
  std::condition_variable stopCv_;
  bool stopping_ = false;
  // Last: it goes first, while everything its handlers use is still there.
  std::unique_ptr<HttpFront> front_;
};

}  // namespace server
