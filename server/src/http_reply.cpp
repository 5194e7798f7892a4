/*
 * Writes JSON replies and reads JSON bodies and bearer tokens for the handlers; results and errors
 * both go through sendJson, so they share one form and content type.
 */
#include "http_reply.h"

#include <strings.h>

namespace server {

void sendJson(httplib::Response& res, int status, const Json& body) {
  res.status = status;
  res.set_content(dumpJson(body) + "\n", "application/json");
}

void sendError(httplib::Response& res, const ApiError& err) {
  sendJson(res, err.status, Json{{"error", Json{{"code", err.code}, {"message", err.message}}}});
}

Outcome<Json> parseBody(const httplib::Request& req) {
  if (req.body.find_first_not_of(" \t\r\n") == std::string::npos) return Json::object();
  auto parsed = parseJsonLenient(req.body);
  if (!parsed) return apiError(400, "invalid_json", "The request body is not valid JSON.");
  return *parsed;
}

std::string bearerToken(const httplib::Request& req) {
  std::string h = req.get_header_value("Authorization");
  // The scheme is matched without regard to case, and a token of spaces alone reads as none, the
  // same as a missing header.
  if (h.size() < 7 || strncasecmp(h.c_str(), "Bearer ", 7) != 0) return {};
  std::string t = h.substr(7);
  auto b = t.find_first_not_of(' ');
  auto e = t.find_last_not_of(' ');
  return b == std::string::npos ? std::string() : t.substr(b, e - b + 1);
}

}  // namespace server
