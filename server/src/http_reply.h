#pragma once
// Writing JSON answers and error objects.

#include <httplib.h>

#include "api_error.h"
#include "json_util.h"

namespace server {

void sendJson(httplib::Response& res, int status, const Json& body);
// {"error":{"code","message"}} with the error's status.
void sendError(httplib::Response& res, const ApiError& err);

inline void sendOutcome(httplib::Response& res, const Outcome<Json>& out, int okStatus = 200) {
  if (out)
    sendJson(res, okStatus, *out);
  else
    sendError(res, out.error());
}

// The body parsed leniently; an empty body reads as {}.
Outcome<Json> parseBody(const httplib::Request& req);

// The text after "Bearer " in the Authorization header, or empty.
std::string bearerToken(const httplib::Request& req);

}  // namespace server
