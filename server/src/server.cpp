#include "server.h"

#include <openssl/crypto.h>

#include <chrono>
#include <cstdio>

#include "dashboard_routes.h"
#include "http_reply.h"
#include "idempotency.h"
#include "secrets.h"
#include "time_util.h"

namespace server {
namespace {

constexpr std::size_t kHugeBodyBytes = 9 * 1024 * 1024;
// Handlers wait on the data file (and on delays, in test mode); wake streams need none.
constexpr std::size_t kWorkerThreads = 16;

// Both sides are SHA-256 digests of equal length, compared without an early exit.
bool sameDigest(const std::string& a, const std::string& b) {
  return a.size() == b.size() && CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

std::string queryOf(const std::string& target) {
  auto q = target.find('?');
  return q == std::string::npos ? std::string() : target.substr(q + 1);
}

const std::string& hugeBody() {
  // Valid JSON when read whole, so only a client that stops at its size limit fails.
  static const std::string body = [] {
    std::string prefix = R"({"messages":[],"nextCursor":null,"padding":")";
    std::string s = prefix + std::string(kHugeBodyBytes - prefix.size() - 2, 'x') + "\"}";
    return s;
  }();
  return body;
}

}  // namespace

std::unique_ptr<Service> Service::create(const ServiceOptions& opts, std::string& error) {
  std::unique_ptr<Service> svc(new Service());
  svc->store_ = Store::open(opts.dataPath, StoreOptions{opts.leaseSeconds}, error);
  if (!svc->store_) return nullptr;
  svc->limits_ = std::make_unique<RateLimits>(RateLimitOptions{opts.rateTextsPerMinute, opts.rateRequestsPerSecond});
  svc->retention_ = std::make_unique<Retention>(opts.retentionDays, [](const std::string& line) {
    std::printf("%s\n", line.c_str());
    std::fflush(stdout);
  });
  svc->ctx_ = std::make_unique<Context>(Context{*svc->store_, svc->wake_, svc->faults_, 0, opts.keepaliveSeconds,
                                                svc->limits_.get(), svc->retention_.get(), false, "", "", ""});
  svc->ctx_->testMode = opts.testMode;
  svc->ctx_->version = opts.testMode ? std::string(QUILLPOST_SERVER_VERSION) + "-dev" : QUILLPOST_SERVER_VERSION;
  svc->listenAddress_ = opts.listenAddress;
  if (!opts.adminToken.empty()) svc->adminTokenDigest_ = sha256Hex(opts.adminToken);
  WakeHub* hub = &svc->wake_;
  svc->store_->setWakeProbe([hub](const std::string& topic) { return hub->hasListener(topic); });

  svc->trustedProxies_ = opts.trustedProxies;
  Service* self = svc.get();
  FrontOptions front{opts.listenAddress, opts.port, opts.tlsCertFile, opts.tlsKeyFile, kWorkerThreads};
  svc->front_ =
      HttpFront::open(front, [self](httplib::Request& req, Reply& reply) { self->dispatch(req, reply); }, error);
  if (!svc->front_) return nullptr;
  int port = svc->front_->port();
  svc->ctx_->port = port;
  svc->ctx_->publicUrl = opts.publicUrl;
  svc->ctx_->listenUrl = svc->listenUrl();
  svc->ticker_ = std::thread([self] { self->tick(); });
  // Webhook delivery runs on a thread of its own.
  svc->webhooks_ = std::make_unique<WebhookWorker>(*svc->store_, opts.webhooks, [](const std::string& line) {
    std::printf("%s\n", line.c_str());
    std::fflush(stdout);
  });
  svc->webhooks_->start();
  return svc;
}

Service::~Service() {
  stop();
  if (ticker_.joinable()) ticker_.join();
}

std::string Service::listenUrl() const {
  std::string host = listenAddress_.find(':') != std::string::npos ? "[" + listenAddress_ + "]" : listenAddress_;
  return std::string(front_ && front_->tls() ? "https" : "http") + "://" + host + ":" + std::to_string(ctx_->port);
}

bool Service::adminAllowed(const httplib::Request& req) const {
  if (adminTokenDigest_.empty()) return false;
  return sameDigest(sha256Hex(bearerToken(req)), adminTokenDigest_);
}

void Service::run() { front_->run(); }

void Service::stop() {
  {
    std::lock_guard lock(stopMu_);
    stopping_ = true;
  }
  stopCv_.notify_all();
  if (webhooks_) webhooks_->stop();
  wake_.shutdown();
  if (front_) front_->stop();
}

void Service::sleepUnlessStopping(std::int64_t ms) {
  std::unique_lock lock(stopMu_);
  stopCv_.wait_for(lock, std::chrono::milliseconds(ms), [this] { return stopping_; });
}

// Scheduled texts fall due and stalled hand-outs expire without any request to notice;
// old texts are swept at start and then hourly.
void Service::tick() {
  retention_->sweepIfDue(*store_, nowMs());
  std::unique_lock lock(stopMu_);
  while (!stopping_) {
    stopCv_.wait_for(lock, std::chrono::milliseconds(250), [this] { return stopping_; });
    if (stopping_) break;
    lock.unlock();
    ctx_->nudge(store_->releaseDue());
    retention_->sweepIfDue(*store_, nowMs());
    lock.lock();
  }
}

void Service::dispatch(httplib::Request& req, Reply& reply) {
  httplib::Response& res = reply.res;
  try {
    applyForwarded(req, trustedProxies_);
    if (req.path.starts_with("/_admin")) {
      // Closed without a token; a wrong token learns no more than a missing endpoint.
      if (!adminAllowed(req)) return sendError(res, ApiError{404, "not_found", "No such endpoint."});
      return serveAdmin(*ctx_, req, res);
    }
    RequestRecord rec{req.method, req.path, queryOf(req.target), std::nullopt, 0, "", req.body};
    // A send with an Idempotency-Key is in progress from its arrival until its
    // answer is ready (a delay fault included): a second try meanwhile learns
    // that the first is still running.
    std::optional<RunningKey> running;
    if (req.method == "POST" && req.path == "/api/v1/messages" && req.has_header("Idempotency-Key")) {
      std::string key = req.get_header_value("Idempotency-Key");
      auto caller = validIdempotencyKey(key) ? store_->callerForKey(bearerToken(req)) : std::nullopt;
      if (caller) {
        running.emplace(*store_, caller->accountId, key);
        if (!running->held()) {
          sendError(res, ApiError{409, "idempotency_in_progress",
                                  "A request with this Idempotency-Key is still running. Try again in a moment."});
          rec.status = res.status;
          logRequest(rec);
          return;
        }
      }
    }
    // Faults and the request log exist for tests only.
    auto fault = ctx_->testMode ? faults_.take(req.method, req.path) : std::nullopt;
    if (fault) {
      rec.fault = fault->kind;
      if (fault->delayMs > 0) sleepUnlessStopping(fault->delayMs);
      if (fault->kind == "delay") {
        route(req, reply, rec);
      } else {
        // Only plain API answers can be produced and then spoiled; a stream cannot.
        if (fault->apply && req.path.starts_with("/api/")) route(req, reply, rec);
        running.reset();  // answered: a retry after the spoiled reply meets the stored one
        if (fault->kind == "drop") {
          // Logged before the connection goes, so a client that saw the drop finds it logged.
          rec.status = 0;
          logRequest(rec);
        }
        spoil(*fault, reply);
        if (fault->kind == "drop") return;
      }
    } else {
      route(req, reply, rec);
    }
    rec.status = res.status;
    logRequest(rec);
  } catch (const std::exception& e) {
    sendError(res, ApiError{500, "internal", std::string("internal error: ") + e.what()});
  }
}

void Service::logRequest(const RequestRecord& rec) {
  if (ctx_->testMode) store_->logRequest(rec);
}

void Service::route(const httplib::Request& req, Reply& reply, RequestRecord& rec) {
  if (req.path.starts_with("/api/")) return serveApi(*ctx_, req, reply.res, rec);
  if (serveDashboard(*ctx_, req, reply.res, rec)) return;
  if (serveWake(*ctx_, req, reply)) return;
  sendError(reply.res, ApiError{404, "not_found", "No such endpoint."});
}

void Service::spoil(const Fault& f, Reply& reply) {
  httplib::Response& res = reply.res;
  reply.feed.reset();
  res.headers.clear();
  if (f.kind == "status") {
    for (auto& [name, value] : f.headers) res.set_header(name, value);
    if (f.errorObject) return sendError(res, ApiError{f.status, f.code, f.message});
    res.status = f.status;
    std::string body = f.body.empty() ? "<html><head><title>" + std::to_string(f.status) +
                                            "</title></head><body><h1>Upstream trouble</h1></body></html>\n"
                                      : f.body;
    res.set_content(body, "text/html");
    return;
  }
  if (f.kind == "garbage") {
    res.status = 200;
    res.set_content(f.body.empty() ? std::string("<html><body>this is not the API</body></html>\n") : f.body,
                    "application/json");
    return;
  }
  if (f.kind == "huge") {
    res.status = 200;
    res.set_content(hugeBody(), "application/json");
    return;
  }
  if (f.kind == "drop") reply.drop = true;
}

}  // namespace server
