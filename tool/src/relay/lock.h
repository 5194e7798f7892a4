#pragma once
// One relay per settings folder: an exclusive flock on ConfigDir/relay.lock,
// released by the system when the process ends, so a crash never leaves a
// stale lock behind.

#include "config/env.h"
#include "util/error.h"
#include "util/fd.h"

namespace qp {

// The open, locked file; errRelayRunning when another process holds it.
[[nodiscard]] Result<Fd> lockRelay(const Env& env);
// Whether some process holds the relay lock; never creates the file.
[[nodiscard]] bool relayRunning(const Env& env);

}  // namespace qp
