/*
 * Maps the webhook admin paths to calls on the store and writes each outcome to the response. A
 * path outside the webhook prefix returns false with the response untouched; under it, an unknown
 * action and a wrong method both end in the same 404.
 */
#include "webhook_routes.h"

#include <regex>

#include "http_reply.h"

namespace server {

bool serveWebhookAdmin(Context& ctx, const httplib::Request& req, const Json& body, httplib::Response& res) {
  const std::string& path = req.path;
  const std::string& m = req.method;
  if (path != "/_admin/webhooks" && !path.starts_with("/_admin/webhooks/")) return false;
  if (path == "/_admin/webhooks" && m == "GET") {
    sendOutcome(res, ctx.store.adminWebhooks(req.params));
    return true;
  }
  if (path == "/_admin/webhooks" && m == "POST") {
    sendOutcome(res, ctx.store.adminCreateWebhook(body), 201);
    return true;
  }
  // Static, so the pattern is compiled once, on the first call. The id must be one non-empty path
  // segment.
  static const std::regex kAction(R"(^/_admin/webhooks/([^/]+)/(test|disable|enable|log)$)");
  std::smatch match;
  if (std::regex_match(path, match, kAction)) {
    const std::string id = match[1];
    const std::string action = match[2];
    if (action == "log" && m == "GET") {
      sendOutcome(res, ctx.store.adminWebhookLog(id, req.params));
      return true;
    }
    // Once "test" is handled, only "enable" and "disable" remain, and the comparison turns them
    // into true and false.
    if (action != "log" && m == "POST") {
      if (action == "test")
        sendOutcome(res, ctx.store.adminTestWebhook(id));
      else
        sendOutcome(res, ctx.store.adminSetWebhookEnabled(id, action == "enable"));
      return true;
    }
  }
  sendError(res, ApiError{404, "not_found", "No such admin endpoint."});
  return true;
}

}  // namespace server
