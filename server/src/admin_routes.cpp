// The admin interface under /_admin. The dispatcher admits only callers with the admin
// token; the endpoints that exist for tests answer only in test mode.
#include <array>
#include <regex>
#include <string_view>

#include "context.h"
#include "http_reply.h"
#include "time_util.h"
#include "webhook_routes.h"

namespace server {
namespace {

// A non-empty deviceId wins over topic: {"topic": "a", "deviceId": "d1"} gives the topic the store
// holds for d1, and "a" is ignored. When the store doesn't know the device, unknownDevice is set
// and the returned text must not be used, since it is still the one from the body.
std::string topicFrom(Context& ctx, const Json& body, bool& unknownDevice) {
  unknownDevice = false;
  std::string topic = jsonString(body, "topic");
  if (std::string dev = jsonString(body, "deviceId"); !dev.empty()) {
    auto t = ctx.store.topicOfDevice(dev);
    if (!t)
      unknownDevice = true;
    else
      topic = *t;
  }
  return topic;
}

// The topic is worked out before the command is looked at, so a deviceId the store doesn't know
// ends every command in a 404, "settings" included, although that one uses no topic.
void serveWakeAdmin(Context& ctx, const std::string& what, const Json& body, httplib::Response& res) {
  bool unknown = false;
  std::string topic = topicFrom(ctx, body, unknown);
  if (unknown) return sendError(res, ApiError{404, "not_found", "No such device."});
  if (what == "publish")
    return sendJson(res, 200, Json{{"delivered", ctx.wake.publish(topic, jsonString(body, "message", "sync"))}});
  if (what == "drop") return sendJson(res, 200, Json{{"dropped", ctx.wake.drop(topic)}});
  if (what == "raw")
    return sendJson(res, 200, Json{{"delivered", ctx.wake.raw(topic, jsonString(body, "line", "this is not json"))}});
  if (what == "settings") {
    // Each switch changes only when the body holds a boolean for it, so {"open": false} leaves
    // keepalive as it was.
    if (auto v = jsonBool(body, "open")) ctx.wake.setSendOpen(*v);
    if (auto v = jsonBool(body, "keepalive")) ctx.wake.setSendKeepalive(*v);
    return sendJson(res, 200, ctx.wake.streams());
  }
  // serveAdmin's kWake pattern lets through just the four names handled above. A name added there
  // but not here would end in this 404.
  sendError(res, ApiError{404, "not_found", "No such admin endpoint."});
}

// Fault injection, the request log, the wake controls and made-up traffic.
bool testOnly(const std::string& path) {
  // A prefix counts only as a whole path or when a slash follows: "/_admin/faults" and
  // "/_admin/faults/clear" match, "/_admin/faultsx" does not. A new test endpoint outside these
  // prefixes has to be added here, or it answers outside test mode too.
  static constexpr std::array<std::string_view, 6> kPrefixes = {"/_admin/faults",   "/_admin/random-faults",
                                                                "/_admin/requests", "/_admin/wake",
                                                                "/_admin/inbound",  "/_admin/release"};
  for (auto prefix : kPrefixes)
    if (path == prefix || path.starts_with(std::string(prefix) + "/")) return true;
  // Setting a message's status by hand is for tests as well, but reading messages is not, so the
  // path is judged by its ending and "/_admin/messages" can't join the list.
  return path.starts_with("/_admin/messages/") && path.ends_with("/status");
}

}  // namespace

// Tries the endpoints from top to bottom; the first one whose path and method both fit sends the
// reply and returns. A known path with the wrong method falls through to the 404 at the end, so
// there is no 405 here.
void serveAdmin(Context& ctx, const httplib::Request& req, httplib::Response& res) {
  const std::string& path = req.path;
  const std::string& m = req.method;
  // The text is the same as in the final 404, so outside test mode a test endpoint can't be told
  // from one that does not exist. The check comes before the body is read or any state is touched.
  if (!ctx.testMode && testOnly(path)) return sendError(res, ApiError{404, "not_found", "No such admin endpoint."});
  // The body is parsed before routing, so one that parseBody refuses gets its error whatever the
  // path or method.
  auto body = parseBody(req);
  if (!body) return sendError(res, body.error());
  const Json& b = *body;
  // The matches point into path, which refers to req.path and so outlives them. Matching against a
  // temporary string would leave them dangling.
  std::smatch match;

  if (path == "/_admin/accounts" && m == "GET") return sendJson(res, 200, ctx.store.adminAccounts());
  if (path == "/_admin/accounts" && m == "POST") return sendOutcome(res, ctx.store.adminCreateAccount(b));
  if (path == "/_admin/api-keys" && m == "GET") return sendOutcome(res, ctx.store.adminApiKeys(req.params));
  if (path == "/_admin/api-keys" && m == "POST") return sendOutcome(res, ctx.store.adminCreateApiKey(b));
  if (path == "/_admin/api-keys/revoke" && m == "POST") return sendOutcome(res, ctx.store.adminRevokeApiKey(b));
  if (path == "/_admin/pairing-codes" && m == "POST") return sendOutcome(res, ctx.store.adminCreatePairCode(b));
  if (path == "/_admin/devices" && m == "GET") return sendJson(res, 200, ctx.store.adminDevices());
  // A true result means the webhook handler has already written the reply; on false the search
  // goes on below.
  if (serveWebhookAdmin(ctx, req, b, res)) return;

  // Built once, on first use. An id is one path segment: "/_admin/devices/d1/remove" gives
  // match[1] "d1" and match[2] "remove", while an id with a slash in it matches nothing.
  static const std::regex kDevice(R"(^/_admin/devices/([^/]+)/(settings|remove)$)");
  if (m == "POST" && std::regex_match(path, match, kDevice)) {
    if (match[2] == "settings") return sendOutcome(res, ctx.store.adminDeviceSettings(match[1], b));
    // The removal itself hands back the device's topic. The topic is dropped only after the
    // removal succeeded, so a failed one leaves the wake side alone.
    auto topic = ctx.store.adminRemoveDevice(match[1]);
    if (!topic) return sendError(res, topic.error());
    ctx.wake.drop(*topic);
    return sendJson(res, 200, Json{{"ok", true}});
  }

  if (path == "/_admin/messages" && m == "GET") return sendOutcome(res, ctx.store.adminMessages(req.params));
  static const std::regex kMessage(R"(^/_admin/messages/([^/]+)$)");
  if (m == "GET" && std::regex_match(path, match, kMessage)) return sendOutcome(res, ctx.store.adminMessage(match[1]));
  static const std::regex kStatus(R"(^/_admin/messages/([^/]+)/status$)");
  if (m == "POST" && std::regex_match(path, match, kStatus))
    return sendOutcome(res, ctx.store.adminSetStatus(match[1], b));
  if (path == "/_admin/requeue" && m == "POST") {
    // The store finishes the requeue before anyone is nudged; a device woken earlier could sync
    // and miss the work.
    auto out = ctx.store.adminRequeue(b);
    if (!out) return sendError(res, out.error());
    ctx.nudge(out->wakeTopics);
    return sendJson(res, 200, out->reply);
  }
  if (path == "/_admin/release" && m == "POST") {
    auto topics = ctx.store.releaseDue();
    ctx.nudge(topics);
    // The number counts the topics nudged, not messages or the streams that heard the nudge.
    return sendJson(res, 200, Json{{"nudged", static_cast<std::int64_t>(topics.size())}});
  }
  if (path == "/_admin/inbound" && m == "POST") return sendOutcome(res, ctx.store.adminInbound(b));
  if (path == "/_admin/retention/sweep" && m == "POST") {
    // {"days": N} sweeps with that period; without it, the server's setting.
    std::int64_t days = jsonInt(b, "days").value_or(0);
    // Zero passes this check because it stands for "not given" from here on; negative values and
    // those above 36500 are refused.
    if (days < 0 || days > 36500) return sendError(res, ApiError{400, "invalid_request", "days is 1 to 36500."});
    // With the server's period at 0, {} is refused but {"days": 30} sweeps with 30. Without a
    // retention object there is nothing to run the sweep, so the request is refused whatever days
    // says.
    if (ctx.retention == nullptr || (days == 0 && ctx.retention->days() == 0))
      return sendError(res, ApiError{400, "invalid_request", "Retention is off; give \"days\"."});
    auto removed = ctx.retention->sweep(ctx.store, nowMs(), days);
    if (!removed) return sendError(res, removed.error());
    // The reply names the period that applied: the one from the body, or the server's own when the
    // body gave none.
    return sendJson(res, 200,
                    Json{{"removed", Json{{"messages", removed->messages}, {"received", removed->received}}},
                         {"days", days != 0 ? days : ctx.retention->days()}});
  }

  if (path == "/_admin/faults") {
    if (m == "GET") return sendJson(res, 200, ctx.faults.list());
    if (m == "POST") return sendOutcome(res, ctx.faults.add(b));
    if (m == "DELETE") {
      ctx.faults.clear();
      return sendJson(res, 200, Json{{"ok", true}});
    }
  }
  // The same effect as DELETE on /_admin/faults, reached with a POST.
  if (path == "/_admin/faults/clear" && m == "POST") {
    ctx.faults.clear();
    return sendJson(res, 200, Json{{"ok", true}});
  }
  if (path == "/_admin/random-faults" && m == "POST") return sendOutcome(res, ctx.faults.setRandom(b));

  if (path == "/_admin/requests") {
    if (m == "GET") {
      // Text that doesn't start with a number becomes 0 in atoll, the same as leaving the
      // parameter out. A missing path parameter arrives as an empty string.
      std::int64_t after = req.has_param("after") ? std::atoll(req.get_param_value("after").c_str()) : 0;
      return sendJson(res, 200, ctx.store.requests(req.get_param_value("path"), after));
    }
    if (m == "DELETE") {
      ctx.store.clearRequests();
      return sendJson(res, 200, Json{{"ok", true}});
    }
  }
  if (path == "/_admin/requests/clear" && m == "POST") {
    ctx.store.clearRequests();
    return sendJson(res, 200, Json{{"ok", true}});
  }

  if (path == "/_admin/wake" && m == "GET") return sendJson(res, 200, ctx.wake.streams());
  // Only these names reach serveWakeAdmin; each needs a branch there.
  static const std::regex kWake(R"(^/_admin/wake/(publish|drop|raw|settings)$)");
  if (m == "POST" && std::regex_match(path, match, kWake)) return serveWakeAdmin(ctx, match[1], b, res);

  sendError(res, ApiError{404, "not_found", "No such admin endpoint."});
}

}  // namespace server
