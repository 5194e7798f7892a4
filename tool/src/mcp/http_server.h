#pragma once
// The agent protocol over its Streamable HTTP transport: one endpoint, /mcp,
// on a loopback address. A POST carries one message; a request's answer comes
// back as JSON, or for a tool call as an event stream that also carries its
// progress. Sessions begin with initialize (the Mcp-Session-Id header) and
// end with DELETE. There is no stream the server opens on its own: a GET is
// answered 405.
#include <cstddef>

#include "cli/app.h"
#include "mcp/http_address.h"
#include "util/stop_token.h"

namespace qp::mcp {

// Sessions at once; the one used longest ago with nothing running makes room.
inline constexpr size_t kMaxSessions = 32;
// Connections at once; more are closed as they come.
inline constexpr size_t kMaxConnections = 64;

// Serves until stop is requested (exit 130 once every call has stopped), or
// exits 1 when it cannot listen. Its address and its problems go to app.err.
[[nodiscard]] int serveHttp(const App& app, const ListenAddress& where, StopToken stop);

}  // namespace qp::mcp
