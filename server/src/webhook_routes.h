#pragma once
// The webhook endpoints of the admin interface:
//   GET  /_admin/webhooks[?accountId=N]          endpoints (never their secrets)
//   POST /_admin/webhooks                        {"url","events","accountId","description"}; the
//                                                answer holds the secret, shown this once
//   POST /_admin/webhooks/ID/(test|disable|enable)
//   GET  /_admin/webhooks/ID/log[?limit=N]       delivery attempts, newest first

#include <httplib.h>

#include "context.h"

namespace server {

// False when the path is not a webhook path.
bool serveWebhookAdmin(Context& ctx, const httplib::Request& req, const Json& body, httplib::Response& res);

}  // namespace server
