#pragma once
// What the route handlers share: the state, the wake topics, the armed faults and the
// server's own address.

#include <httplib.h>

#include <string>

#include "faults.h"
#include "forwarded.h"
#include "rate_limit.h"
#include "reply.h"
#include "retention.h"
#include "store.h"
#include "wake_hub.h"

namespace server {

struct Context {
  Store& store;
  WakeHub& wake;
  Faults& faults;
  int port = 0;
  int keepaliveSeconds = 30;
  RateLimits* limits = nullptr;  // none: no limits
  Retention* retention = nullptr;
  bool testMode = false;
  std::string version;    // reported by /api/v1/health
  std::string publicUrl;  // as configured; empty: not set
  std::string listenUrl;  // "http(s)://ADDR:PORT" of the listener

  // The base of the wake topics handed to a device pairing with this request: the
  // configured public address, else the one a trusted proxy says the device used, else
  // the listener's.
  std::string wakeBase(const httplib::Request& req) const {
    if (!publicUrl.empty()) return publicUrl;
    if (auto viaProxy = forwardedBase(req); !viaProxy.empty()) return viaProxy;
    return listenUrl;
  }
  // Nudges each topic; the line carries no job data.
  void nudge(const std::vector<std::string>& topics) {
    for (auto& t : topics) wake.publish(t, "sync");
  }
};

// /api/v1/... ; records whether the credential was accepted.
void serveApi(Context& ctx, const httplib::Request& req, httplib::Response& res, RequestRecord& rec);
// /_admin/... (callers with the admin token; checked by the caller).
void serveAdmin(Context& ctx, const httplib::Request& req, httplib::Response& res);
// /<topic>/json streams and /<topic> publishing; false when the path is not a topic path.
bool serveWake(Context& ctx, const httplib::Request& req, Reply& reply);

}  // namespace server
