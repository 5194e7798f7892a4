#pragma once
// The agent protocol over standard input and output: one JSON message per
// line each way, nothing but protocol on the output, until the input ends.
#include <cstddef>

#include "cli/app.h"
#include "util/stop_token.h"

namespace qp::mcp {

// A message line longer than this is refused whole (1 MiB: a text, its
// recipients and the envelope fit many times over).
inline constexpr size_t kMaxLine = 1024 * 1024;

// Serves the messages read from inFd, writing to app.out, until the input
// ends (exit 0: waits for replies are stopped, other calls answer first),
// the output goes away (exit 0) or stop is requested (every call stopped,
// exit 130). Problems of the transport go to app.err.
[[nodiscard]] int serveStdio(const App& app, int inFd, StopToken stop);

}  // namespace qp::mcp
