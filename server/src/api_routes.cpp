// The public API under /api/v1.
#include "context.h"
#include "http_reply.h"
#include "idempotency.h"
#include "secrets.h"
#include "time_util.h"

namespace server {
namespace {

// 429 with Retry-After: the whole seconds until the call would fit.
void sendRateLimited(httplib::Response& res, std::int64_t seconds, const std::string& what) {
  // The same number of seconds goes into the message and the header, so a program need not parse
  // the text.
  sendError(res, ApiError{429, "rate_limited",
                          "Too many " + what + " for this API key. Try again in " + std::to_string(seconds) + " s."});
  res.set_header("Retry-After", std::to_string(seconds));
}

// The caller of a request with a valid API key, within the key's request rate; else the
// 401 or 429 has been sent. Only known keys are counted, so a guessed key costs no memory.
std::optional<Caller> needKey(Context& ctx, const httplib::Request& req, httplib::Response& res, RequestRecord& rec) {
  std::string key = bearerToken(req);
  std::optional<Caller> caller = key.empty() ? std::nullopt : ctx.store.callerForKey(key);
  // Recorded before the rate check, so a request turned away with 429 still counts as having a
  // good credential.
  rec.authOk = caller.has_value();
  if (!caller) {
    sendError(res, ApiError{401, "unauthorized", key.empty() ? "Missing API key." : "Invalid or revoked API key."});
    return caller;
  }
  if (ctx.limits != nullptr) {
    // Zero means the request fits; a positive result is the wait in seconds. The count is kept per
    // key hash, so two keys of one account have separate rates.
    if (std::int64_t wait = ctx.limits->takeRequest(caller->keyHash, nowMs()); wait > 0) {
      sendRateLimited(res, wait,
                      "requests (at most " + std::to_string(ctx.limits->options().requestsPerSecond) + " a second)");
      return std::nullopt;
    }
  }
  return caller;
}

// The texts a send would queue, one per recipient, for the texts-a-minute limit. A body
// the store will refuse counts what it names; the count is given back if it is refused.
std::int64_t textsOf(const Json& body) {
  // {"to": "x"} counts 1 and {"to": ["x", "y", "x"]} counts 3, as repeats are not merged. A
  // missing or oddly typed "to" counts 0, which skips the limit and leaves the verdict to the
  // store.
  if (!body.is_object()) return 0;
  auto it = body.find("to");
  if (it == body.end()) return 0;
  if (it->is_string()) return 1;
  return it->is_array() ? static_cast<std::int64_t>(it->size()) : 0;
}

// The device counterpart of needKey, without a request rate. When it returns nothing the 401 has
// been sent, so the caller must return without writing to the response.
std::optional<DeviceAuth> needDevice(Context& ctx, const httplib::Request& req, httplib::Response& res,
                                     RequestRecord& rec) {
  std::string token = bearerToken(req);
  std::optional<DeviceAuth> dev = token.empty() ? std::nullopt : ctx.store.deviceForToken(token);
  rec.authOk = dev.has_value();
  if (!dev)
    sendError(res, ApiError{401, "unauthorized",
                            token.empty() ? "Missing device token." : "This device is not known. Pair it again."});
  return dev;
}

// POST /messages, with the Idempotency-Key header when the client sends one.
void postMessages(Context& ctx, const Caller& caller, const httplib::Request& req, httplib::Response& res) {
  // The key was marked in progress when the request arrived (see Service::dispatch).
  std::optional<IdempotentRequest> idem;
  if (req.has_header("Idempotency-Key")) {
    std::string key = req.get_header_value("Idempotency-Key");
    if (!validIdempotencyKey(key))
      return sendError(
          res, ApiError{400, "invalid_idempotency_key", "An Idempotency-Key is 1 to 255 visible ASCII characters."});
    // The hash covers the raw bytes of the body, so the same JSON with other spacing or key order
    // gives a different hash.
    idem = IdempotentRequest{key, sha256Hex(req.body)};
  }
  auto body = parseBody(req);
  if (!body) return sendError(res, body.error());
  // Without limits this stays 0, which also keeps the refund below from touching a null pointer.
  std::int64_t texts = ctx.limits != nullptr ? textsOf(*body) : 0;
  if (texts > 0) {
    // The texts are taken before the store is called, so a send over the limit queues nothing.
    if (std::int64_t wait = ctx.limits->takeTexts(caller.keyHash, texts, nowMs()); wait > 0)
      return sendRateLimited(res, wait,
                             "texts (at most " + std::to_string(ctx.limits->options().textsPerMinute) + " a minute)");
  }
  auto out = ctx.store.send(caller, *body, idem);
  if (!out) {
    // Gives back exactly what was taken: a refused send to 3 recipients took 3 and returns 3. The
    // count of the request itself, made in needKey, is not given back.
    if (texts > 0) ctx.limits->refundTexts(caller.keyHash, texts, nowMs());
    return sendError(res, out.error());
  }
  // Nudged only after the store has accepted the send, so that a woken device finds the new work
  // when it syncs.
  ctx.nudge(out->wakeTopics);
  // The status comes from the store, not from a fixed number here.
  sendJson(res, out->status, out->reply);
}

// On false the 405 has been sent and the caller just returns.
bool methodIs(const httplib::Request& req, httplib::Response& res, const char* method) {
  if (req.method == method) return true;
  sendError(res, ApiError{405, "method_not_allowed", std::string("Use ") + method + " here."});
  return false;
}

}  // namespace

// Strips the prefix and compares what is left with each endpoint. The method is checked before the
// credential, so a 405 needs no key and uses up none of the key's request rate.
void serveApi(Context& ctx, const httplib::Request& req, httplib::Response& res, RequestRecord& rec) {
  static constexpr std::string_view kPrefix = "/api/v1";
  std::string_view path = req.path;
  // "/api/v1/messages" becomes "/messages". "/api/v1x" passes this test too, but leaves "x", which
  // fits no endpoint and ends in the 404 at the bottom.
  if (!path.starts_with(kPrefix)) return sendError(res, ApiError{404, "not_found", "No such endpoint."});
  path.remove_prefix(kPrefix.size());

  if (path == "/health") {
    if (!methodIs(req, res, "GET")) return;
    return sendJson(res, 200, Json{{"ok", true}, {"version", ctx.version}});
  }
  if (path == "/auth/me") {
    if (!methodIs(req, res, "GET")) return;
    auto caller = needKey(ctx, req, res, rec);
    if (!caller) return;
    return sendJson(res, 200, Json{{"user", Json{{"name", caller->name}}}});
  }
  if (path == "/messages") {
    // Two methods are allowed here, so methodIs is called only for the 405 it sends; it can't
    // return true at this point.
    if (req.method != "GET" && req.method != "POST") return (void)methodIs(req, res, "GET");
    auto caller = needKey(ctx, req, res, rec);
    if (!caller) return;
    if (req.method == "GET") return sendOutcome(res, ctx.store.listMessages(*caller, req.params));
    return postMessages(ctx, *caller, req, res);
  }
  if (path.starts_with("/messages/")) {
    if (!methodIs(req, res, "GET")) return;
    auto caller = needKey(ctx, req, res, rec);
    if (!caller) return;
    // The id must be one non-empty segment: "/messages/a/b" is an unknown endpoint, not a message
    // named "a/b". The check follows needKey, so such a path still counts against the key's rate.
    std::string id(path.substr(std::string_view("/messages/").size()));
    if (id.empty() || id.find('/') != std::string::npos)
      return sendError(res, ApiError{404, "not_found", "No such endpoint."});
    return sendOutcome(res, ctx.store.getMessage(*caller, id));
  }
  if (path == "/devices") {
    if (!methodIs(req, res, "GET")) return;
    auto caller = needKey(ctx, req, res, rec);
    if (!caller) return;
    return sendJson(res, 200, ctx.store.listDevices(*caller));
  }
  // The one device call without a token: the body is all the store gets to judge the pairing by.
  // wakeBase picks the address under which this device will listen for wakes, which may depend on
  // the request.
  if (path == "/device/pair") {
    if (!methodIs(req, res, "POST")) return;
    auto body = parseBody(req);
    if (!body) return sendError(res, body.error());
    return sendOutcome(res, ctx.store.pair(*body, ctx.wakeBase(req)));
  }
  if (path == "/device/unpair") {
    if (!methodIs(req, res, "POST")) return;
    auto dev = needDevice(ctx, req, res, rec);
    if (!dev) return;
    // The store gives back the topic of the device it unpaired, and only then is the topic
    // dropped; after a failure the wake side stays as it was.
    auto topic = ctx.store.unpair(*dev);
    if (!topic) return sendError(res, topic.error());
    ctx.wake.drop(*topic);
    return sendJson(res, 200, Json{{"ok", true}});
  }
  if (path == "/device/sync") {
    if (!methodIs(req, res, "POST")) return;
    // The token is checked before the body is parsed, so an unknown device gets its 401 even when
    // the body is malformed.
    auto dev = needDevice(ctx, req, res, rec);
    if (!dev) return;
    auto body = parseBody(req);
    if (!body) return sendError(res, body.error());
    return sendOutcome(res, ctx.store.sync(*dev, *body));
  }
  sendError(res, ApiError{404, "not_found", "No such endpoint."});
}

}  // namespace server
