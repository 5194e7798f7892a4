#pragma once
// The dashboard: server-rendered pages under /app for people, signed in with one of
// their API keys. Sessions live in the store; every form carries the session's CSRF token.

#include <httplib.h>

#include "context.h"

namespace server {

// "/", "/dashboard" and "/app/..."; false when the path is none of them.
bool serveDashboard(Context& ctx, const httplib::Request& req, httplib::Response& res, RequestRecord& rec);

}  // namespace server
